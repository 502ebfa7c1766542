// A machine file read into the machine's power-on state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hlthif/hlthreq.h"
#include "machine/physmem.h"
#include "machine/reader.h"
#include "platform/sim/faults.h"
#include "platform/sim/system_control.h"

namespace machine::detail {

inline constexpr size_t kCmosSize = 128;
// CMOS index and data ports.
inline constexpr uint16_t kCmosIndexPort = 0x70;
inline constexpr uint16_t kCmosDataPort = 0x71;
// A port nothing answers on.
inline constexpr uint8_t kFloatingBus = 0xFF;

struct PortDescription {
  enum class Kind : uint8_t {
    Latch,    // reads back what was last written; bits outside `writable` keep `value`
    Stream,   // returns `stream` in order, then 0
    Indexed,  // the value selected by the low nibble of `indexPort`
    Fixed,    // always reads `value`
  };
  Kind kind = Kind::Fixed;
  uint8_t value = kFloatingBus;
  uint8_t writable = 0xFF;
  std::vector<uint8_t> stream;
  uint16_t indexPort = 0;
  std::array<int16_t, 16> indexed{};  // -1: not listed (reads 0xFF)
};

struct VariableDescription {
  std::optional<std::vector<uint8_t>> value;
  uint32_t status = mvx::kEvStatusOk;       // reply status of reads
  uint32_t writeStatus = mvx::kEvStatusOk;  // reply status of writes
};

using LogEntry = std::array<uint8_t, mvx::kLogEntrySize>;

struct LogDescription {
  uint32_t slots = 0;
  uint8_t head = 0;
  uint8_t status = 0;  // reply status of the error-log call; 0 answers
  std::vector<LogEntry> entries;  // `slots` of them
};

struct FileDescription {
  std::string path;
  bool directory = false;
  std::vector<uint8_t> content;
  uint64_t runsMs = 0;
  uint32_t exitCode = 0;
};

struct Description {
  std::string name;
  std::string clockStart;
  PhysicalMemory memory;
  std::array<uint8_t, kCmosSize> cmos{};
  std::map<uint16_t, PortDescription> ports;
  std::map<std::string, VariableDescription> variables;
  std::array<uint8_t, mvx::kHealthInfoSize> healthInfo{};
  LogDescription logs[2];
  std::optional<std::string> assetText;
  uint8_t assetLength = 0;  // the length byte of the reply
  std::optional<std::vector<uint8_t>> eisa;
  std::vector<mvx::UtilSample> samples;
  uint32_t utilCounter = 0;
  std::optional<std::string> registry;
  std::vector<FileDescription> files;
  sim::SystemSettings system;
  std::vector<std::string> reachable;
  std::vector<sim::Fault> faults;
};

// Reads a whole machine file (throws FieldError).
Description ReadDescription(const nlohmann::json& root);

// Reads one fault entry (throws FieldError).
sim::Fault ReadFault(const Field& f);

}  // namespace machine::detail

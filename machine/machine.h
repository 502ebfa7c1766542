// The simulated machine: the health driver behind \Device\MvxHlth and the
// firmware and hardware it reaches, built from a machine file.
//
// It knows nothing of the agent: it answers control requests as the driver
// does, and the host changes its state with the script's commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hlthif/hlthreq.h"

namespace machine {

// What is wrong with a machine file: the file, the field (a JSON path such as
// "eisa.slots[2].functions[0].type") and a message.
struct LoadError {
  std::string file;
  std::string field;
  std::string message;
  std::string Describe() const;  // "FILE: FIELD: MESSAGE"
};

class Machine;

// The largest machine file read: the gallery's largest is 61 KB, and 4 MiB
// holds the whole 64 KB ROM area written as hex twenty times over. A larger
// file is refused before it is parsed, so that time and memory stay bounded.
inline constexpr size_t kMaxMachineFileBytes = size_t{4} << 20;

// Parses a machine description. `sourceName` names it in errors. Returns null
// with *error filled when the description is invalid.
std::shared_ptr<Machine> ParseMachine(const std::string& jsonText, const std::string& sourceName,
                                      LoadError* error);
// Reads and parses a machine file ("-": standard input, named "stdin" in
// errors), refusing one larger than kMaxMachineFileBytes.
std::shared_ptr<Machine> LoadMachineFile(const std::string& path, LoadError* error);

// The built-in default machine's description (compiled in).
const std::string& DefaultMachineText();

class Machine {
 public:
  virtual ~Machine() = default;

  // The description's "name".
  virtual const std::string& Name() const = 0;

  // Lays the machine into the current simulated world, as at power-on: the
  // device, the hardware registry keys (the EISA configuration), the imported
  // registry text, files, system settings, reachable event logs and faults.
  // Firmware variables, CMOS and the error logs keep what was written since
  // the machine was built.
  // A registry text that cannot be imported throws std::runtime_error with
  // the LoadError's description; PowerOnChecked reports it instead.
  virtual void PowerOn() = 0;
  virtual bool PowerOnChecked(LoadError* error) = 0;
  // Faults are added to the world at the first power-on only: a reboot keeps
  // those already counting.

  // The description's clock start ("1995-03-15T13:00:00"), empty when absent.
  virtual const std::string& ClockStart() const = 0;
  // The EISA configuration value power-on lays, absent without "eisa".
  virtual const std::optional<std::vector<uint8_t>>& EisaConfiguration() const = 0;

  // Script commands.
  // Completes every pending wait request with `record`, or, when none is
  // pending, keeps it for the next.
  virtual void QueueHealthEvent(const mvx::HealthEventRecord& record) = 0;
  // Stores 8 bytes in `slot` of a log (0 critical, 1 corrected); with
  // `makeHead` the log's head becomes `slot`. False when the slot is outside
  // the log.
  virtual bool SetLogEntry(uint32_t log, uint32_t slot, const uint8_t (&entry)[8], bool makeHead) = 0;
  // Sets a firmware variable, or removes it when `value` is empty.
  virtual void SetFirmwareVariable(const std::string& name,
                                   const std::optional<std::vector<uint8_t>>& value) = 0;

  // A driver host whose requests can be cancelled (the real one under Wine)
  // ends the wait request `tag` (machine::CurrentRequestTag() of the thread
  // that answers it) with STATUS_CANCELLED; the wait takes no event. A cancel
  // may come before its wait is listed; RequestEnded(tag) forgets it once the
  // request has been answered.
  virtual void CancelWait(uint64_t tag) = 0;
  virtual void RequestEnded(uint64_t tag) = 0;

  // The state as export-machine writes it.
  virtual nlohmann::ordered_json ExportState() const = 0;
  // Its "firmware_variables" and "cmos" members alone: what a SET may
  // change, without the logs and the port writes, which grow with the run.
  virtual nlohmann::ordered_json ExportSettings() const = 0;
};

// Parses one fault in the machine file's form and adds it to the current
// world. Returns false with *error (field "faults") when it is malformed.
bool AddFaultFromJson(const nlohmann::json& fault, const std::string& sourceName, LoadError* error);

}  // namespace machine

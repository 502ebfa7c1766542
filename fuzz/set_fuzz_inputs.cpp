// Writes the SET target's dictionary and the seeds it cannot be given in the
// repository, both derived from the agent's own constants (the restart's two
// confirmation codes are a build setting):
//
//   set_fuzz_inputs DICTIONARY SEED_DIRECTORY
//
// The dictionary holds every handled type and both codes as the 4 bytes an
// input carries them in, and the value tags; the seeds are a restart request
// with each code.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/set_input.h"
#include "health/reboot_codes.h"
#include "health/set.h"
#include "health/set_table.h"
#include "health/subservice.h"

namespace {

std::string Quoted(const std::vector<uint8_t>& bytes) {
  std::string out = "\"";
  char hex[5];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += hex;
  }
  return out + "\"";
}

std::vector<uint8_t> Word(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: set_fuzz_inputs DICTIONARY SEED_DIRECTORY\n");
    return 2;
  }
  std::ofstream dict(argv[1]);
  for (const mvx::SetType& type : mvx::kSetTypes)
    dict << "type_" << type.number << "=" << Quoted(Word(type.number)) << "\n";
  dict << "restart_boot_variable=" << Quoted(Word(static_cast<uint32_t>(mvx::kRebootCodeBootVariable))) << "\n";
  dict << "restart_cmos=" << Quoted(Word(static_cast<uint32_t>(mvx::kRebootCodeCmos))) << "\n";
  dict << "tag_integer=" << Quoted({mvx::kAsnInteger}) << "\n";
  dict << "tag_octets=" << Quoted({mvx::kAsnOctetString}) << "\n";
  if (!dict) return 1;

  const struct {
    const char* name;
    int32_t code;
  } seeds[] = {{"restart_boot_variable", mvx::kRebootCodeBootVariable}, {"restart_cmos", mvx::kRebootCodeCmos}};
  for (const auto& s : seeds) {
    const std::vector<uint8_t> bytes = mvxfuzz::IntegerRequestBytes(mvx::kSetReboot, s.code);
    std::ofstream seed(std::string(argv[2]) + "/" + s.name, std::ios::binary);
    seed.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!seed) return 1;
  }
  return 0;
}

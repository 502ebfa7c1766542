// Writes a seed of the system information target for every machine file
// given whose ROM holds a table: the table's offset, no edit, and the table
// as the machine's driver reads it from the ROM segment.
//
//   sysinfo_fuzz_inputs SEED_DIRECTORY MACHINE_FILE...
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hlthif/hlthioctl.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/morvex.h"
#include "machine/machine.h"
#include "platform/device.h"
#include "platform/sim/world.h"

namespace {

// The bytes from the table's signature to the segment's end, with its
// offset first; empty when the ROM holds no table.
std::vector<uint8_t> SeedOf(const std::string& text, const std::string& name) {
  sim::ScopedWorld world;
  mvx::LoadState::ResetAll();
  machine::LoadError error;
  const auto m = machine::ParseMachine(text, name, &error);
  if (!m) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.Describe().c_str());
    return {};
  }
  m->PowerOn();
  std::vector<uint8_t> out;
  if (plat::NtSuccess(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth))) {
    uint16_t offset = 0;
    std::vector<uint8_t> segment(0x10000);
    if (mvx::ReadPhysicalMemory(mvx::kSysInfoPointer, &offset, sizeof offset) == 0 &&
        mvx::ReadPhysicalMemory(mvx::kSysInfoSegment, segment.data(),
                                static_cast<uint32_t>(segment.size())) == 0 &&
        segment.size() - offset > mvx::kSysInfoSignatureLength &&
        std::memcmp(segment.data() + offset, mvx::kSysInfoSignature, mvx::kSysInfoSignatureLength) == 0) {
      // The chain and its terminating entry; the zeros after it are left out.
      size_t end = offset + mvx::kSysInfoSignatureLength;
      while (end + 1 < segment.size() && segment[end] != 0) end += size_t{segment[end + 1]} + 2;
      end = std::min(segment.size(), end + 2);
      out = {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), 0, 0, 0};
      out.insert(out.end(), segment.begin() + offset, segment.begin() + static_cast<std::ptrdiff_t>(end));
    }
    plat::DeviceClose(mvx::hdev_hlth);
    mvx::hdev_hlth = nullptr;
  }
  mvx::LoadState::ResetAll();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sysinfo_fuzz_inputs SEED_DIRECTORY MACHINE_FILE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream file(argv[i]);
    std::stringstream text;
    text << file.rdbuf();
    const std::vector<uint8_t> seed = SeedOf(text.str(), argv[i]);
    if (seed.empty()) continue;
    std::string base = argv[i];
    base = base.substr(base.find_last_of('/') + 1);
    std::ofstream out(std::string(argv[1]) + "/gallery_" + base.substr(0, base.rfind('.')), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    if (!out) return 1;
  }
  return 0;
}

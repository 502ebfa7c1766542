// The installed memory modules of the vendor's machines: from entry 8 of the
// ROM's system information table when the ROM has it, otherwise from the
// family reader of the system board, which decodes the memory bitmaps the
// ROM leaves in the extended BIOS data area or the status bytes of the
// memory controller.
#pragma once

#include <cstdint>

#include "health/records/memmodule.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

// gMemoryMod: record pointers ended by the first empty entry.
inline constexpr uint32_t kMemoryModTableRoom = 26;
extern MemModuleRecord* gMemoryMod[kMemoryModTableRoom];

// Module sizes in MB of the 4-bit size codes of the memory bitmaps.
inline constexpr uint32_t kSimmCodes = 16;
extern const uint16_t decodeSimmBitmap[kSimmCodes];

// Module types.
inline constexpr uint32_t kModuleListed =  // entry 8 row with flags
    records::Code<uint32_t>(MemModuleRecord_desc, "moduleType", "listed by the ROM");
inline constexpr uint32_t kModuleProcessorBoard =
    records::Code<uint32_t>(MemModuleRecord_desc, "moduleType", "processor board memory");
inline constexpr uint32_t kModuleSingle =  // memory controller status
    records::Code<uint32_t>(MemModuleRecord_desc, "moduleType", "single module");
inline constexpr uint32_t kModuleDouble =
    records::Code<uint32_t>(MemModuleRecord_desc, "moduleType", "double module");
inline constexpr uint32_t kModuleSimm =
    records::Code<uint32_t>(MemModuleRecord_desc, "moduleType", "SIMM");

// The extended BIOS data area: its segment word, and the memory bitmaps at
// its offsets 0x9C and 0xA4.
inline constexpr uint32_t kBdaEbdaSegment = 0x40E;
inline constexpr uint32_t kEbdaSimmBitmap = 0x9C;
inline constexpr uint32_t kEbdaPentiumBitmap = 0xA4;

// The memory controller: a control register and a stream of status bytes.
inline constexpr uint32_t kPortMemoryControl = 0xC64;
inline constexpr uint32_t kPortMemoryStatus = 0xC63;

// gMemoryMod from entry 8 or the family reader of the system board: 0 when
// done or when no reader applies, 1 when the machine has EISA configuration
// but no slot records, or the status of a failed allocation.
Status ReadMemoryModuleInfo(uint32_t isEisa);
// gMemoryMod from entry 8: 0, 1 when the ROM has no entry 8, or the status
// of a failed allocation.
Status GetMorvexMemoryModuleInfo();

// Family readers: 0, 1 or the status of a failed allocation; records are
// added after those already in gMemoryMod.
Status GetBrontisMemoryModules();
Status GetAlvara486MemoryModules();
Status GetAlvaraLMemoryModules();
Status GetCendralMemoryModules();
Status GetAlvaraMPentiumMemoryModules(uint32_t slot);
enum class SimmOrder : uint8_t { FromLowEnd, FromHighEnd };
Status GetAlvaraMSimmInfo(uint32_t slot, uint32_t count, SimmOrder order);
Status GetAlvaraMMemoryModules();
Status GetBrontisXLMemoryModules(uint32_t slot);

// The module reader of the memory controller's status bytes, shared by
// three family readers. Kept in a namespace of its own: the error-log
// decoding has an unrelated function of the same name.
namespace memmodule {
// `count` modules of the board in logical slot `slot`, numbered from 0: 0, or
// the status of a failed allocation.
Status GetMemoryModule(uint32_t slot, uint32_t count);
}  // namespace memmodule

}  // namespace mvx

// The two confirmation codes of the remote restart request (SET 224). The
// request restarts the machine only when its integer is one of them, which
// guards against a restart by accident; the management side that sends the
// request must use the same values.
//
// Both are build settings: define MVX_REBOOT_CODE_BOOT_VARIABLE or
// MVX_REBOOT_CODE_CMOS when building to change them (docs/remote-settings.md).
#pragma once

#include <cstdint>

#ifndef MVX_REBOOT_CODE_BOOT_VARIABLE
#define MVX_REBOOT_CODE_BOOT_VARIABLE 0x3A7C51E9
#endif
#ifndef MVX_REBOOT_CODE_CMOS
#define MVX_REBOOT_CODE_CMOS 0x6D2B0C47
#endif

namespace mvx {

static_assert(MVX_REBOOT_CODE_BOOT_VARIABLE >= 0 && MVX_REBOOT_CODE_BOOT_VARIABLE <= 0xFFFFFFFF &&
                  MVX_REBOOT_CODE_CMOS >= 0 && MVX_REBOOT_CODE_CMOS <= 0xFFFFFFFF,
              "each code is a 32-bit value");

// Restart through the firmware boot variable; refused on a machine without
// remote boot support. The request carries the code as its (signed) integer.
inline constexpr int32_t kRebootCodeBootVariable =
    static_cast<int32_t>(static_cast<uint32_t>(MVX_REBOOT_CODE_BOOT_VARIABLE));
// Restart with the CMOS shutdown code set (and the boot variable where the
// machine supports it).
inline constexpr int32_t kRebootCodeCmos =
    static_cast<int32_t>(static_cast<uint32_t>(MVX_REBOOT_CODE_CMOS));

static_assert(kRebootCodeBootVariable != kRebootCodeCmos, "the two codes must differ");

}  // namespace mvx

// Device open and control where no driver answers: the open fails with an
// NT status and hands out nothing, and requests on a handle that is not open
// are refused before they reach anything.
#include <cstdint>
#include <string>

#include "hlthif/hlthioctl.h"
#include "platform/device.h"
#include "platform/status.h"
#include "platform/sync.h"
#include "tests/support/check.h"

// No health driver is installed here: the open fails with an NT status and
// hands out nothing; requests on a handle that is not open fail too.
CHECK_CASE(Device, AbsentDeviceAndBadHandles) {
  const char16_t* name = mvx::kHealthDeviceNameW.data();
  plat::Handle device = reinterpret_cast<plat::Handle>(1);
  const plat::NtStatus opened = plat::DeviceOpen(name, mvx::kHealthDeviceNameW.size(), &device);
  CHECK(!plat::NtSuccess(opened));
  CHECK(device == nullptr);
  CHECK_EQ(plat::DeviceOpen(name, 0, &device), plat::kStatusObjectNameInvalid);
  CHECK_EQ(plat::DeviceOpen(nullptr, 4, &device), plat::kStatusInvalidParameter);

  uint8_t record[10] = {};
  uint32_t returned = 99;
  CHECK(!plat::NtSuccess(plat::DeviceControl(nullptr, 0x000720DA, nullptr, 0, record, sizeof record,
                                             &returned)));
  CHECK_EQ(returned, 0u);
  // A request wrong in both its handle and its buffer is refused for one of
  // the two: the Windows backend checks the buffer before the system sees
  // the handle, the simulation the handle first.
  const plat::NtStatus both =
      plat::DeviceControl(nullptr, 0x000720DA, nullptr, 4, record, sizeof record, &returned);
  CHECK(both == plat::kStatusInvalidParameter || both == plat::kStatusInvalidHandle);
  CHECK(!plat::NtSuccess(plat::DeviceClose(nullptr)));
}

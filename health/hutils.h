// Hardware access helpers: the health driver, physical memory, I/O ports,
// firmware environment variables and the EISA configuration buffer.
#pragma once

#include <cstdint>

#include "mvxmgmt/common/status.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace mvx {

// The agent's main handle to the health driver, opened by start-up, used by
// start-up and the poll thread. It is opened for synchronous I/O, so it takes
// one request at a time and the poll thread's wait for a health event holds
// it: a request of another thread goes through a handle of its own.
extern plat::Handle hdev_hlth;

// The EISA configuration data, read once at start and kept for the process.
extern uint8_t* eisaBufPtr;
extern uint32_t eisaBufSize;

// Opens a device by its ANSI native name. Returns the NT status; the caller
// closes the handle (plat::DeviceClose).
plat::NtStatus OpenDevice(const char* name, plat::Handle* out);

// Copies `length` bytes from physical `address` to `destination` through the
// health driver: 0 success, 1 failure.
Status ReadPhysicalMemory(uint32_t address, void* destination, uint32_t length);

// The byte read from `port`, or 0 when the request fails.
uint8_t _ntinp(uint32_t port);
// Writes the low byte of `value` to `port`: 0 success, 1 failure.
Status _ntoutp(uint32_t port, uint32_t value);
// The same write through `device`, for a request of a thread other than the
// poll thread or start-up.
Status PortWrite(plat::Handle device, uint32_t port, uint32_t value);

// Reads a firmware variable. On entry *length is the room of `destination`;
// on success it receives the number of bytes stored. A variable longer than
// the room fails with 1 and leaves `destination` untouched.
Status getEvVariable(plat::Handle device, const char* name, void* destination, uint32_t* length);
// Writes a firmware variable of *length bytes.
Status setEvVariable(plat::Handle device, const char* name, const void* source,
                     const uint32_t* length);

// Loads eisaBufPtr and eisaBufSize from the registry: 0, a registry status, 1,
// or the allocator's status. Once loaded the buffer is kept (a later call
// returns 0); a failure leaves it empty.
Status init_eisabuff();

}  // namespace mvx

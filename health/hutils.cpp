// Hardware access helpers: each wraps one health driver request or one
// registry read and turns its result into a simple status.
#include "health/hutils.h"

#include <cstddef>
#include <cstring>

#include "health/loadstate.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/keytable.h"
#include "platform/device.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {

plat::Handle hdev_hlth = nullptr;
MVX_LOAD_STATE(hdev_hlth);
uint8_t* eisaBufPtr = nullptr;
MVX_LOAD_STATE(eisaBufPtr);
uint32_t eisaBufSize = 0;
MVX_LOAD_STATE(eisaBufSize);

namespace {

// The longest device name a native open takes, in characters.
constexpr size_t kMaxDeviceName = 32767;

// The EV name as the request's input: the name with its NUL. False when the
// name is missing or too long for a request.
bool EvNameInput(const char* name, uint32_t* inputLength) {
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  if (length >= UINT32_MAX) return false;
  *inputLength = static_cast<uint32_t>(length + 1);
  return true;
}

bool EvFailureStatus(uint32_t status) {
  return status == kEvStatusNotFound || status == kEvStatusFailed;
}

}  // namespace

plat::NtStatus OpenDevice(const char* name, plat::Handle* out) {
  if (name == nullptr || out == nullptr) return plat::kStatusInvalidParameter;
  *out = nullptr;
  const size_t length = std::strlen(name);
  if (length > kMaxDeviceName) return plat::kStatusObjectNameInvalid;

  // The UTF-16 copy of the name lives only for the open.
  const HeldHeap<char16_t> wide(
      static_cast<char16_t*>(plat::HeapAllocate((length + 1) * sizeof(char16_t))));
  if (!wide) return plat::kStatusInsufficientResources;
  for (size_t i = 0; i < length; ++i)
    wide.get()[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
  wide.get()[length] = u'\0';
  return plat::DeviceOpen(wide.get(), length, out);
}

Status ReadPhysicalMemory(uint32_t address, void* destination, uint32_t length) {
  // The descriptor goes in the input buffer as well: under the buffered
  // transfer method a driver never sees the bytes of an output buffer.
  PhysMemDescriptor descriptor{address, length, destination};
  const plat::NtStatus status = plat::DeviceControl(hdev_hlth, HLTH_READ_PHYSMEM, &descriptor,
                                                    sizeof descriptor, &descriptor, sizeof descriptor);
  return plat::NtSuccess(status) ? kOk : kFailed;
}

uint8_t _ntinp(uint32_t port) {
  PortRequest request{};
  request.accessSize = 1;
  request.port = port & 0xFFFF;
  const plat::NtStatus status =
      plat::DeviceControl(hdev_hlth, HLTH_PORT_IN, &request, sizeof request, &request, sizeof request);
  if (!plat::NtSuccess(status)) return 0;
  return static_cast<uint8_t>(request.value & 0xFF);
}

Status _ntoutp(uint32_t port, uint32_t value) { return PortWrite(hdev_hlth, port, value); }

Status PortWrite(plat::Handle device, uint32_t port, uint32_t value) {
  PortRequest request{};
  request.accessSize = 1;
  request.port = port & 0xFFFF;
  request.value = value & 0xFFFF;
  const plat::NtStatus status =
      plat::DeviceControl(device, HLTH_PORT_OUT, &request, sizeof request, nullptr, 0);
  return plat::NtSuccess(status) ? kOk : kFailed;
}

Status getEvVariable(plat::Handle device, const char* name, void* destination, uint32_t* length) {
  uint32_t nameLength = 0;
  if (!EvNameInput(name, &nameLength) || length == nullptr) return kFailed;

  // The reply block has a fixed size: it lives on the stack, so that a read
  // needs no allocation (and cannot fail for the want of one).
  uint8_t reply[kEvReplySize] = {};
  uint32_t returned = 0;
  const plat::NtStatus sent =
      plat::DeviceControl(device, HLTH_GET_EV, name, nameLength, reply, sizeof reply, &returned);
  if (!plat::NtSuccess(sent)) return kFailed;
  if (returned < sizeof(EvBlockHeader)) return kFailed;

  EvBlockHeader header;
  std::memcpy(&header, reply, sizeof header);
  if (header.status == kEvStatusOk) {
    // The reply's length is the driver's word: never more than the data area
    // or the caller's room is copied, nor more than the driver wrote (the
    // bytes past what it wrote are not the variable's, and a variable read
    // to be written back must not come back with them).
    if (header.length > *length || header.length > kEvDataRoom) return kFailed;
    if (returned - sizeof header < header.length) return kFailed;
    if (header.length != 0) {
      if (destination == nullptr) return kFailed;
      std::memcpy(destination, reply + sizeof header, header.length);
    }
    *length = header.length;
    return kOk;
  }
  if (EvFailureStatus(header.status)) return kFailed;
  // Any other reply status: nothing copied, the length unchanged.
  return kOk;
}

Status setEvVariable(plat::Handle device, const char* name, const void* source,
                     const uint32_t* length) {
  uint32_t nameLength = 0;
  if (!EvNameInput(name, &nameLength) || length == nullptr) return kFailed;
  const uint32_t dataLength = *length;
  if (dataLength > UINT32_MAX - (sizeof(EvBlockHeader) + 1)) return kFailed;
  if (dataLength != 0 && source == nullptr) return kFailed;
  const auto blockSize = static_cast<uint32_t>(dataLength + sizeof(EvBlockHeader) + 1);

  uint8_t* raw = nullptr;
  const Status allocated = AllocateHeapMemory(blockSize, &raw);
  const HeldHeap<uint8_t> block(raw);
  if (allocated != kOk) return allocated;

  const EvBlockHeader header{kEvStatusOk, dataLength};
  std::memcpy(block.get(), &header, sizeof header);
  if (dataLength != 0) std::memcpy(block.get() + sizeof header, source, dataLength);
  block.get()[blockSize - 1] = 0;

  const plat::NtStatus sent =
      plat::DeviceControl(device, HLTH_SET_EV, name, nameLength, block.get(), blockSize);
  if (!plat::NtSuccess(sent)) return kFailed;
  EvBlockHeader reply;
  std::memcpy(&reply, block.get(), sizeof reply);
  return EvFailureStatus(reply.status) ? kFailed : kOk;
}

// The buffer is read once and kept for the life of the process: a second call
// (a start after a stop) keeps the loaded buffer rather than leaking it or
// freeing a block the EISA tables were built from. A failed read leaves no
// half-filled buffer behind: pointer empty, size 0. The size kept is the size
// actually read.
Status init_eisabuff() {
  if (eisaBufPtr != nullptr) return kOk;

  HeldKey key;
  const plat::Win32Error opened = plat::RegistryOpenKey(plat::RegistryLocalMachine(), kKeyEisaAdapter,
                                                        plat::RegAccess::Read, key.put());
  if (opened != plat::kErrorSuccess) return opened;

  uint32_t size = 0;
  const plat::Win32Error sized =
      plat::RegistryQueryValue(key.get(), kValueEisaConfiguration, nullptr, nullptr, &size);
  if (sized != plat::kErrorSuccess && sized != plat::kErrorMoreData) return kFailed;

  uint8_t* block = nullptr;
  const Status allocated = AllocateHeapMemory(size, &block);
  HeldHeap<uint8_t> buffer(block);
  if (allocated != kOk) return allocated;

  uint32_t got = size;
  const plat::Win32Error read =
      plat::RegistryQueryValue(key.get(), kValueEisaConfiguration, nullptr, buffer.get(), &got);
  if (read != plat::kErrorSuccess) return read;
  if (got > size) return kFailed;

  eisaBufSize = got;
  eisaBufPtr = buffer.release();
  return kOk;
}

}  // namespace mvx

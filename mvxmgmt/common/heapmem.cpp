// The allocator with its failure report.
#include "mvxmgmt/common/heapmem.h"

#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/heap.h"
#include "platform/status.h"

namespace mvx {

// A zero-byte request still gets a block of its own (one byte), so that
// success always hands out a pointer the caller can release.
Status AllocateHeapMemory(uint32_t size, void** out) {
  if (out == nullptr) return plat::kErrorInvalidParameter;
  *out = plat::HeapAllocate(size != 0 ? size : 1);
  if (*out != nullptr) return kOk;

  const plat::Win32Error error = plat::LastErrorGet();
  MvxMgmtReportError(evt::kAllocationFailed, nullptr, error);
  // Reporting makes registry and event log calls of its own; the caller still
  // finds the allocation's error.
  plat::LastErrorSet(error);
  return error != plat::kErrorSuccess ? error : plat::kErrorNotEnoughMemory;
}

}  // namespace mvx

// The health driver: creates \Device\MvxHlth and relays the health driver's
// control requests to the machine process, which answers them from the
// machine file. A request is held pending until its reply arrives, so a wait
// for a health event blocks only its caller.
//
// Two system threads own the pipes: the writer sends the queued messages in
// order, the reader completes requests as their replies come. The dispatch,
// cleanup and cancel routines only queue, so they never block on the pipe.
//
// A request is completed once, by whoever holds it last: the reader when the
// reply comes, or the cancel routine when the reply came while the routine
// was already due to run. A cancel (or the cleanup of the request's handle)
// tells the machine, and the request completes with the machine's answer to
// it: the machine is done with the caller's memory before the caller hears
// that the request has ended.
// The compiler's intrinsics header and the DDK both define these two; the
// DDK's definitions are the ones kept.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ntifs.h>

#include "hlthif/relay.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/start_steps.h"

// Exported by the kernel, not declared by the DDK headers at hand.
extern "C" NTKERNELAPI HANDLE NTAPI PsGetProcessId(PEPROCESS process);
extern "C" NTKERNELAPI PEPROCESS NTAPI IoGetRequestorProcess(PIRP irp);

namespace {

constexpr ULONG kPoolTag = 'M' | 'v' << 8 | 'x' << 16 | 'h' << 24;  // "Mvxh" in pool dumps
constexpr ULONG kHealthDeviceType = 7;

struct Message {
  LIST_ENTRY link;
  ULONG length;
  UCHAR bytes[1];  // `length` bytes: a RequestHeader and its data
};

struct PendingRequest {
  LIST_ENTRY link;
  PIRP irp;
  PFILE_OBJECT file;       // the handle it came through, for that handle's cleanup
  HANDLE caller;           // the requesting process, for its bound
  Message* cancelMessage;  // made with the request, so that a cancel can always be told
  uint32_t id;
  uint32_t code;
  uint32_t outputLength;
  bool cancelled;  // the machine has been told; the request completes with its reply
  bool replied;    // answered while its cancel routine was due to run, which completes it
  NTSTATUS status;          // that answer
  ULONG_PTR information;
};

struct Relay {
  KSPIN_LOCK lock;      // guards everything below
  LIST_ENTRY outgoing;  // Message, oldest first
  LIST_ENTRY pending;   // PendingRequest
  ULONG pendingCount;
  KEVENT outgoingReady;
  uint32_t nextId;
  bool connected;  // false once a pipe failed: requests fail at once
  bool stopping;   // the driver did not start: the writer ends
  HANDLE requestPipe;
  HANDLE replyPipe;
};

Relay g_relay;

// The device's name as the native calls take it, from the one narrow home.
struct WideDeviceName {
  wchar_t text[sizeof mvx::kHealthDeviceName];
};
constexpr WideDeviceName Widen() {
  WideDeviceName wide{};
  for (size_t i = 0; i < sizeof mvx::kHealthDeviceName; ++i) wide.text[i] = mvx::kHealthDeviceName[i];
  return wide;
}
constexpr WideDeviceName kDeviceName = Widen();

// ---- the device's security ------------------------------------------------------

// A SID of up to two sub-authorities, laid out as the kernel reads one.
struct SmallSid {
  alignas(ULONG) UCHAR bytes[sizeof(SID) + sizeof(ULONG)];
  PSID get() { return bytes; }
};

void MakeSid(SmallSid* sid, UCHAR count, ULONG first, ULONG second) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  RtlInitializeSid(sid->get(), &nt, count);
  *RtlSubAuthoritySid(sid->get(), 0) = first;
  if (count > 1) *RtlSubAuthoritySid(sid->get(), 1) = second;
}

// The device opens for the system and the administrators only: a DACL of two
// entries set on the device object. With FILE_DEVICE_SECURE_OPEN it guards
// every name under the device as well (which the create refuses besides).
NTSTATUS SecureDevice(PDEVICE_OBJECT device) {
  SmallSid system;
  SmallSid administrators;
  MakeSid(&system, 1, SECURITY_LOCAL_SYSTEM_RID, 0);
  MakeSid(&administrators, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  const ULONG aclLength = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(ULONG)) +
                          RtlLengthSid(system.get()) + RtlLengthSid(administrators.get());
  auto* acl = static_cast<PACL>(ExAllocatePoolWithTag(PagedPool, aclLength, kPoolTag));
  if (acl == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  SECURITY_DESCRIPTOR descriptor;
  NTSTATUS status = RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  if (NT_SUCCESS(status)) status = RtlCreateAcl(acl, aclLength, ACL_REVISION);
  if (NT_SUCCESS(status)) status = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system.get());
  if (NT_SUCCESS(status)) status = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, administrators.get());
  if (NT_SUCCESS(status)) status = RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE);
  HANDLE handle = nullptr;
  if (NT_SUCCESS(status))
    status = ObOpenObjectByPointer(device, OBJ_KERNEL_HANDLE, nullptr, WRITE_DAC, nullptr, KernelMode, &handle);
  if (NT_SUCCESS(status)) {
    status = ZwSetSecurityObject(handle, DACL_SECURITY_INFORMATION, &descriptor);
    ZwClose(handle);
  }
  ExFreePoolWithTag(acl, kPoolTag);
  return status;
}

// ---- the pipes ---------------------------------------------------------------------

// The driver's identity reaches the machine process for identification only:
// whoever serves the pipe cannot act as the driver.
NTSTATUS OpenPipe(const wchar_t* name, ACCESS_MASK access, HANDLE* out) {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, name);
  SECURITY_QUALITY_OF_SERVICE qos{};
  qos.Length = sizeof qos;
  qos.ImpersonationLevel = SecurityIdentification;
  qos.ContextTrackingMode = SECURITY_STATIC_TRACKING;
  qos.EffectiveOnly = TRUE;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  attributes.SecurityQualityOfService = &qos;
  IO_STATUS_BLOCK io;
  return ZwCreateFile(out, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                      FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
}

bool WriteAll(HANDLE pipe, const void* bytes, ULONG length) {
  IO_STATUS_BLOCK io;
  const NTSTATUS status =
      ZwWriteFile(pipe, nullptr, nullptr, nullptr, &io, const_cast<void*>(bytes), length, nullptr, nullptr);
  return NT_SUCCESS(status) && io.Information == length;
}

bool ReadAll(HANDLE pipe, void* bytes, ULONG length) {
  auto* at = static_cast<UCHAR*>(bytes);
  while (length != 0) {
    IO_STATUS_BLOCK io;
    const NTSTATUS status = ZwReadFile(pipe, nullptr, nullptr, nullptr, &io, at, length, nullptr, nullptr);
    if (!NT_SUCCESS(status) || io.Information == 0 || io.Information > length) return false;
    at += io.Information;
    length -= static_cast<ULONG>(io.Information);
  }
  return true;
}

Message* NewMessage(ULONG dataLength) {
  const ULONG length = sizeof(relay::RequestHeader) + dataLength;
  auto* message = static_cast<Message*>(
      ExAllocatePoolWithTag(NonPagedPool, FIELD_OFFSET(Message, bytes) + length, kPoolTag));
  if (message != nullptr) message->length = length;
  return message;
}

relay::RequestHeader* HeaderOf(Message* message) {
  return reinterpret_cast<relay::RequestHeader*>(message->bytes);
}

// ---- pending requests -------------------------------------------------------------

void CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void FreeRequest(PendingRequest* p) {
  if (p->cancelMessage != nullptr) ExFreePoolWithTag(p->cancelMessage, kPoolTag);
  ExFreePoolWithTag(p, kPoolTag);
}

// Off the pending list, with the lock held.
void Unlist(PendingRequest* p) {
  RemoveEntryList(&p->link);
  --g_relay.pendingCount;
}

PendingRequest* FindLocked(bool (*matches)(const PendingRequest&, const void*), const void* what) {
  for (LIST_ENTRY* e = g_relay.pending.Flink; e != &g_relay.pending; e = e->Flink) {
    auto* p = CONTAINING_RECORD(e, PendingRequest, link);
    if (matches(*p, what)) return p;
  }
  return nullptr;
}

bool HasId(const PendingRequest& p, const void* id) { return p.id == *static_cast<const uint32_t*>(id); }
bool HasIrp(const PendingRequest& p, const void* irp) { return p.irp == irp; }

ULONG PendingOfLocked(HANDLE caller) {
  ULONG count = 0;
  for (LIST_ENTRY* e = g_relay.pending.Flink; e != &g_relay.pending; e = e->Flink)
    if (CONTAINING_RECORD(e, PendingRequest, link)->caller == caller) ++count;
  return count;
}

// Tells the machine that request `p` has been cancelled, with the lock held:
// the message made with the request goes out once.
void TellCancelLocked(PendingRequest* p) {
  p->cancelled = true;
  if (p->cancelMessage == nullptr) return;
  InsertTailList(&g_relay.outgoing, &p->cancelMessage->link);
  p->cancelMessage = nullptr;
}

// The cancel routine: the machine is told, and the request completes with
// its reply; when that reply has already come (or the machine has gone), it
// is completed here.
void NTAPI CancelRequest(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KIRQL irql;
  KeAcquireSpinLock(&g_relay.lock, &irql);
  PendingRequest* p = FindLocked(HasIrp, irp);
  if (p == nullptr) {  // not listed: cannot happen while the routine is set
    KeReleaseSpinLock(&g_relay.lock, irql);
    return;
  }
  if (p->replied || !g_relay.connected) {
    Unlist(p);
    KeReleaseSpinLock(&g_relay.lock, irql);
    const NTSTATUS status = p->replied ? p->status : STATUS_CANCELLED;
    const ULONG_PTR information = p->replied ? p->information : 0;
    FreeRequest(p);
    CompleteIrp(irp, status, information);
    return;
  }
  TellCancelLocked(p);
  KeReleaseSpinLock(&g_relay.lock, irql);
  KeSetEvent(&g_relay.outgoingReady, IO_NO_INCREMENT, FALSE);
}

// Fails every pending request once the machine can no longer answer.
void Disconnect() {
  LIST_ENTRY orphans;
  InitializeListHead(&orphans);
  KIRQL irql;
  KeAcquireSpinLock(&g_relay.lock, &irql);
  g_relay.connected = false;
  for (LIST_ENTRY* e = g_relay.pending.Flink; e != &g_relay.pending;) {
    auto* p = CONTAINING_RECORD(e, PendingRequest, link);
    e = e->Flink;
    if (IoSetCancelRoutine(p->irp, nullptr) == nullptr && !p->cancelled) {
      // Its cancel routine is due to run and completes it.
      p->replied = true;
      p->status = STATUS_DEVICE_NOT_CONNECTED;
      p->information = 0;
      continue;
    }
    Unlist(p);
    InsertTailList(&orphans, &p->link);
  }
  KeReleaseSpinLock(&g_relay.lock, irql);
  while (!IsListEmpty(&orphans)) {
    auto* p = CONTAINING_RECORD(RemoveHeadList(&orphans), PendingRequest, link);
    CompleteIrp(p->irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    FreeRequest(p);
  }
}

// ---- the threads -------------------------------------------------------------------

void NTAPI WriterThread(void*) {
  for (;;) {
    KeWaitForSingleObject(&g_relay.outgoingReady, Executive, KernelMode, FALSE, nullptr);
    for (;;) {
      KIRQL irql;
      KeAcquireSpinLock(&g_relay.lock, &irql);
      if (g_relay.stopping) {
        KeReleaseSpinLock(&g_relay.lock, irql);
        PsTerminateSystemThread(STATUS_SUCCESS);
      }
      Message* message = IsListEmpty(&g_relay.outgoing)
                             ? nullptr
                             : CONTAINING_RECORD(RemoveHeadList(&g_relay.outgoing), Message, link);
      KeReleaseSpinLock(&g_relay.lock, irql);
      if (message == nullptr) break;
      const bool written = WriteAll(g_relay.requestPipe, message->bytes, message->length);
      ExFreePoolWithTag(message, kPoolTag);
      if (!written) {
        Disconnect();
        PsTerminateSystemThread(STATUS_SUCCESS);
      }
    }
  }
}

// The caller's output for the request's transfer method: the system buffer
// of the buffered method, the locked pages of the output-direct one.
void* OutputOf(PIRP irp, uint32_t code) {
  if (relay::MethodOf(code) == relay::kMethodBuffered) return irp->AssociatedIrp.SystemBuffer;
  if (relay::MethodOf(code) == relay::kMethodOutDirect && irp->MdlAddress != nullptr)
    return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
  return nullptr;
}

// The reply as the request's completion: its status mapped to one a caller
// can be given, its bytes copied into the caller's output when the status
// carries data and they fit.
void TakeReply(const PendingRequest& p, const relay::ReplyHeader& reply, const UCHAR* data, NTSTATUS* status,
               ULONG_PTR* information) {
  *status = static_cast<NTSTATUS>(relay::CompletionStatus(reply.status));
  *information = 0;
  if (reply.returned == 0 || !relay::CarriesData(static_cast<uint32_t>(*status))) return;
  void* output = reply.returned <= p.outputLength ? OutputOf(p.irp, p.code) : nullptr;
  if (output == nullptr) {
    *status = STATUS_UNSUCCESSFUL;
    return;
  }
  RtlCopyMemory(output, data, reply.returned);
  *information = reply.returned;
}

void NTAPI ReaderThread(void*) {
  UCHAR* data = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, relay::kMaxBuffer, kPoolTag));
  for (;;) {
    relay::ReplyHeader reply;
    // Whatever the other end announces, no more than the largest buffer is read.
    if (data == nullptr || !ReadAll(g_relay.replyPipe, &reply, sizeof reply) ||
        reply.returned > relay::kMaxBuffer || !ReadAll(g_relay.replyPipe, data, reply.returned))
      break;
    KIRQL irql;
    KeAcquireSpinLock(&g_relay.lock, &irql);
    PendingRequest* p = FindLocked(HasId, &reply.id);
    if (p == nullptr) {  // an id the driver never sent, or one already answered
      KeReleaseSpinLock(&g_relay.lock, irql);
      continue;
    }
    const bool mine = IoSetCancelRoutine(p->irp, nullptr) != nullptr || p->cancelled;
    if (mine) Unlist(p);
    KeReleaseSpinLock(&g_relay.lock, irql);

    NTSTATUS status;
    ULONG_PTR information;
    TakeReply(*p, reply, data, &status, &information);
    if (!mine) {
      // Its cancel routine is due to run: it completes the request, unless it
      // ran meanwhile and left it to this reply.
      KeAcquireSpinLock(&g_relay.lock, &irql);
      if (!p->cancelled) {
        p->replied = true;
        p->status = status;
        p->information = information;
        KeReleaseSpinLock(&g_relay.lock, irql);
        continue;
      }
      Unlist(p);
      KeReleaseSpinLock(&g_relay.lock, irql);
    }
    const PIRP irp = p->irp;
    FreeRequest(p);
    CompleteIrp(irp, status, information);
  }
  if (data != nullptr) ExFreePoolWithTag(data, kPoolTag);
  Disconnect();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// ---- dispatch ------------------------------------------------------------------------

NTSTATUS Fail(PIRP irp, NTSTATUS status) {
  CompleteIrp(irp, status, 0);
  return status;
}

// Opens the device itself; a name under it names nothing.
NTSTATUS NTAPI Create(PDEVICE_OBJECT, PIRP irp) {
  const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->FileObject != nullptr && stack->FileObject->FileName.Length != 0)
    return Fail(irp, STATUS_OBJECT_PATH_NOT_FOUND);
  return Fail(irp, STATUS_SUCCESS);
}

// The last handle to a file is closing: every request still pending through
// it is cancelled, and completes as the machine answers the cancel. Windows
// sends the cleanup when the last handle closes, requests pending or not, and
// the close once none is left; Wine sends the close alone, at the last
// handle, so both do the same.
NTSTATUS NTAPI Cleanup(PDEVICE_OBJECT, PIRP irp) {
  const PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  KIRQL irql;
  KeAcquireSpinLock(&g_relay.lock, &irql);
  for (LIST_ENTRY* e = g_relay.pending.Flink; e != &g_relay.pending; e = e->Flink) {
    auto* p = CONTAINING_RECORD(e, PendingRequest, link);
    // A request whose cancel routine is due to run is told by that routine.
    if (p->file == file && !p->cancelled && IoSetCancelRoutine(p->irp, nullptr) != nullptr)
      TellCancelLocked(p);
  }
  KeReleaseSpinLock(&g_relay.lock, irql);
  KeSetEvent(&g_relay.outgoingReady, IO_NO_INCREMENT, FALSE);
  return Fail(irp, STATUS_SUCCESS);
}

NTSTATUS NTAPI DeviceControl(PDEVICE_OBJECT, PIRP irp) {
  const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;
  const uint32_t inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const uint32_t outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // Only the health driver's own requests, each with its own transfer method.
  if (!relay::Relayed(code)) return Fail(irp, STATUS_INVALID_DEVICE_REQUEST);
  if (inputLength > relay::kMaxBuffer || outputLength > relay::kMaxBuffer)
    return Fail(irp, STATUS_INVALID_PARAMETER);

  // The input is in the system buffer for both methods; the output's bytes
  // reach the driver only through the output-direct method's pages.
  const void* input = irp->AssociatedIrp.SystemBuffer;
  const void* output = nullptr;
  const bool withOutput = relay::OutputReachesDriver(code) && outputLength != 0;
  if (withOutput) {
    output = OutputOf(irp, code);
    if (output == nullptr) return Fail(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  if (inputLength != 0 && input == nullptr) return Fail(irp, STATUS_INVALID_PARAMETER);

  Message* message = NewMessage(inputLength + (withOutput ? outputLength : 0));
  Message* cancel = NewMessage(0);
  auto* p = static_cast<PendingRequest*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PendingRequest), kPoolTag));
  if (message == nullptr || cancel == nullptr || p == nullptr) {
    if (message != nullptr) ExFreePoolWithTag(message, kPoolTag);
    if (cancel != nullptr) ExFreePoolWithTag(cancel, kPoolTag);
    if (p != nullptr) ExFreePoolWithTag(p, kPoolTag);
    return Fail(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  UCHAR* data = message->bytes + sizeof(relay::RequestHeader);
  if (inputLength != 0) RtlCopyMemory(data, input, inputLength);
  if (withOutput) RtlCopyMemory(data + inputLength, output, outputLength);

  const HANDLE caller = PsGetProcessId(IoGetRequestorProcess(irp));
  *p = {};
  p->irp = irp;
  p->file = stack->FileObject;
  p->caller = caller;
  p->cancelMessage = cancel;
  p->code = code;
  p->outputLength = outputLength;
  IoMarkIrpPending(irp);

  KIRQL irql;
  KeAcquireSpinLock(&g_relay.lock, &irql);
  NTSTATUS refused = STATUS_SUCCESS;
  if (!g_relay.connected)
    refused = STATUS_DEVICE_NOT_CONNECTED;
  else if (g_relay.pendingCount >= relay::kMaxPending || PendingOfLocked(caller) >= relay::kMaxPendingPerCaller)
    refused = STATUS_QUOTA_EXCEEDED;
  if (NT_SUCCESS(refused)) {
    // Cancellable before anyone else can see it: a cancel that came first
    // completes it here, unseen; one whose routine has been taken finds it
    // listed below, with its request message ahead of the cancel's.
    (void)IoSetCancelRoutine(irp, CancelRequest);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) refused = STATUS_CANCELLED;
  }
  if (!NT_SUCCESS(refused)) {
    KeReleaseSpinLock(&g_relay.lock, irql);
    ExFreePoolWithTag(message, kPoolTag);
    FreeRequest(p);
    CompleteIrp(irp, refused, 0);
    return STATUS_PENDING;
  }
  const uint32_t id = ++g_relay.nextId;
  p->id = id;
  InsertTailList(&g_relay.pending, &p->link);
  ++g_relay.pendingCount;
  *HeaderOf(message) = {relay::kRequest, id,           code, static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(caller)),
                        inputLength,     outputLength, withOutput ? outputLength : 0};
  *HeaderOf(cancel) = {relay::kCancel, id, code, 0, 0, 0, 0};
  InsertTailList(&g_relay.outgoing, &message->link);
  KeReleaseSpinLock(&g_relay.lock, irql);
  KeSetEvent(&g_relay.outgoingReady, IO_NO_INCREMENT, FALSE);
  return STATUS_PENDING;
}

// ---- start ---------------------------------------------------------------------------

// The driver's test build (MVX_DRIVER_START_FAULTS) fails the start step
// that its service key names, so that a test sees the start undo the steps
// before it.
constexpr NTSTATUS kStepFault = STATUS_INSUFFICIENT_RESOURCES;

#if defined(MVX_DRIVER_START_FAULTS)
ULONG FailingStep(PUNICODE_STRING serviceKey) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, serviceKey, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (serviceKey == nullptr || !NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes))) return start::kNone;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, L"" MVX_START_FAULT_VALUE);
  struct {
    KEY_VALUE_PARTIAL_INFORMATION information;
    UCHAR room[sizeof(ULONG)];
  } value{};
  ULONG length = 0;
  const NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof value, &length);
  ZwClose(key);
  if (!NT_SUCCESS(status) || value.information.Type != REG_DWORD || value.information.DataLength != sizeof(ULONG))
    return start::kNone;
  ULONG step = 0;
  RtlCopyMemory(&step, value.information.Data, sizeof step);
  return step;
}
#else
constexpr ULONG FailingStep(PUNICODE_STRING) { return start::kNone; }
#endif

NTSTATUS StartThread(PKSTART_ROUTINE routine, PVOID* object) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE thread;
  NTSTATUS status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, routine, nullptr);
  if (!NT_SUCCESS(status)) return status;
  status = ObReferenceObjectByHandle(thread, SYNCHRONIZE, nullptr, KernelMode, object, nullptr);
  ZwClose(thread);
  return status;
}

// Undoes a start that failed part way: the writer (when it runs) ends before
// the pipes it writes close, and the device goes.
void Unwind(PDEVICE_OBJECT device, PVOID writer) {
  if (writer != nullptr) {
    KIRQL irql;
    KeAcquireSpinLock(&g_relay.lock, &irql);
    g_relay.stopping = true;
    KeReleaseSpinLock(&g_relay.lock, irql);
    KeSetEvent(&g_relay.outgoingReady, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(writer, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(writer);
  }
  if (g_relay.replyPipe != nullptr) ZwClose(g_relay.replyPipe);
  if (g_relay.requestPipe != nullptr) ZwClose(g_relay.requestPipe);
  if (device != nullptr) IoDeleteDevice(device);
}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING serviceKey) {
  KeInitializeSpinLock(&g_relay.lock);
  InitializeListHead(&g_relay.outgoing);
  InitializeListHead(&g_relay.pending);
  KeInitializeEvent(&g_relay.outgoingReady, SynchronizationEvent, FALSE);
  g_relay.pendingCount = 0;
  g_relay.nextId = 0;
  g_relay.connected = true;
  g_relay.stopping = false;
  g_relay.requestPipe = nullptr;
  g_relay.replyPipe = nullptr;
  const ULONG failing = FailingStep(serviceKey);

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kDeviceName.text);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = failing == start::kDevice
                        ? kStepFault
                        : IoCreateDevice(driver, 0, &name, kHealthDeviceType, FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = failing == start::kSecurity ? kStepFault : SecureDevice(device);
  // The machine process serves both pipes before the driver starts.
  if (NT_SUCCESS(status))
    status = failing == start::kRequestPipe
                 ? kStepFault
                 : OpenPipe(L"\\??\\pipe\\" MVX_RELAY_REQUEST_PIPE, FILE_WRITE_DATA, &g_relay.requestPipe);
  if (NT_SUCCESS(status))
    status = failing == start::kReplyPipe
                 ? kStepFault
                 : OpenPipe(L"\\??\\pipe\\" MVX_RELAY_REPLY_PIPE, FILE_READ_DATA, &g_relay.replyPipe);
  PVOID writer = nullptr;
  PVOID reader = nullptr;
  if (NT_SUCCESS(status)) status = failing == start::kWriter ? kStepFault : StartThread(WriterThread, &writer);
  if (NT_SUCCESS(status)) status = failing == start::kReader ? kStepFault : StartThread(ReaderThread, &reader);
  if (!NT_SUCCESS(status)) {
    Unwind(device, writer);
    return status;
  }
  // The threads own the pipes for the driver's whole life: no unload routine.
  ObDereferenceObject(writer);
  ObDereferenceObject(reader);
  driver->MajorFunction[IRP_MJ_CREATE] = Create;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = Cleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
  return STATUS_SUCCESS;
}

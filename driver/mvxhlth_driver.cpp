// The health driver: creates \Device\MvxHlth and relays every control request
// to the machine process, which answers it from the machine file. A request is
// held pending until its reply arrives, so a wait for a health event blocks
// only its caller; a cancelled request is completed at once and the machine is
// told to forget it.
//
// Two system threads own the pipes: the writer sends the queued messages in
// order, the reader completes requests as their replies come. The dispatch and
// cancel routines only queue, so they never block on the pipe.
// The compiler's intrinsics header and the DDK both define these two; the
// DDK's definitions are the ones kept.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ntddk.h>

#include "hlthif/relay.h"
#include "hlthif/hlthioctl.h"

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
  uint32_t id;
  uint32_t code;
  uint32_t outputLength;
};

struct Relay {
  KSPIN_LOCK lock;            // guards everything below
  LIST_ENTRY outgoing;        // Message, oldest first
  LIST_ENTRY pending;         // PendingRequest
  KEVENT outgoingReady;
  uint32_t nextId;
  bool connected;             // false once a pipe failed: requests fail at once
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

NTSTATUS OpenPipe(const wchar_t* name, ACCESS_MASK access, HANDLE* out) {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr,
                             nullptr);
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

void Queue(Message* message) {
  KIRQL irql;
  KeAcquireSpinLock(&g_relay.lock, &irql);
  InsertTailList(&g_relay.outgoing, &message->link);
  KeReleaseSpinLock(&g_relay.lock, irql);
  KeSetEvent(&g_relay.outgoingReady, IO_NO_INCREMENT, FALSE);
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

// Takes the pending request `id` off the list to answer it (null when it is
// gone: cancelled, or never sent). Called with the lock held. Its cancel
// routine is cleared in the same hold: when a cancel has already taken the
// routine, the request stays listed, for the cancel routine to find and
// complete under this lock, so that the request is completed once and its IRP
// is never touched after.
PendingRequest* TakePendingLocked(uint32_t id) {
  for (LIST_ENTRY* e = g_relay.pending.Flink; e != &g_relay.pending; e = e->Flink) {
    auto* p = CONTAINING_RECORD(e, PendingRequest, link);
    if (p->id != id) continue;
    if (IoSetCancelRoutine(p->irp, nullptr) == nullptr) return nullptr;
    RemoveEntryList(e);
    return p;
  }
  return nullptr;
}

void CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Tells the machine that request `id` was cancelled (without memory for the
// message the machine answers it, and its reply is dropped).
void SendCancel(uint32_t id, uint32_t code) {
  if (Message* message = NewMessage(0); message != nullptr) {
    *HeaderOf(message) = {relay::kCancel, id, code, 0, 0, 0, 0};
    Queue(message);
  }
}

// A cancelled request is completed here; the reply the machine may still
// send for it finds nothing pending and is dropped.
void NTAPI CancelRequest(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KIRQL irql;
  KeAcquireSpinLock(&g_relay.lock, &irql);
  PendingRequest* found = nullptr;
  for (LIST_ENTRY* e = g_relay.pending.Flink; e != &g_relay.pending; e = e->Flink) {
    auto* p = CONTAINING_RECORD(e, PendingRequest, link);
    if (p->irp == irp) {
      RemoveEntryList(e);
      found = p;
      break;
    }
  }
  KeReleaseSpinLock(&g_relay.lock, irql);
  if (found == nullptr) return;  // the reader owns it and completes it
  SendCancel(found->id, found->code);
  ExFreePoolWithTag(found, kPoolTag);
  CompleteIrp(irp, STATUS_CANCELLED, 0);
}

// Fails every pending request once the machine can no longer answer.
void Disconnect() {
  LIST_ENTRY orphans;
  InitializeListHead(&orphans);
  KIRQL irql;
  KeAcquireSpinLock(&g_relay.lock, &irql);
  g_relay.connected = false;
  // A request whose cancel is under way stays listed: its cancel routine
  // completes it.
  for (LIST_ENTRY* e = g_relay.pending.Flink; e != &g_relay.pending;) {
    auto* p = CONTAINING_RECORD(e, PendingRequest, link);
    e = e->Flink;
    if (IoSetCancelRoutine(p->irp, nullptr) == nullptr) continue;
    RemoveEntryList(&p->link);
    InsertTailList(&orphans, &p->link);
  }
  KeReleaseSpinLock(&g_relay.lock, irql);
  while (!IsListEmpty(&orphans)) {
    auto* p = CONTAINING_RECORD(RemoveHeadList(&orphans), PendingRequest, link);
    CompleteIrp(p->irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    ExFreePoolWithTag(p, kPoolTag);
  }
}

void NTAPI WriterThread(void*) {
  for (;;) {
    KeWaitForSingleObject(&g_relay.outgoingReady, Executive, KernelMode, FALSE, nullptr);
    for (;;) {
      KIRQL irql;
      KeAcquireSpinLock(&g_relay.lock, &irql);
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

// Copies the reply into the request's output and completes it.
void Answer(PendingRequest* p, const relay::ReplyHeader& reply, const UCHAR* data) {
  PIRP irp = p->irp;
  void* output = nullptr;
  if (reply.returned != 0) {
    if (relay::OutputReachesDriver(p->code))
      output = irp->MdlAddress != nullptr ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                                          : nullptr;
    else
      output = irp->AssociatedIrp.SystemBuffer;
  }
  NTSTATUS status = static_cast<NTSTATUS>(reply.status);
  ULONG_PTR information = 0;
  if (reply.returned != 0 && output == nullptr) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else if (reply.returned != 0) {
    RtlCopyMemory(output, data, reply.returned);
    information = reply.returned;
  }
  CompleteIrp(irp, status, information);
}

void NTAPI ReaderThread(void*) {
  UCHAR* data = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, relay::kMaxBuffer, kPoolTag));
  for (;;) {
    relay::ReplyHeader reply;
    if (data == nullptr || !ReadAll(g_relay.replyPipe, &reply, sizeof reply) ||
        reply.returned > relay::kMaxBuffer || !ReadAll(g_relay.replyPipe, data, reply.returned))
      break;
    KIRQL irql;
    KeAcquireSpinLock(&g_relay.lock, &irql);
    PendingRequest* p = TakePendingLocked(reply.id);
    KeReleaseSpinLock(&g_relay.lock, irql);
    if (p == nullptr) continue;  // cancelled: its cancel routine completes it
    if (reply.returned > p->outputLength) {
      CompleteIrp(p->irp, STATUS_UNSUCCESSFUL, 0);
    } else {
      Answer(p, reply, data);
    }
    ExFreePoolWithTag(p, kPoolTag);
  }
  if (data != nullptr) ExFreePoolWithTag(data, kPoolTag);
  Disconnect();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS NTAPI Succeed(PDEVICE_OBJECT, PIRP irp) {
  CompleteIrp(irp, STATUS_SUCCESS, 0);
  return STATUS_SUCCESS;
}

NTSTATUS Fail(PIRP irp, NTSTATUS status) {
  CompleteIrp(irp, status, 0);
  return status;
}

NTSTATUS NTAPI DeviceControl(PDEVICE_OBJECT, PIRP irp) {
  const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;
  const uint32_t inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const uint32_t outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (inputLength > relay::kMaxBuffer || outputLength > relay::kMaxBuffer)
    return Fail(irp, STATUS_INVALID_PARAMETER);

  // The input is in the system buffer for every method; the output's bytes
  // reach the driver only through the direct methods' MDL.
  const void* input = irp->AssociatedIrp.SystemBuffer;
  const void* output = nullptr;
  const bool withOutput = relay::OutputReachesDriver(code) && outputLength != 0;
  if (withOutput) {
    output = irp->MdlAddress != nullptr ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                                        : nullptr;
    if (output == nullptr) return Fail(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  if (inputLength != 0 && input == nullptr) return Fail(irp, STATUS_INVALID_PARAMETER);

  Message* message = NewMessage(inputLength + (withOutput ? outputLength : 0));
  auto* p = static_cast<PendingRequest*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PendingRequest), kPoolTag));
  if (message == nullptr || p == nullptr) {
    if (message != nullptr) ExFreePoolWithTag(message, kPoolTag);
    if (p != nullptr) ExFreePoolWithTag(p, kPoolTag);
    return Fail(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  UCHAR* data = message->bytes + sizeof(relay::RequestHeader);
  if (inputLength != 0) RtlCopyMemory(data, input, inputLength);
  if (withOutput) RtlCopyMemory(data + inputLength, output, outputLength);

  p->irp = irp;
  p->code = code;
  p->outputLength = outputLength;
  const auto caller = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(PsGetProcessId(IoGetRequestorProcess(irp))));
  IoMarkIrpPending(irp);
  KIRQL irql;
  KeAcquireSpinLock(&g_relay.lock, &irql);
  if (!g_relay.connected) {
    KeReleaseSpinLock(&g_relay.lock, irql);
    ExFreePoolWithTag(message, kPoolTag);
    ExFreePoolWithTag(p, kPoolTag);
    CompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    return STATUS_PENDING;
  }
  // Listed, cancellable and queued in one step: a reply finds the request
  // with its cancel routine set, and a cancel message always follows the
  // request's own.
  const uint32_t id = ++g_relay.nextId;
  p->id = id;
  InsertTailList(&g_relay.pending, &p->link);
  (void)IoSetCancelRoutine(irp, CancelRequest);
  *HeaderOf(message) = {relay::kRequest, id,           code, caller, inputLength,
                        outputLength,    withOutput ? outputLength : 0};
  InsertTailList(&g_relay.outgoing, &message->link);
  KeReleaseSpinLock(&g_relay.lock, irql);
  KeSetEvent(&g_relay.outgoingReady, IO_NO_INCREMENT, FALSE);

  // A cancel that came before the routine was set is honoured here; when the
  // routine has been taken, the cancel routine or the reader completes the
  // request (and `p` may be gone).
  if (irp->Cancel) {
    KeAcquireSpinLock(&g_relay.lock, &irql);
    PendingRequest* mine = TakePendingLocked(id);
    KeReleaseSpinLock(&g_relay.lock, irql);
    if (mine != nullptr) {
      SendCancel(id, code);
      ExFreePoolWithTag(mine, kPoolTag);
      CompleteIrp(irp, STATUS_CANCELLED, 0);
    }
    // Otherwise the reader has answered it, or its cancel routine has been
    // taken and completes it.
  }
  return STATUS_PENDING;
}

NTSTATUS StartThread(PKSTART_ROUTINE routine) {
  HANDLE thread;
  const NTSTATUS status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine,
                                               nullptr);
  if (NT_SUCCESS(status)) ZwClose(thread);
  return status;
}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  KeInitializeSpinLock(&g_relay.lock);
  InitializeListHead(&g_relay.outgoing);
  InitializeListHead(&g_relay.pending);
  KeInitializeEvent(&g_relay.outgoingReady, SynchronizationEvent, FALSE);
  g_relay.nextId = 0;
  g_relay.connected = true;

  // The machine process serves both pipes before the driver starts.
  NTSTATUS status = OpenPipe(L"\\??\\pipe\\" MVX_RELAY_REQUEST_PIPE, FILE_WRITE_DATA, &g_relay.requestPipe);
  if (!NT_SUCCESS(status)) return status;
  status = OpenPipe(L"\\??\\pipe\\" MVX_RELAY_REPLY_PIPE, FILE_READ_DATA, &g_relay.replyPipe);
  if (!NT_SUCCESS(status)) {
    ZwClose(g_relay.requestPipe);
    return status;
  }

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kDeviceName.text);
  PDEVICE_OBJECT device;
  status = IoCreateDevice(driver, 0, &name, kHealthDeviceType, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    ZwClose(g_relay.requestPipe);
    ZwClose(g_relay.replyPipe);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = Succeed;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Succeed;
  driver->MajorFunction[IRP_MJ_CLOSE] = Succeed;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
  // No unload routine: the threads own the pipes for the driver's whole life.

  status = StartThread(WriterThread);
  if (NT_SUCCESS(status)) status = StartThread(ReaderThread);
  return status;
}

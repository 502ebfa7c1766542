// A kernel driver that starts and does nothing: loaded beside the health
// driver in one driver host process, it keeps that process alive after the
// health driver's start fails, so that a test sees what that start left.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ntddk.h>

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

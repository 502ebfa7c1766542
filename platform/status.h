// Status codes shared by every platform backend.
//
// Registry and most system calls report Win32 error codes; native device
// and key calls report NT status values, which fail when negative. Every
// backend translates its own errors into these at its boundary, so the agent
// sees the same codes on the simulation and on Windows.
#pragma once

#include <cstdint>

namespace plat {

using NtStatus = int32_t;   // negative = failure
using Win32Error = uint32_t;

// Win32 error codes.
inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorPathNotFound = 3;
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorNotEnoughMemory = 8;
inline constexpr Win32Error kErrorOutOfMemory = 14;
inline constexpr Win32Error kErrorBadNetPath = 53;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorInsufficientBuffer = 122;
inline constexpr Win32Error kErrorBadPathname = 161;
inline constexpr Win32Error kErrorMoreData = 234;
inline constexpr Win32Error kErrorNoMoreItems = 259;
inline constexpr Win32Error kErrorNotOwner = 288;
inline constexpr Win32Error kErrorKeyDeleted = 1018;
inline constexpr Win32Error kErrorChildMustBeVolatile = 1021;
inline constexpr Win32Error kErrorNotAllAssigned = 1300;
inline constexpr Win32Error kErrorPrivilegeNotHeld = 1314;
inline constexpr Win32Error kErrorGenFailure = 31;
inline constexpr Win32Error kErrorShutdownInProgress = 1115;
inline constexpr Win32Error kErrorPossibleDeadlock = 1131;

// NT status values.
inline constexpr NtStatus kStatusSuccess = 0;
inline constexpr NtStatus kStatusUnsuccessful = static_cast<NtStatus>(0xC0000001u);
inline constexpr NtStatus kStatusInvalidHandle = static_cast<NtStatus>(0xC0000008u);
inline constexpr NtStatus kStatusInvalidParameter = static_cast<NtStatus>(0xC000000Du);
inline constexpr NtStatus kStatusInvalidDeviceRequest = static_cast<NtStatus>(0xC0000010u);
inline constexpr NtStatus kStatusBufferTooSmall = static_cast<NtStatus>(0xC0000023u);
inline constexpr NtStatus kStatusObjectNameInvalid = static_cast<NtStatus>(0xC0000033u);
inline constexpr NtStatus kStatusObjectNameNotFound = static_cast<NtStatus>(0xC0000034u);
inline constexpr NtStatus kStatusInsufficientResources = static_cast<NtStatus>(0xC000009Au);
inline constexpr NtStatus kStatusCancelled = static_cast<NtStatus>(0xC0000120u);
inline constexpr NtStatus kStatusDeviceNotReady = static_cast<NtStatus>(0xC00000A3u);
inline constexpr NtStatus kStatusPossibleDeadlock = static_cast<NtStatus>(0xC0000194u);

constexpr bool NtSuccess(NtStatus s) { return s >= 0; }

// The calling thread's last error code (thread-local, as on Windows).
Win32Error LastErrorGet();
void LastErrorSet(Win32Error error);

}  // namespace plat

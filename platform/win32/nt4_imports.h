// What nt4_imports.cpp does where the system lacks a function, callable on
// its own so that a test runs it on a system that has the function.
#pragma once

struct _stat64;

namespace plat::win32 {

#if !defined(_WIN64)
// An open file's status as msvcrt's _fstat64 gives it, from msvcrt's
// _fstat (32-bit times and size), which Windows NT 4.0 has: 0, or -1 with
// errno set.
int FileStatusFromOlderCall(int descriptor, struct _stat64* out);
#endif

}  // namespace plat::win32

// A loaded module's import table, rewritten in place: one imported function
// pointed at a function of the caller's, for programs that watch or change
// what a DLL asks of the system (the Wine benchmark's counters, the tests'
// network of event-log machines).
#pragma once

#include <windows.h>

namespace mvxtest::win32 {

// Points the import `name` from `dll` (compared without regard to case) in
// `module`'s import table at `hook`, keeping the address it held in
// `*original`. False when the module imports no such function by name.
bool PatchImport(HMODULE module, const char* dll, const char* name, void* hook, void** original);

}  // namespace mvxtest::win32

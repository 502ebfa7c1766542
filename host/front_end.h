// What mvxhost, mvxsnmp and the Windows host do alike before a session
// starts: read the commands, find the agent library, say their version.
// Each program keeps only what is its own (the simulated world, the master
// agent, the machine process).
#pragma once

#include <string>
#include <vector>

#include "host/options.h"
#include "host/script.h"

namespace mvxhost {

// The agent library's file name on this system.
#ifdef _WIN32
inline constexpr char kAgentLibraryName[] = "mvxhlth.dll";
#else
inline constexpr char kAgentLibraryName[] = "libmvxhlth.so";
#endif

// Writes a whole file; false with *error naming it and the reason.
bool WriteTextFile(const std::string& path, const std::string& text, std::string* error);

// The commands of -c or of --script (a file, or "-" for standard input,
// read within the script limits of host/script.h), parsed whole: a bad line stops the run before anything exists. *name is
// what messages call the source ("-c", "stdin", the file's name). No
// commands and an empty name when the options give none.
bool LoadCommands(const Options& options, std::vector<Command>* commands, std::string* name, std::string* error);

// The agent library of the running executable: beside it, then (Linux) in
// ../lib/mvxhost of an installed tree and ../health of the build tree, or
// (Windows) in ..\..\health of the build tree. False with *error naming the
// places tried.
bool FindAgentLibrary(std::string* path, std::string* error);

// The library a run loads: --library made absolute, else the one found.
bool AgentLibraryPath(const Options& options, std::string* path, std::string* error);

// --version: the program's version, the agent's it was built with, the
// backend (`backend`), and the agent library a run would load.
std::string VersionText(Program program, const std::string& backend);

}  // namespace mvxhost

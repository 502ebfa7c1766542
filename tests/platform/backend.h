// What the platform contract cases need from the backend they run on, where
// the two backends reach the same state by different means: a program that
// runs until it is ended, a file with known content, and the event log calls
// a case expects.
//
// The simulation (backend_sim.cpp) gives every case a fresh world and checks
// after it that the case closed every handle, freed every heap block and made
// exactly the event log reports it expected. Windows (backend_win32.cpp)
// shares one registry among the cases; it writes the event log calls expected
// on standard error, where the test's runner matches them against the
// system's trace.
#pragma once

#include <cstdint>
#include <string>

namespace contract {

// Long enough for anything that should happen at once, short enough that a
// hang fails quickly.
inline constexpr uint32_t kPromptlyMs = 5000;

// A command line whose program runs for at least a minute, then exits.
std::string LongRunningCommand();

// A command line whose program does not exist.
std::string MissingProgramCommand();

// Makes a file of `content` for reading and returns its path; the file is
// gone again after RemoveFile(path).
std::string PutFile(const char* name, const std::string& content);
void RemoveFile(const std::string& path);

// The event log calls the case expects, in order: an event source
// registered on `server` ("" for the local machine) under the agent's source
// name, one report, and the source released.
struct ExpectedReport {
  uint32_t id;
  uint16_t type;
  uint16_t category;
  uint16_t strings;
  uint32_t dataSize;
};
void ExpectRegister(const char* server, const char* source);
void ExpectReport(const ExpectedReport& report);
void ExpectDeregister();

// The names of remote machines whose event logs the cases may reach.
inline constexpr const char* kRemoteMachines[] = {"CONSOLE1", "CONSOLE2", "CONSOLE3"};

}  // namespace contract

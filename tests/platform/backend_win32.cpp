// The contract cases on Windows (and under Wine): the system's own registry,
// shared by every case; the long-running program is this program started
// again as a child; the event log calls expected go to standard error as
// "expect-call:" lines, which the test's runner matches against the calls
// the system traced, in order.
#include <cstdio>
#include <string>

#include "platform/sync.h"
#include "tests/platform/backend.h"
#include "tests/support/check.h"

CHECK_CHILD(sleep) {
  plat::SyncSleep(60000);
  return 0;
}

namespace contract {

std::string LongRunningCommand() { return "\"" + check::ProgramPath() + "\" --child sleep"; }

std::string MissingProgramCommand() { return "C:\\NoSuchDirectory\\prepare.exe"; }

std::string PutFile(const char* name, const std::string& content) {
  std::FILE* out = std::fopen(name, "wb");
  CHECK(out != nullptr);
  if (out != nullptr) {
    CHECK_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
    std::fclose(out);
  }
  return name;
}

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

void ExpectRegister(const char* server, const char* source) {
  std::fprintf(stderr, "expect-call: RegisterEventSource server=%s source=%s\n", server, source);
}

void ExpectReport(const ExpectedReport& e) {
  std::fprintf(stderr,
               "expect-call: ReportEvent type=0x%04x category=0x%04x id=0x%08x strings=0x%04x "
               "data=0x%08x\n",
               e.type, e.category, e.id, e.strings, e.dataSize);
}

void ExpectDeregister() { std::fprintf(stderr, "expect-call: DeregisterEventSource\n"); }

}  // namespace contract

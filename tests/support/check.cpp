// The harness's cases and children, and the program's entry: with no
// arguments every case runs; with case names (Group.Name) only those; with
// --child ROLE the child of that role runs instead and its result is the
// exit status.
#include "tests/support/check.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace check {
namespace {

struct Case {
  std::string name;
  CaseFn fn;
};
struct Child {
  const char* role;
  ChildFn fn;
};

// Built during static initialisation, in whatever order the units come.
std::vector<Case>& Cases() {
  static std::vector<Case> cases;
  return cases;
}
std::vector<Child>& Children() {
  static std::vector<Child> children;
  return children;
}

int gFailures = 0;  // failed checks of the running case
void (*gBefore)() = nullptr;
void (*gAfter)() = nullptr;
std::string gProgram;

}  // namespace

CaseRegistrar::CaseRegistrar(const char* group, const char* name, CaseFn fn) {
  Cases().push_back({std::string(group) + "." + name, fn});
}

CaseHooks::CaseHooks(void (*before)(), void (*after)()) {
  gBefore = before;
  gAfter = after;
}

ChildRegistrar::ChildRegistrar(const char* role, ChildFn fn) { Children().push_back({role, fn}); }

void Fail(const char* file, int line, const std::string& what) {
  ++gFailures;
  std::printf("  %s:%d: %s\n", file, line, what.c_str());
  std::fflush(stdout);
}

const std::string& ProgramPath() { return gProgram; }

}  // namespace check

int main(int argc, char** argv) {
  using namespace check;
  gProgram = argc > 0 ? argv[0] : "";
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    for (const Child& child : Children())
      if (std::strcmp(child.role, argv[2]) == 0) return child.fn(argc - 3, argv + 3);
    std::printf("no child role %s\n", argv[2]);
    return 125;
  }

  int passed = 0;
  int failed = 0;
  for (const Case& c : Cases()) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc && !wanted; ++i) wanted = c.name == argv[i];
    if (!wanted) continue;
    gFailures = 0;
    std::printf("[ RUN  ] %s\n", c.name.c_str());
    std::fflush(stdout);
    if (gBefore != nullptr) gBefore();
    c.fn();
    if (gAfter != nullptr) gAfter();
    std::printf("[ %s ] %s\n", gFailures == 0 ? "OK  " : "FAIL", c.name.c_str());
    (gFailures == 0 ? passed : failed)++;
  }
  if (passed + failed == 0) {
    std::printf("no case ran\n");
    return 1;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

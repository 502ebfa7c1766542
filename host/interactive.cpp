#include "host/interactive.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <editline/readline.h>

namespace mvxhost {
namespace {

constexpr char kPrompt[] = "mvxhost> ";

struct FreeLine {
  void operator()(char* line) const { std::free(line); }
};

}  // namespace

bool RunInteractive(Session& session, bool* fatal) {
  std::cout << "mvxhost: type help for the commands, quit or end of input to end\n";
  bool allDone = true;
  uint32_t lineNumber = 0;
  while (true) {
    std::cout.flush();
    std::unique_ptr<char, FreeLine> line(readline(kPrompt));
    if (!line) break;
    ++lineNumber;
    ParseError error;
    const std::optional<Command> command = ParseLine(line.get(), lineNumber, &error);
    if (line.get()[0] != '\0') add_history(line.get());
    if (!command) {
      if (!error.message.empty()) std::cout << "error: " << error.message << "\n";
      continue;
    }
    const Outcome outcome = session.Run(*command, false);
    if (outcome == Outcome::Failed) allDone = false;
    if (outcome == Outcome::Fatal) {
      *fatal = true;
      return false;
    }
    if (outcome == Outcome::Quit) break;
  }
  return allDone;
}

}  // namespace mvxhost

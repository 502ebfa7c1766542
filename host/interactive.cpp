#include "host/interactive.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <editline/readline.h>

#include "host/completion.h"
#include "host/interrupt.h"
#include "host/script.h"

namespace mvxhost {
namespace {

constexpr char kPrompt[] = "mvxhost> ";
constexpr int kHistoryLines = 1000;

// The line the callback interface hands over: set by OnLine.
struct PendingLine {
  bool done = false;
  std::optional<std::string> text;  // none: end of input
};
PendingLine gPending;

// Called from rl_callback_read_char once a line is complete. The line is malloc'ed and must be
// freed here; null means end of input and leaves text unset. Removing the handler gives the
// terminal its normal settings back before the command runs.
void OnLine(char* line) {
  gPending.done = true;
  if (line != nullptr) {
    gPending.text = line;
    std::free(line);
  }
  rl_callback_handler_remove();
}

// Waits for standard input or the signals' pipe: 1 when input is there (a
// hang-up and an error too, for the read to report), 0 when a signal came
// first, -1 when the wait itself failed or standard input is no open
// descriptor. poll, not select: a signal that lands during the wait has its
// handler run then under a runtime that defers handlers to the calls it
// knows to block (ThreadSanitizer's does so for poll, not for select), and
// no descriptor number is too large for it.
int AwaitInputOrSignal() {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptWakeFd(), POLLIN, 0}};  // fd -1: left out
  const int ready = poll(fds, 2, -1);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if ((fds[0].revents & POLLNVAL) != 0) return -1;
  return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}

// Waits until standard input is readable or the end is asked for; false on
// the end asked for, or when the wait itself fails.
bool WaitForInput() {
  while (!EndRequested()) {
    const int ready = AwaitInputOrSignal();
    if (ready != 0) return ready > 0;
    if (!EndRequested()) InterruptClear();  // Ctrl-C at no prompt: nothing to drop
  }
  return false;
}

// Input that is no terminal, line by line: none at its end or when the end
// is asked for. Read here through a buffer of its own, so that a wait for
// input can include the signals' pipe. At most one byte past the line limit
// is kept, so that the parser refuses the line; the rest of it is read and
// dropped.
std::optional<std::string> ReadPlainLine() {
  static char buf[4096];
  static size_t have = 0, at = 0;
  static bool ended = false;
  std::string line;
  for (;;) {
    while (at < have) {
      const char c = buf[at++];
      if (c == '\n') return line;
      if (line.size() <= kMaxScriptLineBytes) line += c;
    }
    if (ended || EndRequested() || !WaitForInput()) break;
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      continue;
    }
    have = static_cast<size_t>(n);
    at = 0;
  }
  if (line.empty() || EndRequested()) return std::nullopt;
  return line;
}

// Reads one line at the prompt; none at end of input (Ctrl-D) or when the
// end is asked for (SIGTERM, SIGHUP). Ctrl-C drops the line being typed and
// shows a fresh prompt. Input that is no terminal (a pipe, a file) is read
// line by line without the line editor.
std::optional<std::string> ReadLine(bool terminal) {
  if (!terminal) return ReadPlainLine();
  gPending = {};
  InterruptClear();
  rl_callback_handler_install(kPrompt, OnLine);
  while (!gPending.done) {
    const int ready = AwaitInputOrSignal();
    if (EndRequested()) {
      rl_callback_handler_remove();
      return std::nullopt;
    }
    if (InterruptPending()) {
      InterruptClear();
      rl_replace_line("", 0);
      rl_callback_handler_remove();
      std::fputs("^C\n", rl_outstream != nullptr ? rl_outstream : stdout);
      rl_callback_handler_install(kPrompt, OnLine);
      continue;
    }
    if (ready < 0) {
      rl_callback_handler_remove();
      return std::nullopt;
    }
    if (ready > 0) rl_callback_read_char();
  }
  return gPending.text;
}

// The history file in the user's state directory: $XDG_STATE_HOME, else
// ~/.local/state; none when neither is known.
std::optional<std::filesystem::path> HistoryFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path dir;
  // Only absolute paths count, so the history's place does not depend on the working directory.
  if (state != nullptr && state[0] == '/') {
    dir = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    dir = std::filesystem::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return dir / "mvxhost" / "history";
}

}  // namespace

bool RunInteractive(Session& session, bool* fatal) {
  std::cout << "mvxhost: type help for the commands, quit or Ctrl-D to end, Ctrl-C drops the line\n";
  const bool terminal = isatty(STDIN_FILENO) != 0;
  InstallCompletion();
  using_history();
  stifle_history(kHistoryLines);
  const std::optional<std::filesystem::path> history = terminal ? HistoryFile() : std::nullopt;
  if (history) read_history(history->c_str());

  bool allDone = true;
  uint32_t lineNumber = 0;
  while (true) {
    std::cout.flush();
    const std::optional<std::string> line = ReadLine(terminal);
    if (!line) {
      if (terminal) std::cout << "\n";
      break;
    }
    ++lineNumber;
    ParseError error;
    const std::optional<Command> command = ParseLine(*line, lineNumber, &error);
    const size_t first = line->find_first_not_of(" \t");
    if (first != std::string::npos) add_history(line->substr(first, line->find_last_not_of(" \t") + 1 - first).c_str());
    if (!command) {
      // As a script line that cannot be parsed makes the run fail, so does
      // this one; the session goes on, since commands have run.
      if (!error.message.empty()) {
        std::cout << "error: " << error.message << "\n";
        allDone = false;
      }
      continue;
    }
    InterruptClear();
    const Outcome outcome = session.Run(*command, false);
    if (outcome == Outcome::Failed) allDone = false;
    if (outcome == Outcome::Fatal) {
      *fatal = true;
      allDone = false;
      break;
    }
    if (outcome == Outcome::Quit || EndRequested()) break;
  }

  if (history && terminal) {
    std::error_code ec;
    std::filesystem::create_directories(history->parent_path(), ec);
    if (ec || write_history(history->c_str()) != 0)
      std::cerr << "mvxhost: cannot write the history " << history->string() << "\n";
  }
  return allDone;
}

}  // namespace mvxhost

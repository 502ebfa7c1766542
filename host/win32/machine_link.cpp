/*
 * Turns script commands into one-line text messages and exchanges each for one answer over a named
 * pipe. TellMachine formats a command and hands it to SendToMachine, which checks the length
 * before it touches the pipe. Both share one handle with MachineServed, opened by whichever call
 * needs it first. Failures come back as text starting with "error".
 */
#include "host/win32/machine_link.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "machine/win32/control.h"

namespace mvxhost::win32 {
namespace {

std::string Hex(const uint8_t* bytes, size_t length) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

std::string Message(const Command& c) {
  switch (c.verb) {
    case Verb::Event:
      return "event " + std::to_string(c.event.corrErrCount) + ' ' + std::to_string(c.event.fanFailMask) + ' ' +
             std::to_string(c.event.tempCondition) + ' ' + std::to_string(c.event.ftpsCondition) + ' ' +
             std::to_string(c.event.critErrCount);
    case Verb::Log:
      return "log " + std::to_string(c.log) + ' ' + std::to_string(c.slot) + ' ' +
             Hex(c.entry.data(), c.entry.size()) + ' ' + (c.makeHead ? "1" : "0");
    case Verb::Ev:
      // Three cases stay distinct: no variable sends "-", an empty one "=", and the bytes 01 ff
      // send "01ff".
      if (!c.variable) return "ev " + c.name + " -";
      return "ev " + c.name + ' ' + (c.variable->empty() ? "=" : Hex(c.variable->data(), c.variable->size()));
    case Verb::Settle:
      return "settle";
    default:
      // An empty message marks a verb the machine does not take; TellMachine turns it into an
      // error.
      return "";
  }
}

// One connection for the host's whole run.
HANDLE Link() {
  // Initialized once, so a failed connection is kept too and is not tried again.
  static HANDLE pipe = [] {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 10 && h == INVALID_HANDLE_VALUE; ++attempt) {
      h = CreateFileA(machine::win32::kControlPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                      nullptr);
      // With no pipe there, the wait fails at once and the sleep paces the ten attempts, about
      // half a second in all.
      if (h == INVALID_HANDLE_VALUE && !WaitNamedPipeA(machine::win32::kControlPipe, 50)) Sleep(50);
    }
    if (h != INVALID_HANDLE_VALUE) {
      // The client end opens in byte mode, but TransactNamedPipe needs message mode.
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    }
    return h;
  }();
  return pipe;
}

}  // namespace

bool MachineServed() { return Link() != INVALID_HANDLE_VALUE; }

std::string TellMachine(const Command& command) {
  const std::string message = Message(command);
  if (message.empty()) return "error not a machine command";
  return SendToMachine(message);
}

std::string SendToMachine(const std::string& message) {
  // The machine reads a message in one read of its buffer and drops a client
  // whose message does not fit, which would end this link for the run.
  if (message.size() > machine::win32::kControlMessageMax)
    return "error the command is longer than the machine takes (" +
           std::to_string(machine::win32::kControlMessageMax) + " bytes)";
  const HANDLE pipe = Link();
  if (pipe == INVALID_HANDLE_VALUE) return "error no machine process to reach";
  char answer[machine::win32::kControlMessageMax];
  DWORD got = 0;
  if (!TransactNamedPipe(pipe, const_cast<char*>(message.data()), static_cast<DWORD>(message.size()), answer,
                         sizeof answer, &got, nullptr))
    return "error the machine process did not answer";
  // The answer has no terminator to rely on, so its length comes from got.
  return std::string(answer, got);
}

}  // namespace mvxhost::win32

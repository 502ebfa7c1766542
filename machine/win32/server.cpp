// mvxmachine.exe: the machine behind the real health driver. Reads a machine
// file (the built-in default without --machine), lays it into the system at
// power-on, prints "ready" once the driver's pipes are served, and answers
// every request the driver relays with the same machine the simulation runs.
// A wait request is answered on a thread of its own, so that it blocks only
// itself; every other request is answered in order as it comes.
//
//   mvxmachine [--machine FILE]
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hlthif/relay.h"
#include "hlthif/hlthioctl.h"
#include "machine/machine.h"
#include "machine/win32/caller_context.h"
#include "machine/win32/control.h"
#include "machine/win32/world.h"

namespace {

using Clock = std::chrono::steady_clock;

// The performance counter: one clock for every process of the system, so
// that a program timing the agent can set its own readings beside these.
int64_t Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

bool ReadAll(HANDLE pipe, void* bytes, DWORD length) {
  auto* at = static_cast<char*>(bytes);
  while (length != 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, at, length, &got, nullptr) || got == 0) return false;
    at += got;
    length -= got;
  }
  return true;
}

bool WriteAll(HANDLE pipe, const void* bytes, DWORD length) {
  DWORD written = 0;
  return length == 0 || (WriteFile(pipe, bytes, length, &written, nullptr) && written == length);
}

class Server {
 public:
  Server(std::shared_ptr<machine::Machine> m, HANDLE requests, HANDLE replies)
      : machine_(std::move(m)), requests_(requests), replies_(replies) {}

  // Answers requests until the driver's pipe closes.
  void Serve() {
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    for (;;) {
      relay::RequestHeader h;
      if (!ReadAll(requests_, &h, sizeof h)) return;
      if (h.inputLength > relay::kMaxBuffer || h.outputLength > relay::kMaxBuffer ||
          h.outputIncluded > h.outputLength)
        return;  // not the driver's message: the stream cannot be trusted further
      input.assign(h.inputLength, 0);
      output.assign(h.outputLength, 0);
      if (!ReadAll(requests_, input.data(), h.inputLength) ||
          !ReadAll(requests_, output.data(), h.outputIncluded))
        return;
      Touch();
      if (h.kind == relay::kCancel) {
        std::lock_guard lock(mutex_);
        if (waits_.count(h.id) != 0) machine_->CancelWait(h.id);
        continue;
      }
      if (h.kind != relay::kRequest) return;
      ++requestsRelayed_;
      if (h.code != mvx::HLTH_WAIT_EVENT) lastRequestArrivalTick_ = Ticks();
      if (h.code == mvx::HLTH_WAIT_EVENT && PendingWaits() >= relay::kMaxPending) {
        // Each wait holds a thread: no more than the driver keeps pending.
        Refuse(h.id, plat::kStatusInsufficientResources);
        continue;
      }
      if (h.code == mvx::HLTH_WAIT_EVENT) {
        passRunning_ = false;  // the poll thread is back in its wait
        {
          std::lock_guard lock(mutex_);
          waits_.insert(h.id);
          ++waitsArrived_;
          lastArrivalTick_ = Ticks();
        }
        waitArrived_.notify_all();
        std::thread(&Server::Answer, this, h, std::move(input), std::move(output)).detach();
        input = {};
        output = {};
      } else {
        Answer(h, std::move(input), std::move(output));
      }
    }
  }

  // Wait requests the machine has not answered yet.
  size_t PendingWaits() {
    std::lock_guard lock(mutex_);
    return waits_.size();
  }

  // Waits (at most kSettleLimitMs) until `count` wait requests have come
  // since the machine started; the answer to a "waited" message.
  std::string Waited(uint64_t count) {
    std::unique_lock lock(mutex_);
    if (!waitArrived_.wait_for(lock, std::chrono::milliseconds(machine::win32::kSettleLimitMs),
                               [&] { return waitsArrived_ >= count; }))
      return "error no such wait request came";
    return "ok " + std::to_string(waitsArrived_) + ' ' + std::to_string(lastArrivalTick_) + ' ' +
           std::to_string(lastAnsweredTick_) + ' ' + std::to_string(requestsRelayed_.load());
  }

  // The answer to a "last" message.
  std::string LastRequest() const {
    return "ok " + std::to_string(lastRequestArrivalTick_.load()) + ' ' + std::to_string(lastRequestAnswerTick_.load());
  }

  // A health event was handed over: the poll thread has a pass to run.
  void ExpectPass() {
    passRunning_ = true;
    Touch();
  }

  // True once no request has come for the quiet time and the poll thread is
  // back in its wait (or, after a pass that ends the thread, for longer).
  bool Settled() const {
    const auto quiet = Clock::now() - lastActivity_.load();
    return quiet >= std::chrono::milliseconds(machine::win32::kQuietMs) &&
           (!passRunning_ || quiet >= std::chrono::milliseconds(machine::win32::kLastPassQuietMs));
  }

 private:
  void Touch() { lastActivity_ = Clock::now(); }

  void Refuse(uint32_t id, plat::NtStatus status) {
    const relay::ReplyHeader reply{id, static_cast<uint32_t>(status), 0};
    std::lock_guard lock(mutex_);
    WriteAll(replies_, &reply, sizeof reply);
  }

  void Answer(relay::RequestHeader h, std::vector<uint8_t> input, std::vector<uint8_t> output) {
    uint32_t returned = 0;
    plat::NtStatus status;
    {
      const machine::win32::ScopedCaller caller(h.processId, h.id);
      const auto device = machine::win32::Device();
      status = device ? device->Control(h.code, input.empty() ? nullptr : input.data(), h.inputLength,
                                        output.empty() ? nullptr : output.data(), h.outputLength, &returned)
                      : plat::kStatusInvalidDeviceRequest;
    }
    if (returned > h.outputLength) returned = 0;
    const bool event = h.code == mvx::HLTH_WAIT_EVENT && plat::NtSuccess(status);
    if (event) passRunning_ = true;
    const relay::ReplyHeader reply{h.id, static_cast<uint32_t>(status), returned};
    std::lock_guard lock(mutex_);
    if (event) lastAnsweredTick_ = Ticks();
    if (h.code != mvx::HLTH_WAIT_EVENT) lastRequestAnswerTick_ = Ticks();
    waits_.erase(h.id);
    machine_->RequestEnded(h.id);
    // A failed write leaves the driver without replies; the request pipe's
    // end stops Serve.
    if (WriteAll(replies_, &reply, sizeof reply)) WriteAll(replies_, output.data(), returned);
    Touch();
  }

  std::shared_ptr<machine::Machine> machine_;
  HANDLE requests_;
  HANDLE replies_;
  std::mutex mutex_;                  // the reply pipe and the set of waits
  std::set<uint32_t> waits_;          // wait requests not yet answered
  std::condition_variable waitArrived_;
  uint64_t waitsArrived_ = 0;         // wait requests since the start, and the ticks at
  int64_t lastArrivalTick_ = 0;       // which the latest came and the latest was
  int64_t lastAnsweredTick_ = 0;      // answered with an event (under mutex_)
  std::atomic<uint64_t> requestsRelayed_{0};
  std::atomic<int64_t> lastRequestArrivalTick_{0};  // of the latest request that is not a wait
  std::atomic<int64_t> lastRequestAnswerTick_{0};
  std::atomic<Clock::time_point> lastActivity_{Clock::now()};
  std::atomic<bool> passRunning_{false};  // a wait was answered and no new one has come
};

bool ParseHex(const std::string& hex, std::vector<uint8_t>* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return false;
    bytes->push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// One control message; the answer to send back.
std::string Carry(const std::string& message, machine::Machine& m, Server& server) {
  std::istringstream in(message);
  std::string verb;
  in >> verb;
  if (verb == "event") {
    unsigned corr, fans, temp, ftps, crit;
    if (!(in >> corr >> fans >> temp >> ftps >> crit)) return "error bad event";
    server.ExpectPass();
    m.QueueHealthEvent({static_cast<uint16_t>(corr), static_cast<uint16_t>(fans), static_cast<uint16_t>(temp),
                        static_cast<uint16_t>(ftps), static_cast<uint16_t>(crit)});
    return "ok";
  }
  if (verb == "log") {
    unsigned log, slot, head;
    std::string hex;
    std::vector<uint8_t> bytes;
    if (!(in >> log >> slot >> hex >> head) || !ParseHex(hex, &bytes) || bytes.size() != mvx::kLogEntrySize)
      return "error bad log entry";
    uint8_t entry[mvx::kLogEntrySize];
    std::memcpy(entry, bytes.data(), sizeof entry);
    return m.SetLogEntry(log, slot, entry, head != 0) ? "ok" : "error slot outside the log";
  }
  if (verb == "ev") {
    std::string name, hex;
    if (!(in >> name >> hex)) return "error bad variable";
    if (hex == "-") {
      m.SetFirmwareVariable(name, std::nullopt);
      return "ok";
    }
    std::vector<uint8_t> bytes;
    if (hex == "=") hex.clear();  // the empty value
    if (!ParseHex(hex, &bytes)) return "error bad variable";
    m.SetFirmwareVariable(name, bytes);
    return "ok";
  }
  if (verb == "waits") return "ok " + std::to_string(server.PendingWaits());
  if (verb == "last") return server.LastRequest();
  if (verb == "waited") {
    uint64_t count = 0;
    if (!(in >> count)) return "error bad wait count";
    return server.Waited(count);
  }
  if (verb == "settle") {
    const auto limit = Clock::now() + std::chrono::milliseconds(machine::win32::kSettleLimitMs);
    while (!server.Settled()) {
      if (Clock::now() > limit) return "error the agent did not settle";
      Sleep(50);
    }
    return "ok";
  }
  return "error unknown command";
}

// The security the machine's pipes are made with: the system and the
// administrators may open them, no caller over the network.
class PipeSecurity {
 public:
  PipeSecurity() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    ok_ = AllocateAndInitializeSid(&nt, 1, SECURITY_NETWORK_RID, 0, 0, 0, 0, 0, 0, 0, &network_) &&
          AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system_) &&
          AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                   &administrators_);
    if (!ok_) return;
    const DWORD size = sizeof(ACL) + 3 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(network_) + GetLengthSid(system_) +
                       GetLengthSid(administrators_);
    acl_.assign(size, 0);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    ok_ = InitializeAcl(acl, size, ACL_REVISION) && AddAccessDeniedAce(acl, ACL_REVISION, GENERIC_ALL, network_) &&
          AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system_) &&
          AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, administrators_) &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  ~PipeSecurity() {
    for (PSID sid : {network_, system_, administrators_})
      if (sid != nullptr) FreeSid(sid);
  }
  PipeSecurity(const PipeSecurity&) = delete;
  PipeSecurity& operator=(const PipeSecurity&) = delete;

  SECURITY_ATTRIBUTES* get() { return ok_ ? &attributes_ : nullptr; }

 private:
  bool ok_ = false;
  PSID network_ = nullptr;
  PSID system_ = nullptr;
  PSID administrators_ = nullptr;
  std::vector<uint64_t> acl_;  // the ACL's bytes, aligned as an ACL needs
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// A pipe of the machine's, local only. The first instance of each name is
// the machine's own: when another process has made the name, the machine
// does not start.
HANDLE MakePipe(const char* name, DWORD access, DWORD mode, DWORD instances, DWORD bufferSize,
                SECURITY_ATTRIBUTES* security, bool first) {
  if (security == nullptr) return INVALID_HANDLE_VALUE;
  return CreateNamedPipeA(name, access | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                          mode | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, instances, bufferSize, bufferSize, 0,
                          security);
}

// One client of the control pipe, until it goes.
void ServeControlClient(UniqueHandle pipe, machine::Machine& m, Server& server) {
  char buffer[machine::win32::kControlMessageMax];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr)) break;
    const std::string answer = Carry(std::string(buffer, got), m, server);
    DWORD written = 0;
    if (!WriteFile(pipe.get(), answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr)) break;
  }
  DisconnectNamedPipe(pipe.get());
}

// Serves the control pipe: up to kControlClients clients at once, each on a
// thread of its own, so that a process holding one instance shuts no one
// out. `first` is the instance made before the machine reported ready.
void ServeControl(UniqueHandle first, machine::Machine& m, Server& server, SECURITY_ATTRIBUTES* security) {
  UniqueHandle next = std::move(first);
  for (;;) {
    if (next.get() == INVALID_HANDLE_VALUE)
      next.reset(MakePipe(machine::win32::kControlPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                          machine::win32::kControlClients, machine::win32::kControlMessageMax, security, false));
    if (next.get() == INVALID_HANDLE_VALUE) {
      Sleep(100);  // every instance is taken: one frees when its client goes
      continue;
    }
    if (!ConnectNamedPipe(next.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      next.reset(INVALID_HANDLE_VALUE);
      continue;
    }
    std::thread(ServeControlClient, std::move(next), std::ref(m), std::ref(server)).detach();
    next.reset(INVALID_HANDLE_VALUE);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--machine" && i + 1 < argc) {
      file = argv[++i];
    } else {
      std::cerr << "usage: mvxmachine [--machine FILE]\n";
      return 2;
    }
  }
  machine::LoadError error;
  const auto m = file.empty() ? machine::ParseMachine(machine::DefaultMachineText(), "default machine", &error)
                              : machine::LoadMachineFile(file, &error);
  if (!m) {
    std::cerr << "mvxmachine: " << error.Describe() << "\n";
    return 2;
  }
  // One instance of each relay pipe, for the driver alone.
  static PipeSecurity security;
  const UniqueHandle requests(
      MakePipe(relay::kRequestPipe, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 1, 1 << 16,
               security.get(), true));
  const UniqueHandle replies(
      MakePipe(relay::kReplyPipe, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 1, 1 << 16,
               security.get(), true));
  UniqueHandle control(MakePipe(machine::win32::kControlPipe, PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, machine::win32::kControlClients,
                                machine::win32::kControlMessageMax, security.get(), true));
  if (requests.get() == INVALID_HANDLE_VALUE || replies.get() == INVALID_HANDLE_VALUE ||
      control.get() == INVALID_HANDLE_VALUE) {
    std::cerr << "mvxmachine: cannot make the machine's pipes, or another process has made them (error "
              << GetLastError() << ")\n";
    return 2;
  }
  try {
    m->PowerOn();
  } catch (const std::exception& e) {
    std::cerr << "mvxmachine: " << e.what() << "\n";
    return 2;
  }
  std::cout << "ready" << std::endl;
  for (HANDLE pipe : {requests.get(), replies.get()}) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      std::cerr << "mvxmachine: the driver did not connect (error " << GetLastError() << ")\n";
      return 2;
    }
  }
  Server server(m, requests.get(), replies.get());
  std::thread(ServeControl, std::move(control), std::ref(*m), std::ref(server), security.get()).detach();
  server.Serve();
  return 0;
}

// A real SNMP setup for the end-to-end tests: snmpd on a free loopback port
// with its AgentX socket in a scratch directory, snmptrapd receiving its
// notifications, and mvxsnmp on the default machine, each started here and
// stopped by its process id. Clients are Net-SNMP's tools and its library.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace snmptest {

// One started process, stopped (TERM, then KILL after a grace) when it goes.
class Process {
 public:
  Process() = default;
  // Starts argv[0] with its output going to `out` (stdout and stderr).
  Process(const std::vector<std::string>& argv, const std::filesystem::path& out,
          const std::vector<std::string>& env = {});
  ~Process() { Stop(); }
  Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Process& operator=(Process&& other) noexcept {
    if (this != &other) {
      Stop();
      pid_ = other.pid_;
      other.pid_ = -1;
    }
    return *this;
  }
  bool Running();
  // The exit status, or -1 when it had to be killed.
  int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  pid_t pid() const { return pid_; }
  // The process was waited for elsewhere.
  void Forget() { pid_ = -1; }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end with a time limit; its output in *out.
int RunCommand(const std::vector<std::string>& argv, std::string* out,
               std::chrono::seconds limit = std::chrono::seconds(60));

struct Credentials {
  std::string user, authPass, privPass;
};

// One value of a walk: its type tag and its value as bytes or number.
struct Got {
  uint8_t type = 0;
  int64_t integer = 0;
  std::vector<uint8_t> octets;
  bool operator==(const Got&) const = default;
};
using Walk = std::map<std::vector<uint32_t>, Got>;

// A client session through Net-SNMP's library (one per thread).
class Client {
 public:
  // How long a request waits for its answer, and how often it is sent again.
  struct Patience {
    std::chrono::milliseconds timeout{3000};
    int retries = 3;
  };
  // v2c with the read-only community, or v3 authPriv with `who`.
  Client(uint16_t port, const std::string& community, Patience patience);
  Client(uint16_t port, const Credentials& who, Patience patience);
  Client(uint16_t port, const std::string& community) : Client(port, community, Patience{}) {}
  Client(uint16_t port, const Credentials& who) : Client(port, who, Patience{}) {}
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The whole subtree below `root`, by GETBULK (or GETNEXT). False on an
  // SNMP error or a time-out.
  bool WalkAll(const std::vector<uint32_t>& root, Walk* walk, bool bulk = true);
  // One GET: the error status, the value's type (SNMP_NOSUCHOBJECT, ...).
  int Get(const std::vector<uint32_t>& oid, Got* got);
  // One GETNEXT: the error status, the name and value that follow `oid`.
  int Next(const std::vector<uint32_t>& oid, std::vector<uint32_t>* name, Got* got);
  struct Var {
    std::vector<uint32_t> oid;
    uint8_t type;
    int64_t integer = 0;
    std::vector<uint8_t> octets;
  };
  // One SET of these variables; the error status (0 done), -1 no answer.
  int Set(const std::vector<Var>& vars, int* errorIndex = nullptr);

 private:
  void* session_ = nullptr;
};

class World {
 public:
  // Starts snmpd (`masterConf` added to its configuration), snmptrapd and
  // mvxsnmp (`extra` added to its arguments), and waits until the subtree
  // answers. `ok()` is false with `error()`.
  explicit World(const std::vector<std::string>& extra = {}, const std::string& masterConf = "");
  ~World();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  uint16_t port() const { return port_; }
  const Credentials& admin() const { return admin_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Writes one host command to mvxsnmp's control channel and waits for its
  // result line; the result line ("ok ...", "result N", "error: ...").
  std::string Control(const std::string& command);
  // Writes bytes to the control channel as they are; false when they could
  // not all be written.
  bool WriteControl(const std::string& bytes);
  // The store as the subagent's world has it now, as .reg text.
  std::string ExportStore();
  // What snmptrapd received so far.
  std::string Traps() const;
  std::string SubagentOutput() const;
  pid_t SubagentPid() const { return subagent_.pid(); }
  pid_t MasterPid() const { return snmpd_.pid(); }
  // Ends the master with SIGKILL, as a crash does.
  void KillMaster();
  // Starts the master again on the same port and socket; the time it first
  // answered a read of its own, or none when it did not start.
  std::optional<std::chrono::steady_clock::time_point> StartMaster();
  // Whether the subtree answers through the master now (one quick GET).
  bool SubtreeAnswers();
  // Stops mvxsnmp; its exit status.
  int StopSubagent() { return subagent_.Stop(); }

 private:
  std::filesystem::path dir_;
  uint16_t port_ = 0, trapPort_ = 0;
  Credentials admin_;
  Process snmpd_, trapd_, subagent_;
  uint32_t masterStarts_ = 0;
  int control_ = -1;
  uint32_t exports_ = 0;
  std::string error_;
};

// The module's root OID, enterprises.ARC.
std::vector<uint32_t> Root();
// The host's store of the default machine after `commands` (each run by
// mvxhost on the manual clock), as .reg text and as `show --json`.
std::string HostStore(const std::vector<std::string>& commands, std::string* json = nullptr);
// Whether snmpd, snmptrapd and the client tools are installed.
bool NetSnmpToolsPresent();

}  // namespace snmptest

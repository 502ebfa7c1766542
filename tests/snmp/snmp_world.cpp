/*
 * Sets up a complete SNMP environment on the loopback address for tests and talks to it as a
 * manager. A World writes its configuration into a temporary directory, then starts snmpd,
 * snmptrapd and the subagent as child processes, in that order, because the subagent needs the
 * master's socket. Client wraps a net-snmp session for reads, walks and SETs, while Control sends
 * commands through a named pipe and finds the answers in the subagent's output file. Child output
 * always goes to files that are read back in full, so most waiting here is polling against a
 * deadline. HostStore and RunCommand need no World: they run one program to its end and collect
 * what it wrote.
 */
#include "snmp_world.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "snmp/mib_model.h"

extern char** environ;

namespace snmptest {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that does not exist reads as an empty string, so callers may poll for output before the
// child has created it.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The socket
// is closed before returning, so the port is only known to have been free a moment ago. The result
// is 0 if either call fails.
uint16_t FreeUdpPort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// A secret of this run only: no password is built in anywhere.
std::string RandomSecret() {
  std::random_device rd;
  std::string out;
  // Twenty hex digits are well over the eight characters net-snmp requires of a USM passphrase,
  // and hold no quote or blank that would upset the quoted createUser line.
  for (int i = 0; i < 20; ++i) out += "0123456789abcdef"[rd() % 16];
  return out;
}

// Polls every 50 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts. The limit is checked only between calls: a slow ready() can overrun
// it.
bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

// The options have to be set before init_snmp, which is where the library reads its configuration
// and saved state. With them the machine's own snmp.conf has no influence on the sessions. Every
// Client constructor calls this, and call_once makes the repeats harmless.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    init_snmp("mvxsnmp-tests");
  });
}

void* OpenSession(netsnmp_session* s, uint16_t port, Client::Patience patience) {
  const std::string peer = "udp:127.0.0.1:" + std::to_string(port);
  s->peername = const_cast<char*>(peer.c_str());
  // net-snmp counts the timeout in microseconds, so 100 ms becomes 100000. It applies to each try:
  // with 0 retries a request is sent once and given up after that time.
  s->timeout = static_cast<long>(std::chrono::microseconds(patience.timeout).count());
  s->retries = patience.retries;
  return snmp_sess_open(s);  // copies what it keeps
}

// Copies the value out, since the variable dies with its response PDU. Types not handled here,
// among them the exceptions such as noSuchObject, leave only the type filled in, so callers must
// look at it before using a value.
Got FromVar(const netsnmp_variable_list* v) {
  Got g;
  g.type = v->type;
  if (v->type == ASN_INTEGER) g.integer = *v->val.integer;
  // These types are unsigned 32-bit but arrive in a signed long; the cast keeps 4294967295 from
  // being taken as -1.
  if (v->type == ASN_UNSIGNED || v->type == ASN_COUNTER || v->type == ASN_TIMETICKS)
    g.integer = static_cast<uint32_t>(*v->val.integer);
  if (v->type == ASN_OCTET_STR) g.octets.assign(v->val.string, v->val.string + v->val_len);
  return g;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const fs::path& out, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // `env` adds to the environment or replaces a variable of the same name.
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so that replacing "MIBS=" does not also drop a longer name that
    // merely begins with MIBS.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(env.begin(), env.end(), [&](const std::string& x) { return x.starts_with(name); }))
      envText.push_back(entry);
  }
  envText.insert(envText.end(), env.begin(), env.end());
  // Pointers are taken only once envText is complete: a later push_back could move the strings and
  // leave them dangling.
  std::vector<char*> envp;
  for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the action that opens descriptor 1. Duplicating it, rather than opening the file
  // twice, gives both streams one file offset, so neither overwrites the other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

// Also reaps: waitpid with WNOHANG gives 0 while the child lives and its pid once it has ended.
// The pid is then cleared, because the system may reuse it and a later Stop would signal a
// stranger.
bool Process::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Asks with SIGTERM, polls for the grace period, then kills. Returns the exit code only for a
// child that exited by itself in time; no child, death by a signal and the forced kill all give
// -1.
int Process::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

int RunCommand(const std::vector<std::string>& argv, std::string* out, std::chrono::seconds limit) {
  static std::atomic<int> n{0};
  // Process id and counter together keep the output files of parallel test processes and of
  // threads within one apart.
  const fs::path file = fs::temp_directory_path() /
                        ("mvxsnmp-cmd-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".out");
  Process p(argv, file);
  int status = -1;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (p.pid() > 0 && std::chrono::steady_clock::now() < end) {
    int s = 0;
    if (waitpid(p.pid(), &s, WNOHANG) == p.pid()) {
      status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
      // The child has been collected just above, so its pid must not be waited for or signalled
      // again.
      p.Forget();
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  *out = ReadAll(file);
  fs::remove(file);
  return status;
}

Client::Client(uint16_t port, const std::string& community, Patience patience) {
  InitLibrary();
  netsnmp_session s;
  snmp_sess_init(&s);
  s.version = SNMP_VERSION_2c;
  s.community = reinterpret_cast<u_char*>(const_cast<char*>(community.c_str()));
  s.community_len = community.size();
  session_ = OpenSession(&s, port, patience);
}

// An SNMPv3 session at authPriv level. The passphrases are turned into keys here, and each key
// length goes in as the size of the buffer and comes back as the length used.
Client::Client(uint16_t port, const Credentials& who, Patience patience) {
  InitLibrary();
  netsnmp_session s;
  snmp_sess_init(&s);
  s.version = SNMP_VERSION_3;
  s.securityName = const_cast<char*>(who.user.c_str());
  s.securityNameLen = who.user.size();
  s.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
  s.securityAuthProto = const_cast<oid*>(usmHMACSHA1AuthProtocol);
  s.securityAuthProtoLen = OID_LENGTH(usmHMACSHA1AuthProtocol);
  s.securityAuthKeyLen = USM_AUTH_KU_LEN;
  generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen),
              reinterpret_cast<const u_char*>(who.authPass.c_str()), who.authPass.size(), s.securityAuthKey,
              &s.securityAuthKeyLen);
  s.securityPrivProto = const_cast<oid*>(usmAESPrivProtocol);
  s.securityPrivProtoLen = OID_LENGTH(usmAESPrivProtocol);
  s.securityPrivKeyLen = USM_PRIV_KU_LEN;
  // The privacy key is derived with the authentication hash too, as USM prescribes; AES only uses
  // the result.
  generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen),
              reinterpret_cast<const u_char*>(who.privPass.c_str()), who.privPass.size(), s.securityPrivKey,
              &s.securityPrivKeyLen);
  session_ = OpenSession(&s, port, patience);
}

Client::~Client() {
  if (session_ != nullptr) snmp_sess_close(session_);
}

// Each request starts from the last name received, until a name falls outside root, the MIB view
// ends or a response is empty. On a failed request it returns false, and what was gathered so far
// stays in walk.
bool Client::WalkAll(const std::vector<uint32_t>& root, Walk* walk, bool bulk) {
  walk->clear();
  if (session_ == nullptr) return false;
  std::vector<oid> cur(root.begin(), root.end());
  for (;;) {
    netsnmp_pdu* pdu = snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT);
    if (bulk) {
      pdu->non_repeaters = 0;
      // One GETBULK may run past the end of the subtree; the surplus is dropped by the prefix test
      // below.
      pdu->max_repetitions = 40;
    }
    snmp_add_null_var(pdu, cur.data(), cur.size());
    netsnmp_pdu* resp = nullptr;
    const int status = snmp_sess_synch_response(session_, pdu, &resp);
    if (status != STAT_SUCCESS || resp == nullptr || resp->errstat != SNMP_ERR_NOERROR) {
      if (resp != nullptr) snmp_free_pdu(resp);
      return false;
    }
    bool done = resp->variables == nullptr;
    for (netsnmp_variable_list* v = resp->variables; v != nullptr && !done; v = v->next_variable) {
      // The length is compared before the prefix, since std::equal would otherwise read beyond a
      // name shorter than root.
      const std::vector<uint32_t> name(v->name, v->name + v->name_length);
      if (v->type == SNMP_ENDOFMIBVIEW || name.size() < root.size() ||
          !std::equal(root.begin(), root.end(), name.begin())) {
        done = true;
        break;
      }
      (*walk)[name] = FromVar(v);
      cur.assign(v->name, v->name + v->name_length);
    }
    snmp_free_pdu(resp);
    if (done) return true;
  }
}

// Returns -1 when no response came, otherwise the error status, 0 being noError. Under v2c and v3
// a missing object is no error: it gives 0 with an exception as got->type. The library disposes of
// the request PDU; the response is the caller's to free.
int Client::Get(const std::vector<uint32_t>& o, Got* got) {
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  const std::vector<oid> name(o.begin(), o.end());
  snmp_add_null_var(pdu, name.data(), name.size());
  netsnmp_pdu* resp = nullptr;
  if (snmp_sess_synch_response(session_, pdu, &resp) != STAT_SUCCESS || resp == nullptr) return -1;
  const int err = static_cast<int>(resp->errstat);
  if (resp->variables != nullptr) *got = FromVar(resp->variables);
  snmp_free_pdu(resp);
  return err;
}

// Hands back whatever follows, even outside the subtree. At the end of the view the status is
// still 0 and the type is SNMP_ENDOFMIBVIEW.
int Client::Next(const std::vector<uint32_t>& o, std::vector<uint32_t>* name, Got* got) {
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
  const std::vector<oid> request(o.begin(), o.end());
  snmp_add_null_var(pdu, request.data(), request.size());
  netsnmp_pdu* resp = nullptr;
  if (snmp_sess_synch_response(session_, pdu, &resp) != STAT_SUCCESS || resp == nullptr) return -1;
  const int err = static_cast<int>(resp->errstat);
  if (resp->variables != nullptr) {
    name->assign(resp->variables->name, resp->variables->name + resp->variables->name_length);
    *got = FromVar(resp->variables);
  }
  snmp_free_pdu(resp);
  return err;
}

// All variables travel in one PDU, so the agent accepts or refuses them together. errorIndex
// counts from 1 and names the variable refused; it is not written when no response comes.
int Client::Set(const std::vector<Var>& vars, int* errorIndex) {
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  for (const Var& v : vars) {
    const std::vector<oid> name(v.oid.begin(), v.oid.end());
    const long number = static_cast<long>(v.integer);
    switch (v.type) {
      case ASN_OCTET_STR:
      case ASN_IPADDRESS:
      case ASN_OPAQUE:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), v.type, v.octets.data(), v.octets.size());
        break;
      case ASN_NULL:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), v.type, nullptr, 0);
        break;
      case ASN_OBJECT_ID:
        // The variable's own name serves as the value, which is enough to send a well-formed OID.
        // The length is in bytes, not in sub-identifiers.
        snmp_pdu_add_variable(pdu, name.data(), name.size(), v.type, reinterpret_cast<const u_char*>(name.data()),
                              name.size() * sizeof(oid));
        break;
      default:  // INTEGER, Unsigned32, Counter32, TimeTicks
        snmp_pdu_add_variable(pdu, name.data(), name.size(), v.type, &number, sizeof number);
        break;
    }
  }
  netsnmp_pdu* resp = nullptr;
  if (snmp_sess_synch_response(session_, pdu, &resp) != STAT_SUCCESS || resp == nullptr) return -1;
  const int err = static_cast<int>(resp->errstat);
  if (errorIndex != nullptr) *errorIndex = static_cast<int>(resp->errindex);
  snmp_free_pdu(resp);
  return err;
}

World::World(const std::vector<std::string>& extra, const std::string& masterConf) {
  static std::atomic<int> n{0};
  dir_ = fs::temp_directory_path() / ("mvxsnmp-test-" + std::to_string(getpid()) + "-" + std::to_string(n++));
  // A directory of the same name can only be left from an earlier process with the same pid; its
  // old logs would otherwise be read as this run's.
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "persist");
  fs::create_directories(dir_ / "trapd");
  admin_ = {"mvxadmin", RandomSecret(), RandomSecret()};
  // Gives the root in absolute dotted form, {1, 3, 6} becoming ".1.3.6", for the access rule in
  // snmpd.conf.
  const std::string root = "." + [] {
    std::string s;
    for (uint32_t x : Root()) s += (s.empty() ? "" : ".") + std::to_string(x);
    return s;
  }();
  WriteAll(dir_ / "snmptrapd.conf", "authCommunity log public\n");
  // A port found free may be taken before snmpd binds it: a few tries.
  bool up = false;
  for (int attempt = 0; attempt < 3 && !up; ++attempt) {
    port_ = FreeUdpPort();
    trapPort_ = FreeUdpPort();
    // The community set here may only read; writing takes the admin user at authPriv level and is
    // confined to the root subtree. masterConf comes last, so a test can add directives of its
    // own.
    WriteAll(dir_ / "snmpd.conf",
             "master agentx\n"
             "agentXSocket " + (dir_ / "agentx.sock").string() + "\n"
             "agentXPerms 0600 0700\n"
             "agentaddress udp:127.0.0.1:" + std::to_string(port_) + "\n"
             "rocommunity public 127.0.0.1\n"
             "createUser " + admin_.user + " SHA \"" + admin_.authPass + "\" AES \"" + admin_.privPass + "\"\n"
             "rwuser -s usm " + admin_.user + " priv " + root + "\n"
             "trap2sink 127.0.0.1:" + std::to_string(trapPort_) + " public\n" + masterConf);
    up = StartMaster().has_value();
    if (!up) snmpd_.Stop();
  }
  if (!up) {
    // StartMaster has already counted the failed start: if its log was snmpd-2.out, the counter
    // now stands at 3.
    error_ = "snmpd did not start: " + ReadAll(dir_ / ("snmpd-" + std::to_string(masterStarts_ - 1) + ".out"));
    return;
  }
  trapd_ = Process({"snmptrapd", "-f", "-Lo", "-C", "-c", (dir_ / "snmptrapd.conf").string(), "-On", "-F",
                    "TRAP %v\n", "udp:127.0.0.1:" + std::to_string(trapPort_)},
                   dir_ / "traps.out", {"MIBS=", "SNMP_PERSISTENT_DIR=" + (dir_ / "trapd").string()});
  mkfifo((dir_ / "control").c_str(), 0600);
  // On Linux, opening a FIFO for both reading and writing does not wait for the other end. It also
  // keeps a writer present, so the subagent sees no end of file between commands. O_CLOEXEC keeps
  // the descriptor out of the children.
  control_ = open((dir_ / "control").c_str(), O_RDWR | O_CLOEXEC);
  std::vector<std::string> args = {MVXSNMP_EXE, "--agentx", (dir_ / "agentx.sock").string(), "--control",
                                   (dir_ / "control").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  // Under LeakSanitizer, the library's own block lost with each master that
  // dies is no leak of the subagent's; a full stack of each allocation lets
  // the suppression name the library's function that makes it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Process replaces a variable of the same name, so the caller's ASAN_OPTIONS are spliced in by
  // hand; the added option stands last and therefore wins.
  subagent_ = Process(args, dir_ / "mvxsnmp.out",
                      {"LSAN_OPTIONS=suppressions=" MVX_NETSNMP_LEAKS,
                       std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":fast_unwind_on_malloc=0"});
  Client probe(port_, "public");
  std::vector<uint32_t> first = Root();
  first.insert(first.end(), {1, 1, 1, 0});
  Got got;
  // The type is checked as well as the status, because snmpd itself answers with status 0 and an
  // exception while no subagent has registered the subtree.
  if (!WaitFor([&] { return probe.Get(first, &got) == 0 && got.type == ASN_OCTET_STR; }, 20s))
    error_ = "the subtree never answered: " + SubagentOutput();
}

World::~World() {
  // The subagent ends first, while its master is still running.
  subagent_.Stop();
  trapd_.Stop();
  snmpd_.Stop();
  if (control_ >= 0) close(control_);
  std::error_code ec;
  // When ok() is false the directory stays, with the configuration and logs needed to see what
  // went wrong.
  if (ok()) fs::remove_all(dir_, ec);
}

// Can be called again after KillMaster: port, configuration and persistent directory stay the
// same, while each start gets its own log. Returns the time at which the master was seen to
// answer, or nothing if it exited or stayed silent for 20 s.
std::optional<std::chrono::steady_clock::time_point> World::StartMaster() {
  const std::vector<std::string> env = {"MIBS=", "SNMP_PERSISTENT_DIR=" + (dir_ / "persist").string()};
  snmpd_ = Process({"snmpd", "-f", "-Lo", "-C", "-c", (dir_ / "snmpd.conf").string()},
                   dir_ / ("snmpd-" + std::to_string(masterStarts_++) + ".out"), env);
  // Up when it answers a read of its own (sysUpTime.0); its socket file may
  // be the one a killed master left.
  Client probe(port_, "public", {100ms, 0});
  Got got;
  const std::vector<uint32_t> sysUpTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  // A dead master ends the wait at once instead of using up the limit, so Running is asked again
  // afterwards to tell the two outcomes apart.
  if (!WaitFor([&] { return !snmpd_.Running() || (probe.Get(sysUpTime, &got) == 0 && got.type == ASN_TIMETICKS); },
               20s) ||
      !snmpd_.Running())
    return std::nullopt;
  return std::chrono::steady_clock::now();
}

// SIGKILL leaves the master no chance to close sessions or remove its socket file. The wait
// ensures it is really gone, and its port released, before returning.
void World::KillMaster() {
  if (snmpd_.pid() <= 0) return;
  kill(snmpd_.pid(), SIGKILL);
  int status = 0;
  waitpid(snmpd_.pid(), &status, 0);
  snmpd_.Forget();
}

// Asks once with a short timeout and no retry, so that it reports the state of the moment and a
// test can poll it.
bool World::SubtreeAnswers() {
  Client probe(port_, "public", {200ms, 0});
  std::vector<uint32_t> first = Root();
  first.insert(first.end(), {1, 1, 1, 0});
  Got got;
  return probe.Get(first, &got) == 0 && got.type == ASN_OCTET_STR;
}

// Returns the first line after the command's echo that starts with "ok", "result " or "error", or
// an empty string if none shows up within 30 s.
std::string World::Control(const std::string& command) {
  // Taken before the write, so the echo of an earlier identical command is not mistaken for this
  // one.
  const size_t from = SubagentOutput().size();
  const std::string line = command + "\n";
  if (write(control_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "error: write";
  std::string result;
  WaitFor(
      [&] {
        const std::string out = SubagentOutput();
        const size_t echo = out.find("> " + command + "\n", from);
        if (echo == std::string::npos) return false;
        std::istringstream lines(out.substr(echo));
        std::string l;
        std::getline(lines, l);
        while (std::getline(lines, l))
          if (l.starts_with("ok") || l.starts_with("result ") || l.starts_with("error")) {
            result = l;
            // getline also yields a last line still being written. It is accepted only once its
            // newline is there; otherwise the next poll reads the file again.
            return !lines.eof() || out.back() == '\n';
          }
        return false;
      },
      30s);
  return result;
}

// Sends the bytes as they are, adding no newline and awaiting no answer. The loop handles partial
// writes, and a full pipe blocks until the subagent reads.
bool World::WriteControl(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(control_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string World::ExportStore() {
  const fs::path file = dir_ / ("store-" + std::to_string(exports_++) + ".reg");
  // Waiting for "ok" before reading keeps a half-written export from being returned.
  if (!Control("export-store " + file.string()).starts_with("ok")) return "";
  return ReadAll(file);
}

std::string World::Traps() const { return ReadAll(dir_ / "traps.out"); }
std::string World::SubagentOutput() const { return ReadAll(dir_ / "mvxsnmp.out"); }

std::vector<uint32_t> Root() { return mvxsnmp::TheMib().root; }

std::string HostStore(const std::vector<std::string>& commands, std::string* json) {
  static std::atomic<int> n{0};
  const fs::path base = fs::temp_directory_path() / ("mvxsnmp-host-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(n++));
  std::string script;
  for (const std::string& c : commands) script += c + "\n";
  // The export follows the caller's commands so that it shows their effect, and the JSON dump
  // comes last so that the final '}' of the output belongs to it.
  script += "export-store " + base.string() + ".reg\n";
  if (json != nullptr) script += "show --json\n";
  WriteAll(base.string() + ".mvx", script);
  std::string out;
  RunCommand({MVXHOST_EXE, "--script", base.string() + ".mvx"}, &out);
  if (json != nullptr) {
    // The JSON is cut from the first '{' after the echoed command to the last '}' of the output,
    // so nested objects stay whole: an echo followed by {"a":{}} gives exactly {"a":{}}.
    const size_t at = out.find("> show --json\n");
    const size_t begin = out.find('{', at);
    const size_t end = out.rfind('}');
    *json = at == std::string::npos || end == std::string::npos ? "" : out.substr(begin, end + 1 - begin);
  }
  const std::string store = ReadAll(base.string() + ".reg");
  fs::remove(base.string() + ".reg");
  fs::remove(base.string() + ".mvx");
  return store;
}

bool NetSnmpToolsPresent() {
  std::string out;
  // The && chain makes the shell's exit status 0 only if all three tools are found on the PATH.
  return RunCommand({"sh", "-c", "command -v snmpd && command -v snmptrapd && command -v snmpwalk"}, &out) == 0;
}

}  // namespace snmptest

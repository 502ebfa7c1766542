#include "snmp/subagent.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "snmp/diagnostic.h"
#include "snmp/notification_queue.h"
#include "snmp/set_mapping.h"
#include "snmp/store_reader.h"

namespace mvxsnmp {
namespace {

constexpr char kAppName[] = "mvxsnmp";
// The master is pinged, and a lost one tried again, this often: a restarted
// master is served again within a second of its return.
constexpr int kPingIntervalS = 1;
// snmpTrapOID.0, the first variable of every notification.
constexpr oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

SubagentConfig gConfig;
// The master's session while it is connected (the library's own).
netsnmp_session* gMaster = nullptr;
std::optional<NotificationQueue> gQueue;
uint64_t gDroppedReported = 0;  // of gQueue's drops, those already logged
bool gLostOnce = false;         // the master went away at least once

// Sub-identifiers are 32-bit. The library's AgentX decoding widens one of
// 2^31 or more with its sign; it is taken back to its 32 bits. One past 32
// bits otherwise stands for "after every OID with this prefix": it is never
// equal to one of ours, and any OID of ours below the same prefix comes
// before it.
Oid ToOid(const oid* name, size_t length) {
  constexpr oid kSignWidened = ~static_cast<oid>(0) << 31;
  Oid out;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] <= UINT32_MAX) {
      out.push_back(static_cast<uint32_t>(name[i]));
    } else if ((name[i] & kSignWidened) == kSignWidened) {
      out.push_back(static_cast<uint32_t>(name[i] & UINT32_MAX));
    } else {
      out.insert(out.end(), 16, UINT32_MAX);
      break;
    }
  }
  return out;
}

Oid ToOid(const netsnmp_variable_list* vb) { return ToOid(vb->name, vb->name_length); }

std::vector<oid> ToNetSnmp(const Oid& o) { return std::vector<oid>(o.begin(), o.end()); }

void SetVarbind(netsnmp_variable_list* vb, const Value& v) {
  switch (v.column->syntax) {
    case Syntax::Enum:
    case Syntax::Signed:
      snmp_set_var_typed_integer(vb, ASN_INTEGER, static_cast<long>(v.integer));
      break;
    case Syntax::Unsigned:
      snmp_set_var_typed_integer(vb, ASN_UNSIGNED, static_cast<long>(v.integer));
      break;
    case Syntax::Text:
    case Syntax::Octets:
      snmp_set_var_typed_value(vb, ASN_OCTET_STR, v.octets.data(), v.octets.size());
      break;
  }
}

SetVariable VariableOf(const netsnmp_variable_list* vb) {
  SetVariable v;
  v.tag = vb->type;
  if (vb->type == ASN_INTEGER && vb->val.integer != nullptr) v.integer = *vb->val.integer;
  if (vb->type == ASN_OCTET_STR && vb->val.string != nullptr)
    v.octets.assign(vb->val.string, vb->val.string + vb->val_len);
  return v;
}

void Answer(netsnmp_agent_request_info* info, netsnmp_request_info* request, SnmpError error) {
  if (error != SnmpError::NoError) netsnmp_set_request_error(info, request, static_cast<int>(error));
}

// Every varbind of one SET is checked first; only when all pass are they
// handed to the agent's thread, carried out in PDU order, stopping at the
// first the agent refuses. The answer waits for them at most the SET limit:
// a call still under way then is answered noError when it has passed every
// check by which the agent refuses it (the restart, whose command file runs)
// and genErr otherwise; the calls not begun are withdrawn, the first of them
// answered resourceUnavailable.
void CarryOut(StoreReader& reader, netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
  std::vector<netsnmp_request_info*> order;
  std::vector<const Column*> columns;
  std::vector<SetCall> calls;
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    const std::optional<Target> target = reader.Find(ToOid(r->requestvb));
    SetVariable variable = VariableOf(r->requestvb);
    if (const SnmpError error = CheckSet(target, variable); error != SnmpError::NoError) {
      Answer(info, r, error);
      return;
    }
    order.push_back(r);
    columns.push_back(target->column);
    calls.push_back({target->column->setType, target->instance, std::move(variable)});
  }
  if (calls.empty()) return;
  auto job = std::make_shared<SetJob>(calls);
  gConfig.submit(job);
  const SetProgress p = job->Await(std::chrono::steady_clock::now() + gConfig.setLimit, gConfig.accepted);
  size_t i = 0;
  for (; i < p.results.size(); ++i) {
    const SnmpError error = ResultError(p.results[i], *columns[i], calls[i].variable);
    if (error != SnmpError::NoError) {
      Answer(info, order[i], error);
      return;
    }
  }
  if (i == calls.size()) return;
  if (p.failed) {
    Answer(info, order[i], SnmpError::GenErr);
    return;
  }
  if (p.underWay) {
    Diagnose("SET type " + std::to_string(calls[i].type) + " still under way after " +
             std::to_string(gConfig.setLimit.count()) + " ms: answered " +
             (p.accepted ? "noError, its checks passed" : "genErr"));
    if (!p.accepted) {
      Answer(info, order[i], SnmpError::GenErr);
      return;
    }
    if (++i == calls.size()) return;
  }
  Diagnose("SET type " + std::to_string(calls[i].type) + " not begun within " +
           std::to_string(gConfig.setLimit.count()) + " ms, the agent busy: withdrawn, answered resourceUnavailable");
  Answer(info, order[i], SnmpError::ResourceUnavailable);
}

// The store's view, kept from request to request: a walk asks for one value
// a request, and the tables it reads stay while the store is unchanged.
StoreReader& Reader() {
  static StoreReader reader(TheMib());
  return reader;
}

int Handle(netsnmp_mib_handler*, netsnmp_handler_registration*, netsnmp_agent_request_info* info,
           netsnmp_request_info* requests) {
  StoreReader& reader = Reader();
  reader.BeginRequest();
  switch (info->mode) {
    case MODE_GET:
      for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        Miss miss = Miss::NoSuchObject;
        const std::optional<Value> v = reader.Get(ToOid(r->requestvb), &miss);
        if (v)
          SetVarbind(r->requestvb, *v);
        else
          netsnmp_set_request_error(info, r, miss == Miss::NoSuchObject ? SNMP_NOSUCHOBJECT : SNMP_NOSUCHINSTANCE);
      }
      break;
    case MODE_GETNEXT:
      for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        const std::optional<Value> v = reader.Next(ToOid(r->requestvb));
        // Nothing after it here: the variable stays unset and the agent goes
        // on past the subtree.
        if (!v) continue;
        const std::vector<oid> name = ToNetSnmp(v->oid);
        snmp_set_var_objid(r->requestvb, name.data(), name.size());
        SetVarbind(r->requestvb, *v);
      }
      break;
    case MODE_SET_RESERVE1:
      for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        Answer(info, r, CheckSet(reader.Find(ToOid(r->requestvb)), VariableOf(r->requestvb)));
      }
      break;
    case MODE_SET_RESERVE2:
      // The agent has no undo, so the SET is carried out while the master
      // still asks whether it can be: a refusal then comes back with its own
      // error rather than as a failed commit.
      CarryOut(reader, info, requests);
      break;
    default:  // ACTION, COMMIT, FREE, UNDO: nothing is left to do or undo
      break;
  }
  return SNMP_ERR_NOERROR;
}

void AddObject(netsnmp_variable_list** vars, const Column& c, int type, const void* value, size_t length) {
  Oid o = TheMib().root;
  o.insert(o.end(), {kEventsArc, c.number, 0});
  const std::vector<oid> name = ToNetSnmp(o);
  snmp_varlist_add_variable(vars, name.data(), name.size(), static_cast<u_char>(type),
                            static_cast<const u_char*>(value), length);
}

// The notification of the queue's front is handed to the master as an AgentX
// Notify PDU (RFC 2741), which the master answers once it has passed it to
// its trap sinks. Only then does it leave the queue: one lost with a master
// that died first is sent again to the next one. One is in flight at a time,
// so they go in order.
constexpr int kAgentxNotify = 12;

bool gInFlight = false;
uint64_t gInFlightNumber = 0;  // the queue's number of the one in flight
// Counts the master's comings and goings: an answer (or the library's report
// of none) that belongs to an earlier session is not taken for the present
// one's.
uintptr_t gSession = 0;

bool gRetryPending = false;  // a send failed: the next waits for the alarm

void RetryFlush(unsigned int, void*) {
  gRetryPending = false;
  SubagentFlush();
}

int OnNotifyAnswer(int operation, netsnmp_session*, int, netsnmp_pdu* answer, void* session) {
  if (reinterpret_cast<uintptr_t>(session) != gSession || !gInFlight) return 1;
  gInFlight = false;
  if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) return 1;  // no answer: sent again
  if (answer != nullptr && answer->errstat != 0)
    Diagnose("the master refused a notification (AgentX error " + std::to_string(answer->errstat) + "): dropped");
  // A full queue may have dropped it meanwhile: then the front is another.
  if (!gQueue->empty() && gQueue->frontNumber() == gInFlightNumber) gQueue->pop();
  return 1;
}

// Sends the queue's front; false when it could not be written to the
// master's session (gone before the library noticed).
bool SendFront() {
  const sim::LoggedEvent& event = gQueue->front();
  const Mib& mib = TheMib();
  netsnmp_pdu* pdu = snmp_pdu_create(kAgentxNotify);
  pdu->sessid = gMaster->sessid;
  pdu->flags |= UCD_MSG_FLAG_EXPECT_RESPONSE;
  Oid notification = mib.root;
  notification.insert(notification.end(), {kNotificationsArc, kEventNotificationArc});
  const std::vector<oid> name = ToNetSnmp(notification);
  snmp_varlist_add_variable(&pdu->variables, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID,
                            reinterpret_cast<const u_char*>(name.data()), name.size() * sizeof(oid));
  const long code = static_cast<long>(event.id);
  const long type = event.type;
  const long category = event.category;
  std::string text;
  for (const std::string& s : event.strings) text += (text.empty() ? "" : "\n") + s;
  text.resize(std::min<size_t>(text.size(), static_cast<size_t>(mib.eventObjects[3].high)));
  AddObject(&pdu->variables, mib.eventObjects[0], ASN_UNSIGNED, &code, sizeof code);
  AddObject(&pdu->variables, mib.eventObjects[1], ASN_INTEGER, &type, sizeof type);
  AddObject(&pdu->variables, mib.eventObjects[2], ASN_UNSIGNED, &category, sizeof category);
  AddObject(&pdu->variables, mib.eventObjects[3], ASN_OCTET_STR, text.data(), text.size());
  if (snmp_async_send(gMaster, pdu, OnNotifyAnswer, reinterpret_cast<void*>(gSession)) == 0) {
    snmp_free_pdu(pdu);
    return false;
  }
  gInFlight = true;
  gInFlightNumber = gQueue->frontNumber();
  return true;
}

void ReportDrops() {
  const uint64_t dropped = gQueue->dropped();
  if (dropped == gDroppedReported) return;
  Diagnose(std::to_string(dropped - gDroppedReported) + " notification(s) dropped, the oldest first: " +
           std::to_string(gConfig.queueLimit) + " kept while the master is away (" + std::to_string(dropped) +
           " in all)");
  gDroppedReported = dropped;
}

// The master's session comes and goes with the library's (re)connections.
int OnConnected(int, int, void* session, void*) {
  gMaster = static_cast<netsnmp_session*>(session);
  ++gSession;
  gInFlight = false;
  if (gLostOnce) Diagnose("the master is back; " + std::to_string(gQueue->size()) + " notification(s) to send");
  ReportDrops();
  return SNMPERR_SUCCESS;
}

int OnDisconnected(int, int, void*, void*) {
  if (gMaster != nullptr || !gLostOnce)
    Diagnose("the master is away; trying again every " + std::to_string(kPingIntervalS) +
             " s, notifications kept meanwhile (at most " + std::to_string(gConfig.queueLimit) + ")");
  gMaster = nullptr;
  ++gSession;
  gInFlight = false;
  gLostOnce = true;
  return SNMPERR_SUCCESS;
}

}  // namespace

bool SubagentStart(const SubagentConfig& config, std::string* error) {
  gConfig = config;
  gQueue.emplace(config.queueLimit);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  if (!config.socket.empty())
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, config.socket.c_str());
  // Everything comes from the command line: no configuration files are
  // read and no state is written back.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  // The library's timers (pings, reconnections) run from the serving loop,
  // which sleeps until the next one, never from SIGALRM on whatever thread.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
  // The subagent names its objects by number and needs no MIB modules; unless
  // asked for, none is loaded (the system's would only bring load warnings).
  setenv("MIBS", "", 0);
  snmp_enable_stderrlog();
  if (init_agent(kAppName) != 0) {
    *error = "cannot set up the Net-SNMP agent library";
    return false;
  }
  // Set after init_agent, which puts back the library's defaults (a ping
  // every 15 s, which is also how often a lost master is tried again). The
  // library's warning at each failed try gives way to one line when the
  // master goes and one when it is back.
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, kPingIntervalS);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_CONNECTION_WARNINGS, 1);
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, OnConnected, nullptr);
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, OnDisconnected, nullptr);
  const std::vector<oid> root = ToNetSnmp(TheMib().root);
  netsnmp_handler_registration* reg =
      netsnmp_create_handler_registration(kModuleName, Handle, root.data(), root.size(), HANDLER_CAN_RWRITE);
  if (reg == nullptr || netsnmp_register_handler(reg) != MIB_REGISTERED_OK) {
    *error = "cannot register the subtree of " + std::string(kModuleName);
    return false;
  }
  init_snmp(kAppName);
  if (gMaster == nullptr) OnDisconnected(0, 0, nullptr, nullptr);
  return true;
}

void SubagentNotify(const sim::LoggedEvent& event) {
  if (gQueue->Push(event) && gQueue->dropped() == gDroppedReported + 1)
    Diagnose(std::to_string(gConfig.queueLimit) + " notification(s) wait for the master: dropping the oldest from here on");
  SubagentFlush();
}

void SubagentFlush() {
  if (gMaster == nullptr || gInFlight || gQueue->empty() || gRetryPending) return;
  // A send that fails (a master gone before the library noticed, which it
  // does at its next read) is tried again a second later.
  if (!SendFront()) {
    gRetryPending = true;
    snmp_alarm_register(1, 0, RetryFlush, nullptr);
  }
}

bool SubagentSending() { return gMaster != nullptr && !gQueue->empty(); }

void SubagentStop() {
  ReportDrops();
  if (!gQueue->empty()) Diagnose(std::to_string(gQueue->size()) + " notification(s) never sent: no master");
  snmp_shutdown(kAppName);
  shutdown_agent();
  gMaster = nullptr;
}

}  // namespace mvxsnmp

#include "snmp/subagent.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "snmp/set_mapping.h"
#include "snmp/store_reader.h"

namespace mvxsnmp {
namespace {

constexpr char kAppName[] = "mvxsnmp";
constexpr int kPingIntervalS = 2;
// snmpTrapOID.0, the first variable of every notification.
constexpr oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

SetFunction gSet;

// A sub-identifier past 32 bits stands for "after every OID with this
// prefix": it is never equal to one of ours, and any OID of ours below the
// same prefix comes before it.
Oid ToOid(const oid* name, size_t length, bool* oversized) {
  Oid out;
  *oversized = false;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] > UINT32_MAX) {
      *oversized = true;
      out.insert(out.end(), 16, UINT32_MAX);
      break;
    }
    out.push_back(static_cast<uint32_t>(name[i]));
  }
  return out;
}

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
// carried out, in PDU order, stopping at the first the agent refuses.
void CarryOut(StoreReader& reader, netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    bool oversized = false;
    const Oid o = ToOid(r->requestvb->name, r->requestvb->name_length, &oversized);
    const std::optional<Target> target = reader.Find(o);
    const SetVariable variable = VariableOf(r->requestvb);
    SnmpError error = CheckSet(target, variable);
    if (error == SnmpError::NoError) {
      const mvx::SetInstance instance{static_cast<uint32_t>(target->instance.size()), target->instance.data()};
      const mvx::SetValue value = AgentValue(variable);
      uint32_t result = 0;
      error = gSet(target->column->setType, &instance, &value, &result)
                  ? ResultError(result, *target->column, variable)
                  : SnmpError::GenErr;
    }
    if (error != SnmpError::NoError) {
      Answer(info, r, error);
      return;
    }
  }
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
        bool oversized = false;
        const Oid o = ToOid(r->requestvb->name, r->requestvb->name_length, &oversized);
        Miss miss = Miss::NoSuchObject;
        const std::optional<Value> v = oversized ? std::nullopt : reader.Get(o, &miss);
        if (v)
          SetVarbind(r->requestvb, *v);
        else
          netsnmp_set_request_error(info, r, miss == Miss::NoSuchObject ? SNMP_NOSUCHOBJECT : SNMP_NOSUCHINSTANCE);
      }
      break;
    case MODE_GETNEXT:
      for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        bool oversized = false;
        const std::optional<Value> v = reader.Next(ToOid(r->requestvb->name, r->requestvb->name_length, &oversized));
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
        bool oversized = false;
        Answer(info, r, CheckSet(reader.Find(ToOid(r->requestvb->name, r->requestvb->name_length, &oversized)),
                                 VariableOf(r->requestvb)));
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

}  // namespace

bool SubagentStart(const std::string& socket, SetFunction set, std::string* error) {
  gSet = std::move(set);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  if (!socket.empty()) netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, socket.c_str());
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, kPingIntervalS);
  // Everything comes from the command line: no configuration files are
  // read and no state is written back.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  // The subagent names its objects by number and needs no MIB modules; unless
  // asked for, none is loaded (the system's would only bring load warnings).
  setenv("MIBS", "", 0);
  snmp_enable_stderrlog();
  if (init_agent(kAppName) != 0) {
    *error = "cannot set up the Net-SNMP agent library";
    return false;
  }
  const std::vector<oid> root = ToNetSnmp(TheMib().root);
  netsnmp_handler_registration* reg =
      netsnmp_create_handler_registration(kModuleName, Handle, root.data(), root.size(), HANDLER_CAN_RWRITE);
  if (reg == nullptr || netsnmp_register_handler(reg) != MIB_REGISTERED_OK) {
    *error = "cannot register the subtree of " + std::string(kModuleName);
    return false;
  }
  init_snmp(kAppName);
  return true;
}

void SubagentNotify(const sim::LoggedEvent& event) {
  const Mib& mib = TheMib();
  netsnmp_variable_list* vars = nullptr;
  Oid notification = mib.root;
  notification.insert(notification.end(), {kNotificationsArc, kEventNotificationArc});
  const std::vector<oid> name = ToNetSnmp(notification);
  snmp_varlist_add_variable(&vars, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID,
                            reinterpret_cast<const u_char*>(name.data()), name.size() * sizeof(oid));
  const long code = static_cast<long>(event.id);
  const long type = event.type;
  const long category = event.category;
  std::string text;
  for (const std::string& s : event.strings) text += (text.empty() ? "" : "\n") + s;
  text.resize(std::min<size_t>(text.size(), static_cast<size_t>(mib.eventObjects[3].high)));
  AddObject(&vars, mib.eventObjects[0], ASN_UNSIGNED, &code, sizeof code);
  AddObject(&vars, mib.eventObjects[1], ASN_INTEGER, &type, sizeof type);
  AddObject(&vars, mib.eventObjects[2], ASN_UNSIGNED, &category, sizeof category);
  AddObject(&vars, mib.eventObjects[3], ASN_OCTET_STR, text.data(), text.size());
  send_v2trap(vars);
  snmp_free_varbind(vars);
}

void SubagentStop() {
  snmp_shutdown(kAppName);
  shutdown_agent();
}

}  // namespace mvxsnmp

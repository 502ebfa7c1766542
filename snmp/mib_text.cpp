#include "snmp/mib_text.h"

#include <algorithm>
#include <sstream>

namespace mvxsnmp {
namespace {

constexpr char kRevision[] = "202612260000Z";
constexpr size_t kTextWidth = 72;

// A quoted clause, wrapped at word boundaries and indented under its keyword.
std::string Quoted(const std::string& text, const std::string& indent) {
  std::istringstream words(text);
  std::string out = "\"", line, word;
  while (words >> word) {
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > kTextWidth) {
      out += line + "\n" + indent;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line + "\"";
}

std::string TypeName(const std::string& entryName) {
  std::string t = entryName;
  t[0] = static_cast<char>(t[0] - 'a' + 'A');
  return t;
}

std::string Syntax(const Column& c) {
  switch (c.syntax) {
    case Syntax::Enum: {
      std::vector<EnumLabel> labels = c.labels;
      std::sort(labels.begin(), labels.end(), [](const EnumLabel& a, const EnumLabel& b) { return a.value < b.value; });
      std::string out = "INTEGER {";
      for (size_t i = 0; i < labels.size(); ++i)
        out += std::string(i == 0 ? " " : ", ") + labels[i].label + "(" + std::to_string(labels[i].value) + ")";
      return out + " }";
    }
    case Syntax::Signed:
      return "Integer32 (" + std::to_string(c.low) + ".." + std::to_string(c.high) + ")";
    case Syntax::Unsigned:
      if (c.high == 0xFFFFFFFF) return "Unsigned32";
      return "Unsigned32 (" + std::to_string(c.low) + ".." + std::to_string(c.high) + ")";
    case Syntax::Text:
      return "DisplayString (SIZE (0.." + std::to_string(c.high) + "))";
    case Syntax::Octets:
      if (c.low == c.high) return "OCTET STRING (SIZE (" + std::to_string(c.high) + "))";
      return "OCTET STRING (SIZE (" + std::to_string(c.low) + ".." + std::to_string(c.high) + "))";
  }
  return "";
}

std::string BaseSyntax(const Column& c) {
  switch (c.syntax) {
    case Syntax::Enum: return "INTEGER";
    case Syntax::Signed: return "Integer32";
    case Syntax::Unsigned: return "Unsigned32";
    case Syntax::Text: return "DisplayString";
    case Syntax::Octets: return "OCTET STRING";
  }
  return "";
}

const char* AccessText(Access a) {
  switch (a) {
    case Access::NotAccessible: return "not-accessible";
    case Access::ReadOnly: return "read-only";
    case Access::ReadWrite: return "read-write";
    case Access::ForNotify: return "accessible-for-notify";
  }
  return "";
}

void ObjectType(std::ostream& out, const Column& c, const std::string& parent) {
  out << c.name << " OBJECT-TYPE\n"
      << "    SYNTAX      " << Syntax(c) << "\n"
      << "    MAX-ACCESS  " << AccessText(c.access) << "\n"
      << "    STATUS      current\n"
      << "    DESCRIPTION " << Quoted(c.description, "                ") << "\n"
      << "    ::= { " << parent << " " << c.number << " }\n\n";
}

void ObjectList(std::ostream& out, const std::vector<std::string>& names) {
  out << "{ ";
  for (size_t i = 0; i < names.size(); ++i) out << (i == 0 ? "" : ",\n                  ") << names[i];
  out << " }";
}

void ObjectGroup(std::ostream& out, const std::string& name, const std::vector<std::string>& objects,
                 const std::string& text, uint32_t number) {
  out << name << " OBJECT-GROUP\n    OBJECTS     ";
  ObjectList(out, objects);
  out << "\n    STATUS      current\n    DESCRIPTION " << Quoted(text, "                ")
      << "\n    ::= { mvxGroups " << number << " }\n\n";
}

void WriteGroup(std::ostream& out, const Group& g) {
  if (!g.table) {
    out << g.name << " OBJECT IDENTIFIER ::= { mvxRecords " << g.number << " }\n\n";
    for (const Column& c : g.columns) ObjectType(out, c, g.name);
    return;
  }
  const std::string entry = g.name + "Entry";
  out << g.name << "Table OBJECT-TYPE\n"
      << "    SYNTAX      SEQUENCE OF " << TypeName(entry) << "\n"
      << "    MAX-ACCESS  not-accessible\n"
      << "    STATUS      current\n"
      << "    DESCRIPTION " << Quoted(g.description, "                ") << "\n"
      << "    ::= { mvxRecords " << g.number << " }\n\n";
  const Column& index = g.columns[g.indexColumn - 1];
  out << entry << " OBJECT-TYPE\n"
      << "    SYNTAX      " << TypeName(entry) << "\n"
      << "    MAX-ACCESS  not-accessible\n"
      << "    STATUS      current\n"
      << "    DESCRIPTION " << Quoted("One " + std::string(g.record->desc->name) + " record.", "                ")
      << "\n    INDEX       { " << index.name << " }\n"
      << "    ::= { " << g.name << "Table " << kEntryArc << " }\n\n";
  out << TypeName(entry) << " ::= SEQUENCE {\n";
  for (size_t i = 0; i < g.columns.size(); ++i)
    out << "    " << g.columns[i].name << " " << BaseSyntax(g.columns[i]) << (i + 1 < g.columns.size() ? "," : "")
        << "\n";
  out << "}\n\n";
  for (const Column& c : g.columns) ObjectType(out, c, entry);
}

std::vector<std::string> Readable(const Group& g) {
  std::vector<std::string> names;
  for (const Column& c : g.columns)
    if (c.access != Access::NotAccessible) names.push_back(c.name);
  return names;
}

}  // namespace

std::string MibText(const Mib& mib) {
  std::ostringstream out;
  out << "-- " << kModuleName << ": the health and inventory records of the mvxhlth agent's store.\n"
      << "-- Written by mvxsnmp-mib from the record descriptions and the key table;\n"
      << "-- do not edit: the build target snmp-mib writes it again.\n\n"
      << kModuleName << " DEFINITIONS ::= BEGIN\n\n"
      << "IMPORTS\n"
      << "    MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE,\n"
      << "    Integer32, Unsigned32, enterprises      FROM SNMPv2-SMI\n"
      << "    DisplayString                           FROM SNMPv2-TC\n"
      << "    MODULE-COMPLIANCE, OBJECT-GROUP,\n"
      << "    NOTIFICATION-GROUP                      FROM SNMPv2-CONF;\n\n";
  out << "mvxHealthMib MODULE-IDENTITY\n"
      << "    LAST-UPDATED \"" << kRevision << "\"\n"
      << "    ORGANIZATION \"mvxhlth\"\n"
      << "    CONTACT-INFO \"The mvxhlth project; see its README.\"\n"
      << "    DESCRIPTION "
      << Quoted("The records the mvxhlth agent keeps in its registry store, one group per record: scalars for "
                "a record stored once, a table for a record stored once per instance. Every value is read "
                "whole from the store, so a record being rewritten is seen old or new, never mixed. "
                "Writable objects carry a SET request to the agent. A SET of several variables is "
                "carried out in order and stops at the first one refused: the agent has no undo, so "
                "the variables before it stay written. The enterprise arc is a build setting; " +
                    std::to_string(EnterpriseArc()) + " is the number reserved for documentation examples.",
                "                 ")
      << "\n    REVISION     \"" << kRevision << "\"\n"
      << "    DESCRIPTION  \"The first version.\"\n"
      << "    ::= { enterprises " << EnterpriseArc() << " }\n\n";
  out << "mvxNotifications OBJECT IDENTIFIER ::= { mvxHealthMib " << kNotificationsArc << " }\n"
      << "mvxRecords       OBJECT IDENTIFIER ::= { mvxHealthMib " << kRecordsArc << " }\n"
      << "mvxEvents        OBJECT IDENTIFIER ::= { mvxHealthMib " << kEventsArc << " }\n"
      << "mvxRequests      OBJECT IDENTIFIER ::= { mvxHealthMib " << kRequestsArc << " }\n"
      << "mvxConformance   OBJECT IDENTIFIER ::= { mvxHealthMib " << kConformanceArc << " }\n"
      << "mvxGroups        OBJECT IDENTIFIER ::= { mvxConformance " << kGroupsArc << " }\n"
      << "mvxCompliances   OBJECT IDENTIFIER ::= { mvxConformance " << kCompliancesArc << " }\n\n";

  for (const Group& g : mib.groups) WriteGroup(out, g);

  for (const Column& c : mib.eventObjects) ObjectType(out, c, "mvxEvents");
  ObjectType(out, mib.restartRequest, "mvxRequests");

  std::vector<std::string> eventNames;
  for (const Column& c : mib.eventObjects) eventNames.push_back(c.name);
  out << "mvxEventNotification NOTIFICATION-TYPE\n    OBJECTS     ";
  ObjectList(out, eventNames);
  out << "\n    STATUS      current\n    DESCRIPTION "
      << Quoted("An event the agent reported: its code, type, category and insertion strings.", "                ")
      << "\n    ::= { mvxNotifications " << kEventNotificationArc << " }\n\n";

  std::vector<std::string> groupNames;
  for (const Group& g : mib.groups) {
    const std::string name = g.name + "Group";
    ObjectGroup(out, name, Readable(g), "The objects of the " + std::string(g.record->desc->name) + " record.",
                g.number);
    groupNames.push_back(name);
  }
  const uint32_t next = static_cast<uint32_t>(mib.groups.size()) + 1;
  ObjectGroup(out, "mvxRequestGroup", {mib.restartRequest.name}, "The requests that are no record field.", next);
  ObjectGroup(out, "mvxEventGroup", eventNames, "The objects the notifications carry.", next + 1);
  out << "mvxNotificationGroup NOTIFICATION-GROUP\n    NOTIFICATIONS { mvxEventNotification }\n"
      << "    STATUS      current\n    DESCRIPTION \"The agent's events.\"\n    ::= { mvxGroups " << next + 2
      << " }\n\n";
  groupNames.insert(groupNames.end(), {"mvxRequestGroup", "mvxEventGroup", "mvxNotificationGroup"});

  out << "mvxCompliance MODULE-COMPLIANCE\n    STATUS      current\n    DESCRIPTION "
      << Quoted("An agent that serves every record of the store.", "                ")
      << "\n    MODULE      -- this module\n    MANDATORY-GROUPS ";
  ObjectList(out, groupNames);
  out << "\n    ::= { mvxCompliances 1 }\n\nEND\n";
  return out.str();
}

}  // namespace mvxsnmp

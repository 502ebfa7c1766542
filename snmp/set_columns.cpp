/*
 * Holds the fixed tables that tie record fields to the agent's SET types and name the fields used
 * as row indexes, handed out as spans over static data that stay valid for the whole run.
 */
#include "snmp/set_columns.h"

#include "health/set_table.h"

namespace mvxsnmp {
namespace {

// A row is identified by record and field together, since a record such as Cpr has many writable
// fields, each with its own SET type.
constexpr WritableField kWritable[] = {
    {"SystemBoard", "formFactor", mvx::kSetFormFactor},
    {"CriticalErr", "condition", mvx::kSetCritCondition},
    {"CorrectedMem", "count", mvx::kSetCorrCondition},
    {"Cpr", "asrStatus", mvx::kSetAsrStatus},
    {"Cpr", "rstState", mvx::kSetResetState},
    {"Cpr", "bosState", mvx::kSetBootOs},
    {"Cpr", "resetCount", mvx::kSetResetCount},
    {"Cpr", "pgnState", mvx::kSetPager},
    {"Cpr", "pnmText", mvx::kSetPagerNumber},
    {"Cpr", "comPort", mvx::kSetComPort},
    {"Cpr", "msgDigits", mvx::kSetMessageDigits},
    {"Cpr", "disState", mvx::kSetDialIn},
    {"Cpr", "dosState", mvx::kSetDialOut},
    {"Cpr", "donText", mvx::kSetDialOutNumber},
    {"Cpr", "netState", mvx::kSetNetwork},
    {"Thermal", "thermalMode", mvx::kSetThermalMode},
    {"LastCriticalErr", "postBytes", mvx::kSetPostClear},
};

constexpr IndexField kIndexFields[] = {
    {"CriticalErr", "index"},
    {"CorrectedMem", "index"},
};

}  // namespace

std::span<const WritableField> WritableFields() { return kWritable; }
std::span<const IndexField> IndexFields() { return kIndexFields; }
uint32_t RestartSetType() { return mvx::kSetReboot; }

}  // namespace mvxsnmp

// The store commands every host carries out alike over the store reader:
// show and dump of a key and the keys below it (as text or JSON), and the
// export of the whole store as .reg text or JSON.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "host/script.h"

namespace mvxhost {

struct StoreReply {
  bool ok = true;
  std::string text;  // "3 keys, 10 values", or what is wrong
  nlohmann::ordered_json data = nlohmann::ordered_json::object();  // "keys", "values", and "store" for JSON
};

// show or dump: the key `command` names and every key below it, written to
// `out`, or (with `jsonDocs`, the host's --json) as "store" in the reply's
// data. A key that does not exist fails with what to type instead.
StoreReply RunShowOrDump(const Command& command, bool jsonDocs, std::ostream& out);

// The whole store as an export writes it: .reg text, or with `json` the
// document show --json gives.
std::string StoreExportText(bool json);

// The same into `file`.
bool WriteStoreExport(const std::string& file, bool json, std::string* error);

}  // namespace mvxhost

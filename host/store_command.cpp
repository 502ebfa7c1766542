/*
 * Resolves the key a show or dump names, renders it and reports how much was written; it also
 * produces the store export. A name that resolves to no key ends the command with a message and no
 * output. Otherwise the renderer returns counts, which become the reply's text and its data. The
 * export starts at the store root and needs no name to resolve.
 */
#include "host/store_command.h"

#include <algorithm>

#include "host/front_end.h"
#include "host/key_names.h"
#include "host/registry_reader.h"
#include "host/store_view.h"

namespace mvxhost {
namespace {

// A show argument as the user would type it again: below the store without
// its root.
std::string ShortKey(const std::string& path) {
  const std::string root = std::string(kStoreRoot);
  if (path == root) return "";
  // The backslash belongs to the test: without it a neighbour whose name merely begins with the
  // root's would be cut too. A path outside the store comes back whole.
  if (path.starts_with(root + "\\")) return path.substr(root.size() + 1);
  return path;
}

std::string ShowCommand(const std::string& verb, const std::string& path) {
  const std::string key = ShortKey(path);
  if (key.empty()) return verb;
  return verb + " " + (key.find(' ') != std::string::npos ? "\"" + key + "\"" : key);
}

// What is wrong with a key that does not exist, and what to type instead.
std::string MissingKeyMessage(const std::string& verb, const std::string& typed, const std::string& path) {
  const std::string head = "no key " + path;
  if (typed.find('/') != std::string::npos) {
    std::string fixed = typed;
    std::replace(fixed.begin(), fixed.end(), '/', '\\');
    return head + ": key paths are separated by backslashes (" + ShowCommand(verb, StoreKeyPath(fixed)) + ")";
  }
  const size_t cut = path.rfind('\\');
  // Show takes keys, so a path that ends in a value's name fails; if the part before the last
  // backslash is a key holding that value, the message points to that key.
  if (cut != std::string::npos && cut > 0) {
    const std::string parent = path.substr(0, cut);
    const std::string last = path.substr(cut + 1);
    if (reg::KeyExists(parent) && reg::Value(parent, last).has_value())
      return head + ": " + last + " is a value of that key's parent (" + ShowCommand(verb, parent) + " shows it)";
  }
  // The nearest key above that exists.
  std::string above = path;
  while (true) {
    const size_t at = above.rfind('\\');
    if (at == std::string::npos) break;
    above.resize(at);
    // For a path in the store the climb ends above the root, so that no key outside the store is
    // suggested; the root itself is still tried.
    if (above.size() < std::string(kStoreRoot).size() && path.starts_with(kStoreRoot)) break;
    if (reg::KeyExists(above)) return head + " (" + ShowCommand(verb, above) + " lists the keys there)";
  }
  if (path.starts_with(kStoreRoot)) return head + ": the store is empty (the agent writes it at start)";
  return head;
}

}  // namespace

StoreReply RunShowOrDump(const Command& c, bool jsonDocs, std::ostream& out) {
  // A key by its path, or by its last parts alone (`show Cpu`).
  std::string path, ambiguous;
  if (!ResolveStoreKey(c.name, &path, &ambiguous)) {
    // An ambiguous name brings its own message, which goes before the missing-key advice.
    return {false, !ambiguous.empty() ? ambiguous : MissingKeyMessage(c.verb == Verb::Dump ? "dump" : "show", c.name, path)};
  }
  StoreCounts n;
  StoreReply reply;
  if (jsonDocs) {
    nlohmann::ordered_json doc;
    n = StoreDocument(path, c.verb == Verb::Dump, &doc);
    reply.data["store"] = std::move(doc);
  } else {
    // With c.json the JSON text goes to the stream; jsonDocs above puts the document into the
    // reply instead.
    const StoreForm form = c.verb == Verb::Dump ? (c.json ? StoreForm::RawJson : StoreForm::Raw)
                                                : (c.json ? StoreForm::Json : StoreForm::Decoded);
    n = WriteStore(path, form, out);
  }
  reply.text = std::to_string(n.keys) + (n.keys == 1 ? " key, " : " keys, ") + std::to_string(n.values) +
               (n.values == 1 ? " value" : " values");
  reply.data["keys"] = n.keys;
  reply.data["values"] = n.values;
  return reply;
}

std::string StoreExportText(bool json) {
  const std::string root(kStoreRoot);
  if (!json) return reg::ExportText(root);
  nlohmann::ordered_json doc;
  StoreDocument(root, false, &doc);
  return JsonText(doc, 2) + "\n";
}

bool WriteStoreExport(const std::string& file, bool json, std::string* error) {
  return WriteTextFile(file, StoreExportText(json), error);
}

}  // namespace mvxhost

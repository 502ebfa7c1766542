#include "host/completion.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include <editline/readline.h>

#include "host/script.h"
#include "host/store_view.h"
#include "host/registry_reader.h"

namespace mvxhost {
namespace {

// Words break at blanks only: a key path's backslashes belong to the word.
char gWordBreaks[] = " \t";

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

void AddMatching(const std::vector<std::string>& candidates, std::string_view word, std::vector<std::string>* out) {
  for (const std::string& c : candidates)
    if (c.size() >= word.size() && reg::EqualsNoCase(std::string_view(c).substr(0, word.size()), word))
      out->push_back(c);
}

// Keys below the store: the subkeys of the part before the last backslash,
// each ending in a backslash when it has subkeys of its own.
std::vector<std::string> StoreKeys(std::string_view word) {
  const size_t cut = word.rfind('\\');
  const std::string parent = cut == std::string_view::npos ? "" : std::string(word.substr(0, cut));
  const std::string lead = cut == std::string_view::npos ? "" : parent + "\\";
  const std::string path = parent.empty() ? std::string(kStoreRoot) : StoreKeyPath(parent);
  std::vector<std::string> keys;
  for (const std::string& sub : reg::Subkeys(path)) {
    const bool below = !reg::Subkeys(path + "\\" + sub).empty();
    keys.push_back(lead + sub + (below ? "\\" : ""));
  }
  std::vector<std::string> out;
  AddMatching(keys, word, &out);
  return out;
}

char* Duplicate(const std::string& s) {
  char* copy = static_cast<char*>(std::malloc(s.size() + 1));
  if (copy != nullptr) std::memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

// File names for the export commands. A single match that is a directory
// ends in '/' with nothing after it, so that the next Tab goes on inside it;
// a file gets a blank.
char** FileMatches(const char* text) {
  char** list = rl_completion_matches(text, rl_filename_completion_function);
  rl_completion_append_character = ' ';
  // One match: the line editor's list holds it as the common part, alone or
  // again after it.
  if (list == nullptr || list[0] == nullptr || (list[1] != nullptr && list[2] != nullptr)) return list;
  std::string match = list[0];
  struct stat st {};
  if (::stat(match.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return list;
  rl_completion_append_character = '\0';
  if (match.ends_with('/')) return list;
  match += '/';
  for (size_t i = 0; i < 2 && list[i] != nullptr; ++i) {
    char* longer = Duplicate(match);
    if (longer == nullptr) return list;
    std::free(list[i]);
    list[i] = longer;
  }
  return list;
}

// The list the line editor asks for: the common prefix first, then every
// match, or null for none. The editor breaks words at backslashes too: the
// whole word is taken from the line, and the matches handed back without the
// part before `text`.
char** Complete(const char* text, int start, int) {
  rl_attempted_completion_over = 1;
  const std::string_view line(rl_line_buffer, static_cast<size_t>(start));
  const size_t blank = line.find_last_of(" \t");
  const size_t wordStart = blank == std::string_view::npos ? 0 : blank + 1;
  const std::string_view head = line.substr(wordStart);
  const std::vector<std::string> full =
      CompletionsFor(line.substr(0, wordStart), std::string(head) + text);
  if (full.size() == 1 && full[0].empty()) return FileMatches(text);
  std::vector<std::string> words;
  for (const std::string& w : full)
    if (w.size() >= head.size()) words.push_back(w.substr(head.size()));
  if (words.empty()) return nullptr;
  // A key that has keys below ends in a backslash: no blank after it.
  rl_completion_append_character = words.size() == 1 && words[0].ends_with('\\') ? '\0' : ' ';
  std::string common = words[0];
  for (const std::string& w : words) {
    size_t n = 0;
    while (n < common.size() && n < w.size() && common[n] == w[n]) ++n;
    common.resize(n);
  }
  char** list = static_cast<char**>(std::calloc(words.size() + 2, sizeof(char*)));
  if (list == nullptr) return nullptr;
  list[0] = Duplicate(common.size() >= std::strlen(text) ? common : text);
  for (size_t i = 0; i < words.size(); ++i) list[i + 1] = Duplicate(words[i]);
  return list;
}

}  // namespace

std::vector<std::string> CompletionsFor(std::string_view before, std::string_view word) {
  const std::vector<std::string> done = Words(before);
  std::vector<std::string> out;
  if (done.empty()) {
    AddMatching(CommandWords(), word, &out);
    return out;
  }
  const std::string& verb = done[0];
  if (verb == "show" || verb == "dump") {
    if (word.starts_with("-")) {
      AddMatching({"--json"}, word, &out);
      return out;
    }
    return StoreKeys(word);
  }
  if (verb == "expect") {
    if (done.size() == 1) {
      AddMatching({"result", "value", "event", "absent"}, word, &out);
      return out;
    }
    if ((done[1] == "value" || done[1] == "absent") && done.size() == 2) return StoreKeys(word);
    return out;
  }
  if (verb == "set" && done.size() == 1) {
    std::vector<std::string> names;
    for (const SetTypeLine& t : SetTypeLines()) names.push_back(t.name);
    AddMatching(names, word, &out);
    return out;
  }
  if (verb == "help" && done.size() == 1) {
    AddMatching({"set"}, word, &out);
    return out;
  }
  if (verb == "log" && done.size() == 1) {
    AddMatching({"critical", "corrected"}, word, &out);
    return out;
  }
  if (verb == "export-store" || verb == "export-events" || verb == "export-machine") {
    if (verb == "export-store" && word.starts_with("-")) {
      AddMatching({"--json"}, word, &out);
      return out;
    }
    return {""};
  }
  return out;
}

void InstallCompletion() {
  rl_readline_name = "mvxhost";
  rl_completer_word_break_characters = gWordBreaks;
  rl_attempted_completion_function = Complete;
}

}  // namespace mvxhost

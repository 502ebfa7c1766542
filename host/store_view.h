// The store as people read it: `show` decodes each value record by record
// with the field names of its layout and the words of coded values, `show
// --json` gives the same as one JSON document, `dump` gives the raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "health/records/layout.h"
#include "host/registry_reader.h"

namespace mvxhost {

using reg::kStoreRoot;

// The version of the JSON documents the host writes (show --json, the JSON
// store export, --json's documents, the one-shot commands' --json);
// docs/script.md describes each version.
inline constexpr int kJsonSchema = 2;

// A key argument of show and dump as a full path: a path starting with
// "HKEY_LOCAL_MACHINE\" stands as given, anything else is below the store.
std::string StoreKeyPath(const std::string& key);

struct StoreCounts {
  size_t keys = 0;
  size_t values = 0;
};

enum class StoreForm : uint8_t {
  Decoded,  // show
  Json,     // show --json
  Raw,      // dump
  RawJson,  // dump --json: every value as hex
};

// Writes the key at `path` and every key below it, depth first (subkeys
// sorted without regard to case, values in enumeration order). A key that
// does not exist writes nothing and counts no keys. The JSON form is one
// document: {"key": PATH, "keys": [{"path": ..., "values": [...]}, ...]}.
StoreCounts WriteStore(const std::string& path, StoreForm form, std::ostream& out);

// The key at `path` and every key below it as one JSON document (as WriteStore
// writes it, "keys" empty when the key does not exist); with `raw` every value
// as hex.
StoreCounts StoreDocument(const std::string& path, bool raw, nlohmann::ordered_json* doc);

// Bytes as text for JSON: each byte one ISO 8859-1 character, so that any
// bytes make a valid string.
std::string Latin1ToUtf8(const std::string& bytes);

// A JSON document as text; bytes that are not UTF-8 replaced, never thrown on.
std::string JsonText(const nlohmann::ordered_json& doc, int indent = -1);

// One value, decoded (or as hex when `raw` or when no layout fits it).
void WriteValue(const std::string& keyPath, const reg::StoredValue& value, bool raw, std::ostream& out);

// One value as JSON: {"name", "type", "size", then "record" and "fields",
// or "value", or "hex" (with a "note" when a known layout does not fit)}.
// "fields" is an object keyed by field name (AddFieldMembers). With `raw`,
// {"name", "type", "size", "hex"} alone.
nlohmann::ordered_json ValueJson(const std::string& keyPath, const reg::StoredValue& value, bool raw = false);

// An integer field's value, sign-extended for the signed kinds. `record`
// holds at least field.offset + field.size bytes.
int64_t FieldInteger(const mvx::records::FieldDesc& field, const uint8_t* record);

// One record field's value as text by its kind alone ("0x83", "2 (ok)",
// "\"MVX1501\""). `record` holds at least field.offset + field.size bytes.
std::string FieldText(const mvx::records::FieldDesc& field, const uint8_t* record);

// One field of a record of layout `desc`, as show prints it: with the word of
// its coded value ("4 (ASR enabled)"), or in hex with a note when the value
// is not one the field's closed list knows ("0x07 (not a known value)").
std::string FieldValueText(const mvx::records::RecordDesc& desc, const mvx::records::FieldDesc& field,
                           const uint8_t* record);

// The same field as JSON: {"name", "offset", "size", "text", "value", and
// "word" or "note" where they apply}: what expect matches a field against.
// The "fields" of show --json hold less (AddFieldMembers).
nlohmann::ordered_json FieldJson(const mvx::records::RecordDesc& desc, const mvx::records::FieldDesc& field,
                         const uint8_t* record);

// What a field adds to its record's "fields" object: its value by its name
// (a number; a text; the bytes as hex, also for dates), then beside it
// NAME_word (a coded number's word), NAME_time (a date in ISO 8601) or
// NAME_note (why the value is not what the field expects). Field names are
// camelCase, so no suffixed name is a field's own.
inline constexpr char kWordSuffix[] = "_word";
inline constexpr char kTimeSuffix[] = "_time";
inline constexpr char kNoteSuffix[] = "_note";
void AddFieldMembers(const mvx::records::RecordDesc& desc, const mvx::records::FieldDesc& field,
                     const uint8_t* record, nlohmann::ordered_json* fields);

// Lines of "OFFSET  HEX BYTES  |ASCII|", 16 bytes each, every line started
// with `indent`; lines repeating the one before (but the last) show as "*".
void WriteHexDump(const uint8_t* bytes, size_t size, const std::string& indent, std::ostream& out);

}  // namespace mvxhost

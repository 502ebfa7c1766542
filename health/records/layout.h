// One description per record layout, serving both the writer and the reader.
//
// A record is declared once as a field list:
//
//   #define MVX_MEMORY_FIELDS(X, R)
//     X(R, baseMemoryKB,  U32, 0, 4, "base memory in KB")
//     X(R, totalMemoryKB, U32, 4, 4, "total memory in KB")
//   MVX_RECORD(MemoryRecord, "Memory", 8, MVX_MEMORY_FIELDS)
//
// (each line of the list ending in a backslash), which gives the packed struct the agent fills (little-endian, byte-aligned),
// compile-time checks of its size and of every field's offset and width, and
// a field table (MemoryRecord_desc) from which the host decodes stored values.
//
// Kinds: U8 U16 U32 I8 I16 I32 (integers), HEX8 HEX16 HEX32 (integers shown in
// hex), COND (1 other, 2 ok, 3 degraded, 4 failed), SWITCH (2 off, 3 on),
// TEXT(n) (NUL-terminated, zero-padded), BYTES(n), STAMP (3-byte packed
// error-log time stamp), YMD7 (year high byte first, month, day, h, m, s).
//
// A field that holds codes ends its line with its words: CLOSED when the
// list names every value the field may hold, OPEN when it names only special
// values of a quantity, then {value, "word"} pairs:
//
//     X(R, cacheType, U8, 4, 1, "2 first level, 3 second level",
//       CLOSED, {2, "first level"}, {3, "second level"})
//
// The words are the one statement of what each code means: the agent's
// constants are looked up in them (Code, WordCode), the host shows them and
// the record reference lists them. A COND or SWITCH field without words of
// its own has the words of its kind.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

static_assert(std::endian::native == std::endian::little,
              "records are stored little-endian straight from memory");

namespace mvx::records {

enum class FieldKind : uint8_t {
  U8, U16, U32, I8, I16, I32, HEX8, HEX16, HEX32, COND, SWITCH, TEXT, BYTES, STAMP, YMD7
};

// A coded value of a field and what it means.
struct ValueWord {
  int64_t value;
  const char* word;
};

// The words of one field. A closed list names every value the field may
// hold, so any other value is a fault worth a note; an open list names only
// special values of a field that holds a quantity (0 "not given", -1
// "unknown"). No words: an empty list.
struct FieldWords {
  bool closed;
  std::span<const ValueWord> words;
};

constexpr FieldWords MakeWords() { return {false, {}}; }
template <size_t N>
constexpr FieldWords MakeWords(bool closed, const ValueWord (&words)[N]) {
  return {closed, words};
}

struct FieldDesc {
  const char* name;
  uint32_t offset;      // declared
  uint32_t size;        // declared
  uint32_t realOffset;  // of the struct member
  uint32_t realSize;
  FieldKind kind;
  const char* meaning;
  FieldWords words;  // its own; see WordsOf for those of its kind
};

struct RecordDesc {
  const char* name;
  uint32_t size;
  const FieldDesc* fields;
  uint32_t fieldCount;
};

// The integer kinds (the others are texts, bytes and dates); only they hold
// codes, and the signed ones are sign-extended.
constexpr bool IsInteger(FieldKind kind) {
  return kind != FieldKind::TEXT && kind != FieldKind::BYTES && kind != FieldKind::STAMP &&
         kind != FieldKind::YMD7;
}
constexpr bool IsSigned(FieldKind kind) {
  return kind == FieldKind::I8 || kind == FieldKind::I16 || kind == FieldKind::I32;
}

// Every field sits where it is declared, fields follow one another without
// gaps, and together they fill the record.
template <size_t N>
constexpr bool LayoutMatches(const FieldDesc (&fields)[N], uint32_t recordSize) {
  uint32_t next = 0;
  for (const FieldDesc& f : fields) {
    if (f.offset != f.realOffset || f.size != f.realSize || f.offset != next) return false;
    next = f.offset + f.size;
  }
  return next == recordSize;
}

// The field named `name` of `record`; null when it has none.
constexpr const FieldDesc* FindField(const RecordDesc& record, std::string_view name) {
  for (uint32_t i = 0; i < record.fieldCount; ++i)
    if (name == record.fields[i].name) return &record.fields[i];
  return nullptr;
}

// The words of the kinds, for COND and SWITCH fields without their own.
inline constexpr ValueWord kConditionWordList[] = {
    {1, "other"}, {2, "ok"}, {3, "degraded"}, {4, "failed"}};
inline constexpr ValueWord kSwitchWordList[] = {{2, "off"}, {3, "on"}};
inline constexpr FieldWords kConditionWords{true, kConditionWordList};
inline constexpr FieldWords kSwitchWords{true, kSwitchWordList};
inline constexpr FieldWords kNoWords{false, {}};

// The words of `field`: its own, else those of its kind, else none (an
// empty list).
constexpr const FieldWords& WordsOf(const FieldDesc& field) {
  if (!field.words.words.empty()) return field.words;
  if (field.kind == FieldKind::COND) return kConditionWords;
  if (field.kind == FieldKind::SWITCH) return kSwitchWords;
  return kNoWords;
}

// Only integer fields have words; every list holds each value once with a
// word for it, and only codes its field can hold in its size.
template <size_t N>
constexpr bool WordsAreSound(const FieldDesc (&fields)[N]) {
  for (const FieldDesc& f : fields) {
    const std::span<const ValueWord> words = f.words.words;
    if (!words.empty() && !IsInteger(f.kind)) return false;
    for (size_t i = 0; i < words.size(); ++i) {
      if (words[i].word == nullptr || words[i].word[0] == '\0') return false;
      if (f.size < 8 && (words[i].value >= (int64_t{1} << (8 * f.size)) ||
                         words[i].value < -(int64_t{1} << (8 * f.size - 1))))
        return false;
      for (size_t j = 0; j < i; ++j)
        if (words[j].value == words[i].value) return false;
    }
  }
  return true;
}

// Whether `meaning` restates one of `words`' codes the way a list of codes is
// written: a number (decimal, 0x hex, or negative after a blank) that is one
// of the codes, followed by a blank and a letter ("2 off", "0x83 empty") or
// by a comma ("2, 3 or 4"). A number that ends the text or stands before
// other text ("bit 0x02", "register 2") is not read as a code.
constexpr bool RestatesACode(std::string_view meaning, std::span<const ValueWord> words) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isWordChar = [&](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  for (size_t i = 0; i < meaning.size(); ++i) {
    if (!isDigit(meaning[i]) || (i > 0 && isWordChar(meaning[i - 1]))) continue;
    const bool negative = i > 0 && meaning[i - 1] == '-' && (i == 1 || meaning[i - 2] == ' ');
    int64_t value = 0;
    size_t end = i;
    if (meaning.substr(i, 2) == "0x" || meaning.substr(i, 2) == "0X") {
      for (end = i + 2; end < meaning.size(); ++end) {
        const char c = meaning[end];
        const int digit = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0 || value > (int64_t{1} << 40)) break;
        value = value * 16 + digit;
      }
    } else {
      for (; end < meaning.size() && isDigit(meaning[end]) && value < (int64_t{1} << 40); ++end)
        value = value * 10 + (meaning[end] - '0');
    }
    if (negative) value = -value;
    const bool listed = end < meaning.size() &&
                        (meaning[end] == ',' || (meaning[end] == ' ' && end + 1 < meaning.size() &&
                                                 ((meaning[end + 1] >= 'a' && meaning[end + 1] <= 'z') ||
                                                  (meaning[end + 1] >= 'A' && meaning[end + 1] <= 'Z'))));
    for (const ValueWord& w : words)
      if (listed && w.value == value) return true;
    i = end;
  }
  return false;
}

// A coded field's meaning says what the field is; what each code means is
// its words alone (the host shows them beside the meaning, the record
// reference and the MIB list them), so the meaning names none of the codes.
template <size_t N>
constexpr bool MeaningsStateNoCodes(const FieldDesc (&fields)[N]) {
  for (const FieldDesc& f : fields)
    if (RestatesACode(f.meaning, WordsOf(f).words)) return false;
  return true;
}

// The code that `word` names in `words`, as a `T`; for constant
// initializers, where a word that is not there, or a code that does not fit
// `T`, does not compile.
template <class T>
constexpr T WordCode(const FieldWords& words, std::string_view word) {
  for (const ValueWord& w : words.words) {
    if (word != w.word) continue;
    const T code = static_cast<T>(w.value);
    if (static_cast<int64_t>(code) != w.value) throw "the code does not fit the constant's type";
    return code;
  }
  throw "no such word";
}

// The code that `word` names in the words of field `field` of `record`: the
// agent's constants are declared this way, so that they follow the words.
template <class T>
constexpr T Code(const RecordDesc& record, std::string_view field, std::string_view word) {
  // By index rather than through FindField's pointer: a compile-time
  // comparison of that pointer with null is not a constant expression to
  // every compiler (GCC's undefined-behaviour checks make it a run-time one).
  for (uint32_t i = 0; i < record.fieldCount; ++i)
    if (field == record.fields[i].name) return WordCode<T>(WordsOf(record.fields[i]), word);
  throw "the record has no such field";
}

template <size_t N>
using Text = std::array<char, N>;
template <size_t N>
using Bytes = std::array<uint8_t, N>;

}  // namespace mvx::records

#define MVX_RECORD_TYPE_U8(n) uint8_t
#define MVX_RECORD_TYPE_U16(n) uint16_t
#define MVX_RECORD_TYPE_U32(n) uint32_t
#define MVX_RECORD_TYPE_I8(n) int8_t
#define MVX_RECORD_TYPE_I16(n) int16_t
#define MVX_RECORD_TYPE_I32(n) int32_t
#define MVX_RECORD_TYPE_HEX8(n) uint8_t
#define MVX_RECORD_TYPE_HEX16(n) uint16_t
#define MVX_RECORD_TYPE_HEX32(n) uint32_t
#define MVX_RECORD_TYPE_COND(n) uint8_t
#define MVX_RECORD_TYPE_SWITCH(n) uint8_t
#define MVX_RECORD_TYPE_TEXT(n) ::mvx::records::Text<n>
#define MVX_RECORD_TYPE_BYTES(n) ::mvx::records::Bytes<n>
#define MVX_RECORD_TYPE_STAMP(n) ::mvx::records::Bytes<3>
#define MVX_RECORD_TYPE_YMD7(n) ::mvx::records::Bytes<7>

#define MVX_WORDS_CLOSED true
#define MVX_WORDS_OPEN false
#define MVX_RECORD_WORD_PAIRS(closed, ...) __VA_ARGS__
#define MVX_RECORD_WORDS_ARGS(array, closed, ...) MVX_WORDS_##closed, array

#define MVX_RECORD_MEMBER(R, name, kind, offset, size, meaning, ...) MVX_RECORD_TYPE_##kind(size) name;
#define MVX_RECORD_WORDS(R, name, kind, offset, size, meaning, ...) \
  __VA_OPT__(inline constexpr ::mvx::records::ValueWord R##_##name##_words[] = {MVX_RECORD_WORD_PAIRS(__VA_ARGS__)};)
#define MVX_RECORD_FIELD(R, name, kind, offset, size, meaning, ...)                       \
  ::mvx::records::FieldDesc{#name,                                                          \
                            offset,                                                         \
                            size,                                                           \
                            static_cast<uint32_t>(offsetof(R, name)),                       \
                            static_cast<uint32_t>(sizeof(R::name)),                         \
                            ::mvx::records::FieldKind::kind,                                \
                            meaning,                                                        \
                            ::mvx::records::MakeWords(__VA_OPT__(                           \
                                MVX_RECORD_WORDS_ARGS(R##_##name##_words, __VA_ARGS__)))},

// Declares struct `Type` (packed, `size` bytes), its field table
// `Type##_fields` and its description `Type##_desc` named `label`.
#define MVX_RECORD(Type, label, recordSize, FIELDS)                                       \
  _Pragma("pack(push, 1)") struct Type {                                                   \
    FIELDS(MVX_RECORD_MEMBER, Type)                                                        \
  };                                                                                        \
  _Pragma("pack(pop)") static_assert(sizeof(Type) == (recordSize), #Type " size");          \
  FIELDS(MVX_RECORD_WORDS, Type)                                                            \
  inline constexpr ::mvx::records::FieldDesc Type##_fields[] = {FIELDS(MVX_RECORD_FIELD, Type)}; \
  static_assert(::mvx::records::LayoutMatches(Type##_fields, (recordSize)),                 \
                #Type " field offsets");                                                    \
  static_assert(::mvx::records::WordsAreSound(Type##_fields), #Type " field words");        \
  static_assert(::mvx::records::MeaningsStateNoCodes(Type##_fields),                        \
                #Type ": a coded field's meaning restates a code of its words");             \
  inline constexpr ::mvx::records::RecordDesc Type##_desc{                                  \
      label, (recordSize), Type##_fields,                                                   \
      static_cast<uint32_t>(sizeof(Type##_fields) / sizeof(Type##_fields[0]))}

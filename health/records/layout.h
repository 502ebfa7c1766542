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
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "records are stored little-endian straight from memory");

namespace mvx::records {

enum class FieldKind : uint8_t {
  U8, U16, U32, I8, I16, I32, HEX8, HEX16, HEX32, COND, SWITCH, TEXT, BYTES, STAMP, YMD7
};

struct FieldDesc {
  const char* name;
  uint32_t offset;      // declared
  uint32_t size;        // declared
  uint32_t realOffset;  // of the struct member
  uint32_t realSize;
  FieldKind kind;
  const char* meaning;
};

struct RecordDesc {
  const char* name;
  uint32_t size;
  const FieldDesc* fields;
  uint32_t fieldCount;
};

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

#define MVX_RECORD_MEMBER(R, name, kind, offset, size, meaning) MVX_RECORD_TYPE_##kind(size) name;
#define MVX_RECORD_FIELD(R, name, kind, offset, size, meaning)                            \
  ::mvx::records::FieldDesc{#name,                                                          \
                            offset,                                                         \
                            size,                                                           \
                            static_cast<uint32_t>(offsetof(R, name)),                       \
                            static_cast<uint32_t>(sizeof(R::name)),                         \
                            ::mvx::records::FieldKind::kind,                                \
                            meaning},

// Declares struct `Type` (packed, `size` bytes), its field table
// `Type##_fields` and its description `Type##_desc` named `label`.
#define MVX_RECORD(Type, label, recordSize, FIELDS)                                       \
  _Pragma("pack(push, 1)") struct Type {                                                   \
    FIELDS(MVX_RECORD_MEMBER, Type)                                                        \
  };                                                                                        \
  _Pragma("pack(pop)") static_assert(sizeof(Type) == (recordSize), #Type " size");          \
  inline constexpr ::mvx::records::FieldDesc Type##_fields[] = {FIELDS(MVX_RECORD_FIELD, Type)}; \
  static_assert(::mvx::records::LayoutMatches(Type##_fields, (recordSize)),                 \
                #Type " field offsets");                                                    \
  inline constexpr ::mvx::records::RecordDesc Type##_desc{                                  \
      label, (recordSize), Type##_fields,                                                   \
      static_cast<uint32_t>(sizeof(Type##_fields) / sizeof(Type##_fields[0]))}

// Record images built from the layout tables, and the agent's in-memory
// tables read and released as the inventory writer does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "health/records/layout.h"
#include "platform/heap.h"

namespace isatest {

// A record's expected bytes, set field by field through the layout table
// (declared offsets and widths), so that a record is checked against its
// declared layout rather than against the struct that fills it.
class RecordImage {
 public:
  explicit RecordImage(const mvx::records::RecordDesc& desc) : desc_(desc), bytes_(desc.size, 0) {}

  RecordImage& Set(const char* field, int64_t value) {
    if (const auto* f = Find(field)) {
      for (uint32_t i = 0; i < f->size; ++i)
        bytes_[f->offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
    return *this;
  }
  RecordImage& Text(const char* field, std::string_view text) {
    if (const auto* f = Find(field)) {
      EXPECT_LT(text.size(), f->size) << field;
      std::memcpy(bytes_.data() + f->offset, text.data(), std::min<size_t>(text.size(), f->size - 1));
    }
    return *this;
  }
  RecordImage& Bytes(const char* field, const std::vector<uint8_t>& data) {
    if (const auto* f = Find(field)) {
      EXPECT_LE(data.size(), f->size) << field;
      std::memcpy(bytes_.data() + f->offset, data.data(), std::min<size_t>(data.size(), f->size));
    }
    return *this;
  }

  // Compares `size` bytes at `record` with the image; names the first field
  // that differs.
  ::testing::AssertionResult Matches(const void* record) const {
    if (record == nullptr) return ::testing::AssertionFailure() << desc_.name << " record missing";
    const auto* actual = static_cast<const uint8_t*>(record);
    for (uint32_t i = 0; i < desc_.size; ++i) {
      if (actual[i] == bytes_[i]) continue;
      const char* name = "?";
      for (uint32_t k = 0; k < desc_.fieldCount; ++k)
        if (i >= desc_.fields[k].offset && i < desc_.fields[k].offset + desc_.fields[k].size)
          name = desc_.fields[k].name;
      return ::testing::AssertionFailure()
             << desc_.name << " byte " << i << " (" << name << ") is " << int(actual[i]) << ", expected "
             << int(bytes_[i]);
    }
    return ::testing::AssertionSuccess();
  }

 private:
  const mvx::records::FieldDesc* Find(const char* field) {
    for (uint32_t k = 0; k < desc_.fieldCount; ++k)
      if (std::strcmp(desc_.fields[k].name, field) == 0) return &desc_.fields[k];
    ADD_FAILURE() << desc_.name << " has no field " << field;
    return nullptr;
  }

  const mvx::records::RecordDesc& desc_;
  std::vector<uint8_t> bytes_;
};

// The records of a table up to its end mark, and a check that the end mark
// is in place within the table.
template <class Record, size_t Room>
std::vector<Record*> TableEntries(Record* (&table)[Room]) {
  std::vector<Record*> entries;
  size_t i = 0;
  for (; i < Room && table[i] != nullptr; ++i) entries.push_back(table[i]);
  EXPECT_LT(i, Room) << "table without its end mark";
  return entries;
}

// Releases a table's records, as the inventory writer does.
template <class Record, size_t Room>
void ReleaseTable(Record* (&table)[Room]) {
  for (Record*& r : table) {
    if (r != nullptr) plat::HeapRelease(r);
    r = nullptr;
  }
}

template <class Record>
void ReleaseRecord(Record*& record) {
  if (record != nullptr) plat::HeapRelease(record);
  record = nullptr;
}

}  // namespace isatest

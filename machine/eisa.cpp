/*
 * Builds the EISA configuration value as one byte vector, either taken raw from the machine file
 * or assembled from described slots. BuildEisaConfiguration lays the slots out by number;
 * BuildSlot makes a slot's information block and calls BuildFunction for the function entries that
 * follow it, with the slot's identifier and revision as defaults. Multi-byte numbers are stored
 * low byte first, apart from the compressed identifier, whose bytes run from high to low. The
 * header is filled in last, because it records the size of what follows.
 */
#include "machine/eisa.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace machine::detail {
namespace {

// The largest configuration value a machine file may give raw.
constexpr size_t kMaxRawConfiguration = 1u << 20;
// Slot numbers run from 0, so a configuration has at most 256 slot blocks.
constexpr uint32_t kMaxSlot = 255;

// Overwrites bytes already in the vector and does not grow it, so at + 1 must lie inside.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::array<uint8_t, 4> IdField(const Field& f) {
  const auto id = CompressEisaId(f.Text());
  if (!id)
    f.Fail("\"" + f.Text() +
           "\" is not a board identifier (three letters '@' to '_', then four hex digits)");
  return *id;
}

// Values a function takes over from its slot when it gives none of its own.
struct SlotDefaults {
  std::array<uint8_t, 4> id{};
  uint8_t major = 0;
  uint8_t minor = 0;
};

// The kinds occupy bits 4 and 5 of the slot flags.
uint8_t SlotKindBits(const Field& f) {
  static const std::pair<const char*, uint8_t> kKinds[] = {
      {"expansion", 0x00}, {"embedded", 0x10}, {"virtual", 0x20}, {"reserved", 0x30}};
  const std::string kind = f.Text();
  for (const auto& [name, bits] : kKinds)
    if (kind == name) return bits;
  f.Fail("\"" + kind + "\" is not a slot kind (expansion, embedded, virtual, reserved)");
}

// One memory configuration of a function.
void PutMemory(const Field& m, bool last, uint8_t* out) {
  m.ExpectObject({"flags", "width", "start", "size_kb"});
  uint8_t flags = 0;
  if (auto f = m.Get("flags")) flags = f->Byte();
  // The flag says that another configuration follows. It is forced either way, whatever the file
  // gives: in a list of three it is set, set and clear.
  flags = static_cast<uint8_t>(last ? flags & ~kMemoryFlagMore : flags | kMemoryFlagMore);
  uint32_t start = 0;
  if (auto f = m.Get("start")) {
    start = f->Dword();
    if (start % 256 != 0) f->Fail("must be a multiple of 256 (the entry holds the address / 256)");
  }
  uint32_t sizeKb = 0;
  if (auto f = m.Get("size_kb")) {
    sizeKb = static_cast<uint32_t>(f->Number(65536));
    if (sizeKb == 0) f->Fail("must be 1 to 65536 (65536, 64 MB, is stored as 0)");
  }
  out[0] = flags;
  out[1] = m.Has("width") ? m.Get("width")->Byte() : 0;
  // Dividing by 256 lets a 32-bit address fit three bytes: 0x100000 becomes page 0x1000, stored as
  // 00 10 00.
  const uint32_t page = start / 256;
  out[2] = static_cast<uint8_t>(page);
  out[3] = static_cast<uint8_t>(page >> 8);
  out[4] = static_cast<uint8_t>(page >> 16);
  // 65536 does not fit 16 bits and is written as 0; 640 is 0x280 and is stored as 80 02.
  const uint16_t size = static_cast<uint16_t>(sizeKb == 65536 ? 0 : sizeKb);
  out[5] = static_cast<uint8_t>(size);
  out[6] = static_cast<uint8_t>(size >> 8);
}

// Returns exactly kEisaFunctionSize bytes on either path. A raw entry is taken as it is and
// excludes the other keys; otherwise the entry starts zeroed, so fields that are not given their
// own value or a slot default read as 0.
std::vector<uint8_t> BuildFunction(const Field& fn, const SlotDefaults& slot) {
  fn.ExpectObject({"type", "id", "major", "minor", "flags", "memory", "freeform", "raw_hex"});
  std::vector<uint8_t> b(kEisaFunctionSize, 0);
  if (auto raw = fn.Get("raw_hex")) {
    for (const char* other : {"type", "id", "major", "minor", "flags", "memory", "freeform"})
      if (fn.Has(other)) fn.Get(other)->Fail("cannot be combined with raw_hex");
    b = raw->Hex(kEisaFunctionSize);
    if (b.size() != kEisaFunctionSize)
      raw->Fail("holds " + std::to_string(b.size()) + " bytes; a function entry is 320");
    return b;
  }
  const std::array<uint8_t, 4> id = fn.Has("id") ? IdField(*fn.Get("id")) : slot.id;
  std::copy(id.begin(), id.end(), b.begin() + kFnCompressedId);
  b[kFnMinor] = fn.Has("minor") ? fn.Get("minor")->Byte() : slot.minor;
  b[kFnMajor] = fn.Has("major") ? fn.Get("major")->Byte() : slot.major;
  uint8_t flags = fn.Has("flags") ? fn.Get("flags")->Byte() : 0;
  if (auto type = fn.Get("type")) {
    const std::string text = type->Text(kFnTypeStringSize);
    // No terminator is written: a string that fills the field has none, and a shorter one is
    // followed by zeros.
    std::memcpy(b.data() + kFnTypeString, text.data(), text.size());
  }
  const auto memory = fn.Get("memory");
  const auto freeform = fn.Get("freeform");
  if (memory && freeform)
    freeform->Fail("cannot be combined with memory (both live at offset 115 of the function)");
  if (memory) {
    const auto entries = memory->Elements();
    if (entries.empty() || entries.size() > kFnMemoryEntries)
      memory->Fail("must hold 1 to 9 memory configurations");
    for (size_t k = 0; k < entries.size(); ++k)
      PutMemory(entries[k], k + 1 == entries.size(), b.data() + kFnMemory + k * kFnMemoryEntrySize);
    // Follows from the data, so the file need not set it; BuildSlot picks it up again from the
    // entry's flags byte.
    flags |= kFnFlagMemory;
  }
  if (freeform) {
    const std::vector<uint8_t> data = freeform->Hex(kFnFreeformRoom);
    b[kFnFreeformLength] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), b.begin() + kFnFreeformData);
    flags |= kFnFlagFreeform;
  }
  b[kFnFlags] = flags;
  return b;
}

struct BuiltSlot {
  std::array<uint8_t, kEisaSlotSize> info{};
  std::vector<std::vector<uint8_t>> functions;
};

// The order of reading matters: identifier and revision come before the functions that inherit
// them, and the return code before the check that refuses functions when it is not 0.
BuiltSlot BuildSlot(const Field& s) {
  s.ExpectObject({"slot", "return_code", "flags", "kind", "major", "minor", "checksum",
                  "function_info", "id", "number_functions", "functions"});
  BuiltSlot out;
  auto& info = out.info;
  SlotDefaults defaults;
  if (auto id = s.Get("id")) defaults.id = IdField(*id);
  if (auto f = s.Get("major")) defaults.major = f->Byte();
  if (auto f = s.Get("minor")) defaults.minor = f->Byte();
  info[kSlotReturnCode] = s.Has("return_code") ? s.Get("return_code")->Byte() : 0;
  uint8_t flags = s.Has("flags") ? s.Get("flags")->Byte() : 0;
  // A named kind replaces just the kind bits of a flags byte given beside it.
  if (auto kind = s.Get("kind")) flags = static_cast<uint8_t>((flags & ~kSlotKindMask) | SlotKindBits(*kind));
  info[kSlotReturnFlags] = flags;
  info[kSlotMajor] = defaults.major;
  info[kSlotMinor] = defaults.minor;
  const uint16_t checksum = s.Has("checksum") ? s.Get("checksum")->Word() : 0;
  info[kSlotChecksum] = static_cast<uint8_t>(checksum);
  info[kSlotChecksum + 1] = static_cast<uint8_t>(checksum >> 8);
  std::copy(defaults.id.begin(), defaults.id.end(), info.begin() + kSlotCompressedId);

  uint8_t combined = 0;
  if (auto fns = s.Get("functions")) {
    if (info[kSlotReturnCode] != 0)
      fns->Fail("a slot whose return code is not 0 has no function entries");
    const auto list = fns->Elements();
    if (list.size() > 255) fns->Fail("at most 255 functions fit a slot");
    for (const Field& fn : list) {
      out.functions.push_back(BuildFunction(fn, defaults));
      // Reading the finished entry picks up the flags of raw functions as well as derived ones.
      combined |= out.functions.back()[kFnFlags];
    }
  }
  // This byte and the next are derived from the functions unless the file gives them, which lets
  // it announce a count other than the real one. Function flags 0x02 and 0x10 combine to 0x12.
  info[kSlotNumberFunctions] = s.Has("number_functions") ? s.Get("number_functions")->Byte()
                                                         : static_cast<uint8_t>(out.functions.size());
  info[kSlotFunctionInfo] = s.Has("function_info") ? s.Get("function_info")->Byte() : combined;
  return out;
}

}  // namespace

// Packs three letters into 15 bits, five each, and four hex digits into 16. ABC1234 gives 1, 2 and
// 3, hence 0x0443, and the bytes 04 43 12 34. Lower-case letters lie outside 0x40 to 0x5F and
// yield nullopt, as does a length other than 7.
std::optional<std::array<uint8_t, 4>> CompressEisaId(const std::string& text) {
  if (text.size() != 7) return std::nullopt;
  uint16_t letters = 0;
  for (size_t i = 0; i < 3; ++i) {
    const char c = text[i];
    if (c < 0x40 || c > 0x5F) return std::nullopt;
    letters = static_cast<uint16_t>(letters << 5 | (c - 0x40));
  }
  const auto product = ParseNumberText("0x" + text.substr(3));
  if (!product) return std::nullopt;
  return std::array<uint8_t, 4>{static_cast<uint8_t>(letters >> 8), static_cast<uint8_t>(letters),
                                static_cast<uint8_t>(*product >> 8),
                                static_cast<uint8_t>(*product)};
}

std::vector<uint8_t> BuildEisaConfiguration(const Field& eisa) {
  eisa.ExpectObject({"configuration_data", "slots"});
  const auto raw = eisa.Get("configuration_data");
  const auto slots = eisa.Get("slots");
  if (raw && slots) slots->Fail("give either configuration_data or slots, not both");
  // Raw bytes are returned as given, with no header added.
  if (raw) return raw->Hex(kMaxRawConfiguration);
  if (!slots) eisa.Fail("needs configuration_data or slots");

  // Ordered by slot number, so the file may list slots in any order and the highest one is the
  // last key.
  std::map<uint32_t, BuiltSlot> bySlot;
  for (const Field& s : slots->Elements()) {
    const auto number = s.Get("slot");
    if (!number) s.Fail("needs its logical slot number (\"slot\")");
    const auto n = static_cast<uint32_t>(number->Number(kMaxSlot));
    if (bySlot.count(n) != 0) number->Fail("slot " + std::to_string(n) + " is described twice");
    bySlot.emplace(n, BuildSlot(s));
  }

  std::vector<uint8_t> out(kEisaHeaderSize, 0);
  // Slots 0 and 2 give a count of 3, and the loop fills slot 1 with an empty block. An empty list
  // gives 0 and leaves the header alone.
  const uint32_t count = bySlot.empty() ? 0 : bySlot.rbegin()->first + 1;
  for (uint32_t n = 0; n < count; ++n) {
    const auto it = bySlot.find(n);
    if (it == bySlot.end()) {
      std::array<uint8_t, kEisaSlotSize> empty{};
      empty[kSlotReturnCode] = kSlotReturnEmpty;
      out.insert(out.end(), empty.begin(), empty.end());
      continue;
    }
    out.insert(out.end(), it->second.info.begin(), it->second.info.end());
    for (const auto& fn : it->second.functions) out.insert(out.end(), fn.begin(), fn.end());
  }

  // CM_FULL_RESOURCE_DESCRIPTOR with one device-specific partial descriptor.
  Put32(out, 0, kInterfaceEisa);
  Put32(out, 4, 0);    // bus number
  Put16(out, 8, 1);    // list version
  Put16(out, 10, 1);   // list revision
  Put32(out, 12, 1);   // descriptor count
  out[16] = kResourceDeviceSpecific;
  out[17] = 0;         // share disposition
  Put16(out, 18, 0);   // flags
  // The size leaves out the header and must be taken after the last insert.
  Put32(out, 20, static_cast<uint32_t>(out.size() - kEisaHeaderSize));
  return out;
}

}  // namespace machine::detail

/*
 * Turns the JSON description of a machine into the Description the simulation starts from.
 * ReadDescription hands each section that is present to its own reader, which first rejects
 * unknown keys or checks them one by one, then writes into the shared Description; absent keys
 * leave its defaults standing. The ROM, BIOS data area and physical memory sections all write into
 * the same memory image, so their order matters. The readers rely on Fail not returning, since
 * they use the checked value straight after it. ReadFault stands apart, as it builds a single
 * fault from a single field.
 */
#include "machine/description.h"

#include <cctype>
#include <cstring>

#include "hlthif/hlthioctl.h"
#include "machine/eisa.h"

namespace machine::detail {
namespace {

// Where the ROM and BIOS data area conveniences place their bytes.
constexpr uint32_t kRomVersionLetter = 0xFFFE4;
constexpr uint32_t kRomVersionNumber = 0xFFFE7;
constexpr uint32_t kRomFamilyType = 0xFFFE8;
constexpr uint32_t kRomSignature = 0xFFFEA;
constexpr uint32_t kRomDate = 0xFFFF5;
constexpr uint32_t kRomEnd = 0x100000;
constexpr uint32_t kRomSegment = 0xF0000;
constexpr uint32_t kSitOffsetWord = 0xF8026;
constexpr uint16_t kSitDefaultOffset = 0xA000;
constexpr uint8_t kSitSignature[4] = {'!', 'S', 'I', 'T'};
constexpr uint32_t kFixedDiskTable = 0xFE401;
constexpr uint32_t kFixedDiskEntrySize = 16;
constexpr uint32_t kBdaSerial = 0x400;
constexpr size_t kBdaSerialWords = 4;
constexpr uint32_t kBdaParallel = 0x408;
constexpr size_t kBdaParallelWords = 3;
constexpr uint32_t kBdaEbdaSegment = 0x40E;
constexpr uint32_t kBdaByte487 = 0x487;
constexpr uint32_t kBdaByte496 = 0x496;
constexpr uint32_t kEbdaBitmap9C = 0x9C;
constexpr uint32_t kEbdaBitmapA4 = 0xA4;

constexpr size_t kMaxVariableSize = 4096;
constexpr size_t kMaxAssetText = mvx::kAssetReplySize - 1;
constexpr uint32_t kMaxLogSlots = 256;  // the condition request names a slot in one byte

// Only the characters are written, without a terminating zero, so a short text leaves the bytes
// after it as they were.
void PlaceText(PhysicalMemory& m, uint32_t at, const std::string& text) {
  m.Write(at, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Places the named ROM items at their fixed addresses below 1 MB. An item that is not described
// writes nothing, so its bytes keep what the memory image already holds there.
void ReadRom(const Field& rom, Description& d) {
  rom.ExpectObject({"signature", "date", "version_letter", "version_number", "family_type",
                    "system_info", "system_info_offset", "fixed_disk_types"});
  // The text limits keep neighbouring items apart: six signature bytes from 0xFFFEA end before
  // 0xFFFF0, and eight date bytes from 0xFFFF5 end before 0xFFFFD.
  if (auto f = rom.Get("signature")) PlaceText(d.memory, kRomSignature, f->Text(6));
  if (auto f = rom.Get("date")) PlaceText(d.memory, kRomDate, f->Text(8));
  if (auto f = rom.Get("version_letter")) {
    const std::string letter = f->Text(1);
    // Text(1) bounds the length from above only, so the empty text has to be refused here.
    if (letter.size() != 1) f->Fail("must be one character");
    PlaceText(d.memory, kRomVersionLetter, letter);
  }
  if (auto f = rom.Get("version_number")) {
    const uint8_t n = f->Byte();
    d.memory.Write(kRomVersionNumber, &n, 1);
  }
  if (auto f = rom.Get("family_type")) {
    const std::string family = f->Text(2);
    if (family.size() != 2) f->Fail("must be two characters");
    PlaceText(d.memory, kRomFamilyType, family);
  }
  if (auto sit = rom.Get("system_info")) {
    uint16_t offset = kSitDefaultOffset;
    if (auto f = rom.Get("system_info_offset")) offset = f->Word();
    // The table is the four signature bytes, then for each entry a type byte, a length byte and
    // the data, then two zero bytes. One entry of type 5 with data 01 02 gives 21 53 49 54 05 02
    // 01 02 00 00.
    std::vector<uint8_t> table(kSitSignature, kSitSignature + 4);
    for (const Field& e : sit->Elements()) {
      e.ExpectObject({"type", "hex"});
      const auto type = e.Get("type");
      if (!type) e.Fail("needs the entry type (\"type\")");
      table.push_back(type->Byte());
      // The limit of 255 lets the size fit the single length byte pushed below. An entry without
      // "hex" is valid and gets length 0.
      const std::vector<uint8_t> data = e.Has("hex") ? e.Get("hex")->Hex(255) : std::vector<uint8_t>{};
      table.push_back(static_cast<uint8_t>(data.size()));
      table.insert(table.end(), data.begin(), data.end());
    }
    table.push_back(0);  // the end entry
    table.push_back(0);
    // The offset counts from the start of the 0xF0000 segment. The default 0xA000 puts the table
    // at 0xFA000, which leaves 0x6000 (24576) bytes up to the end of the ROM for signature,
    // entries and end entry together.
    const uint32_t at = kRomSegment + offset;
    if (at + table.size() > kRomEnd)
      sit->Fail("the table of " + std::to_string(table.size()) + " bytes does not fit below 1 MB at offset " +
                std::to_string(offset));
    d.memory.Write(at, table.data(), table.size());
    // The fixed word in the ROM holds the offset within the segment, not the full address, so it
    // has to change along with the place the table was written to.
    d.memory.Write16(kSitOffsetWord, offset);
  } else if (auto f = rom.Get("system_info_offset")) {
    // An offset without a table is an error rather than ignored, because nothing would be placed
    // and the pointer word would stay unwritten.
    f->Fail("has no table to place (system_info is missing)");
  }
  if (auto disks = rom.Get("fixed_disk_types")) {
    for (const Field& e : disks->Elements()) {
      e.ExpectObject({"type", "cylinders", "heads", "sectors"});
      const auto type = e.Get("type");
      if (!type) e.Fail("needs the drive type (\"type\")");
      const auto t = static_cast<uint32_t>(type->Number(255));
      // The table has no entry for type 0, and the index t - 1 below would wrap around for it.
      if (t == 0) type->Fail("drive type 0 means no drive; types start at 1");
      uint8_t entry[kFixedDiskEntrySize] = {};
      const uint16_t cylinders = e.Has("cylinders") ? e.Get("cylinders")->Word() : 0;
      // The cylinder count is stored low byte first: 1024 (0x0400) becomes 00 04. The bytes of the
      // entry that are not set here stay zero.
      entry[0] = static_cast<uint8_t>(cylinders);
      entry[1] = static_cast<uint8_t>(cylinders >> 8);
      entry[2] = e.Has("heads") ? e.Get("heads")->Byte() : 0;
      entry[14] = e.Has("sectors") ? e.Get("sectors")->Byte() : 0;
      // Type 1 lands at 0xFE401 and type 2 at 0xFE411. The highest type, 255, starts at 0xFF3E1
      // and so ends well before the version letter at 0xFFFE4. A type listed twice keeps its last
      // entry.
      d.memory.Write(kFixedDiskTable + (t - 1) * kFixedDiskEntrySize, entry, sizeof entry);
    }
  }
}

// Fills the low-memory words and bytes a BIOS would have left behind. The extended area's bitmaps
// are the exception: they lie outside this area, at an address that depends on the segment given
// here.
void ReadBiosDataArea(const Field& bda, Description& d) {
  bda.ExpectObject({"serial", "parallel", "byte_487", "byte_496", "ebda_segment", "ebda_bitmap_9c",
                    "ebda_bitmap_a4"});
  // Writes a list of port words from `at` upwards, two bytes apart. A shorter list leaves the
  // remaining words alone. The room matters because the areas touch: four serial words from 0x400
  // end at 0x408, where the parallel ones start, and three of those end at 0x40E, the segment
  // word.
  const auto words = [&](const char* key, uint32_t at, size_t room) {
    const auto f = bda.Get(key);
    if (!f) return;
    const auto list = f->Elements();
    if (list.size() > room) f->Fail("at most " + std::to_string(room) + " port words");
    for (size_t i = 0; i < list.size(); ++i) d.memory.Write16(at + 2 * static_cast<uint32_t>(i), list[i].Word());
  };
  words("serial", kBdaSerial, kBdaSerialWords);
  words("parallel", kBdaParallel, kBdaParallelWords);
  for (const auto& [key, at] : {std::pair{"byte_487", kBdaByte487}, std::pair{"byte_496", kBdaByte496}}) {
    if (auto f = bda.Get(key)) {
      const uint8_t b = f->Byte();
      d.memory.Write(at, &b, 1);
    }
  }
  const auto segment = bda.Get("ebda_segment");
  if (segment) d.memory.Write16(kBdaEbdaSegment, segment->Word());
  for (const auto& [key, offset] : {std::pair{"ebda_bitmap_9c", kEbdaBitmap9C}, std::pair{"ebda_bitmap_a4", kEbdaBitmapA4}}) {
    if (auto f = bda.Get(key)) {
      if (!segment) f->Fail("needs ebda_segment to say where the extended BIOS data area is");
      // A real-mode segment counts units of 16 bytes, so segment 0x9FC0 puts the first bitmap at
      // 0x9FC00 + 0x9C = 0x9FC9C. The segment is widened to 32 bits before the multiplication so
      // that the address is computed unsigned.
      d.memory.Write32(uint32_t{segment->Word()} * 16 + offset, f->Dword());
    }
  }
}

// Places raw bytes at given addresses, in list order, so that where two items overlap the later
// one wins.
void ReadPhysicalMemory(const Field& list, Description& d) {
  for (const Field& e : list.Elements()) {
    e.ExpectObject({"address", "text", "hex"});
    const auto address = e.Get("address");
    if (!address) e.Fail("needs the physical address (\"address\")");
    const uint32_t at = address->Dword();
    std::vector<uint8_t> bytes;
    // Either form ends up as the same plain bytes; text gets no terminating zero. Giving both is
    // refused, since one of them would otherwise be dropped without a word.
    if (auto t = e.Get("text")) {
      if (e.Has("hex")) e.Get("hex")->Fail("give text or hex, not both");
      const std::string text = t->Text();
      bytes.assign(text.begin(), text.end());
    } else if (auto h = e.Get("hex")) {
      // No more than the address space holds, nor than this process can.
      bytes = h->Hex(static_cast<size_t>(
          std::min<uint64_t>(PhysicalMemory::kSpace, std::numeric_limits<size_t>::max())));
    } else {
      e.Fail("needs the bytes to place (\"text\" or \"hex\")");
    }
    // The start always fits 32 bits, but the length can carry the range past the end: two bytes at
    // 0xFFFFFFFF do not fit.
    if (!d.memory.Write(at, bytes.data(), bytes.size()))
      e.Fail(std::to_string(bytes.size()) + " bytes at " + std::to_string(at) + " leave the 4 GB address space");
  }
}

// The hex image fills the registers from 0 and may be shorter than the whole; single registers are
// then set over it. This order lets a description take a full image and change a few bytes.
void ReadCmos(const Field& cmos, Description& d) {
  cmos.ExpectObject({"hex", "registers"});
  if (auto h = cmos.Get("hex")) {
    const std::vector<uint8_t> bytes = h->Hex(kCmosSize);
    std::copy(bytes.begin(), bytes.end(), d.cmos.begin());
  }
  if (auto regs = cmos.Get("registers")) {
    for (const auto& [key, value] : regs->Members()) {
      // JSON object keys are strings, so register numbers arrive as text and are parsed here. The
      // range check must come before the array is indexed.
      const auto reg = ParseNumberText(key);
      if (!reg || *reg >= kCmosSize) value.Fail("\"" + key + "\" is not a CMOS register number (0 to 127)");
      d.cmos[*reg] = value.Byte();
    }
  }
}

void ReadPorts(const Field& ports, Description& d) {
  // Indexed ports are remembered and checked after the loop, because the latch they name may come
  // later in the same object.
  std::vector<std::pair<uint16_t, Field>> indexedPorts;
  for (const auto& [key, value] : ports.Members()) {
    const auto number = ParseNumberText(key);
    if (!number || *number > 0xFFFF) value.Fail("\"" + key + "\" is not a port number (0 to 0xFFFF)");
    const auto port = static_cast<uint16_t>(*number);
    // These two ports are answered from the CMOS registers, so a description here would give the
    // same port a second meaning.
    if (port == kCmosIndexPort || port == kCmosDataPort)
      value.Fail("ports 0x70 and 0x71 reach the CMOS registers; describe them in \"cmos\"");
    value.ExpectObject({"latch", "writable", "stream", "indexed_by", "values", "value"});
    PortDescription p;
    // Each Has counts as 0 or 1, so the sum is the number of forms given. Exactly one makes the
    // port's kind unambiguous, and it lets the last branch below take "indexed_by" as present
    // without testing for it.
    const int forms = value.Has("latch") + value.Has("stream") + value.Has("indexed_by") + value.Has("value");
    if (forms != 1) value.Fail("needs exactly one of latch, stream, indexed_by or value");
    if (value.Has("writable") && !value.Has("latch")) value.Get("writable")->Fail("belongs to a latch");
    if (value.Has("values") && !value.Has("indexed_by")) value.Get("values")->Fail("belongs to indexed_by");
    if (auto f = value.Get("latch")) {
      p.kind = PortDescription::Kind::Latch;
      p.value = f->Byte();
      if (auto w = value.Get("writable")) p.writable = w->Byte();
    } else if (auto s = value.Get("stream")) {
      p.kind = PortDescription::Kind::Stream;
      for (const Field& b : s->Elements()) p.stream.push_back(b.Byte());
    } else if (auto v = value.Get("value")) {
      p.kind = PortDescription::Kind::Fixed;
      p.value = v->Byte();
    } else {
      p.kind = PortDescription::Kind::Indexed;
      p.indexPort = value.Get("indexed_by")->Word();
      // -1 marks an index for which no byte is described. It lies outside the byte range, so it
      // stays distinct from a described 0 or 0xFF.
      p.indexed.fill(-1);
      if (auto values = value.Get("values")) {
        for (const auto& [nibble, byte] : values->Members()) {
          const auto n = ParseNumberText(nibble);
          if (!n || *n > 15) byte.Fail("\"" + nibble + "\" is not an index (0 to 15)");
          p.indexed[*n] = byte.Byte();
        }
      }
      indexedPorts.emplace_back(port, *value.Get("indexed_by"));
    }
    d.ports[port] = p;
  }
  for (const auto& [port, by] : indexedPorts) {
    // Every port in the list is already in the map, so the inner lookup adds nothing. A port that
    // names itself is refused too, as its own kind is Indexed and not Latch.
    const auto it = d.ports.find(d.ports[port].indexPort);
    if (it == d.ports.end() || it->second.kind != PortDescription::Kind::Latch)
      by.Fail("must name a latch port of this section");
  }
}

// Reads the firmware variables by name. A variable may have no "text" or "hex" at all and carry
// only its statuses; its value then stays as VariableDescription sets it up.
void ReadVariables(const Field& vars, Description& d) {
  for (const auto& [name, value] : vars.Members()) {
    if (name.empty() || name.find('\0') != std::string::npos) value.Fail("is not a variable name");
    value.ExpectObject({"hex", "text", "status", "write_status"});
    VariableDescription v;
    if (auto t = value.Get("text")) {
      if (value.Has("hex")) value.Get("hex")->Fail("give text or hex, not both");
      const std::string text = t->Text(kMaxVariableSize);
      v.value = std::vector<uint8_t>(text.begin(), text.end());
    } else if (auto h = value.Get("hex")) {
      v.value = h->Hex(kMaxVariableSize);
    }
    if (auto s = value.Get("status")) v.status = s->Dword();
    if (auto s = value.Get("write_status")) v.writeStatus = s->Dword();
    d.variables[name] = std::move(v);
  }
}

// The hex image is laid down first and the named items are written over it, so a description can
// start from a whole block and change single fields. A shorter image leaves the tail as it was.
void ReadHealthInfo(const Field& info, Description& d) {
  info.ExpectObject({"hex", "driver_version", "support", "state", "fans"});
  auto& b = d.healthInfo;
  if (auto h = info.Get("hex")) {
    const std::vector<uint8_t> bytes = h->Hex(mvx::kHealthInfoSize);
    std::copy(bytes.begin(), bytes.end(), b.begin());
  }
  // Stores the low byte first whatever the host's byte order: 0x0102 with width 2 becomes 02 01.
  // The caller picks the width, and bits above it are dropped.
  const auto put = [&](uint32_t at, uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  if (auto v = info.Get("driver_version")) {
    const auto parts = v->Elements();
    if (parts.size() != 2) v->Fail("must be [major, minor]");
    put(mvx::kInfoDriverMajor, parts[0].Word(), 2);
    put(mvx::kInfoDriverMinor, parts[1].Word(), 2);
  }
  if (auto f = info.Get("support")) put(mvx::kInfoSupportFlags, f->Dword(), 4);
  if (auto f = info.Get("state")) put(mvx::kInfoStateWord, f->Dword(), 4);
  if (auto fans = info.Get("fans")) {
    fans->ExpectObject({"required", "second", "cpu"});
    if (auto f = fans->Get("required")) b[mvx::kInfoRequiredFans] = f->Byte();
    if (auto f = fans->Get("second")) b[mvx::kInfoSecondFans] = f->Byte();
    if (auto f = fans->Get("cpu")) b[mvx::kInfoCpuFans] = f->Byte();
  }
}

// Reads one of the two logs. The slot count must be known before the entries, since it sizes the
// list and bounds the slot numbers; without "slots" the count already in `out` applies.
void ReadLog(const Field& log, LogDescription& out) {
  log.ExpectObject({"slots", "head", "entries", "status"});
  if (auto f = log.Get("slots")) out.slots = static_cast<uint32_t>(f->Number(kMaxLogSlots));
  if (auto f = log.Get("head")) out.head = f->Byte();
  if (auto f = log.Get("status")) out.status = f->Byte();
  // Every slot gets an empty entry first, so the description needs to name only the slots that are
  // filled.
  out.entries.assign(out.slots, LogEntry{});
  if (auto entries = log.Get("entries")) {
    for (const auto& [key, value] : entries->Members()) {
      const auto slot = ParseNumberText(key);
      if (!slot || *slot >= out.slots) {
        // The case of no slots is worded separately because slots - 1 would wrap around to
        // 4294967295.
        value.Fail("\"" + key + "\" is not a slot of this log (" +
                   (out.slots == 0 ? std::string("it has no slots") : "0 to " + std::to_string(out.slots - 1)) + ")");
      }
      const std::vector<uint8_t> bytes = value.Hex(mvx::kLogEntrySize);
      // Hex already refuses more than an entry's size, so this catches the shorter ones, which
      // would leave part of the slot unset.
      if (bytes.size() != mvx::kLogEntrySize) value.Fail("an entry is 8 bytes");
      std::copy(bytes.begin(), bytes.end(), out.entries[*slot].begin());
    }
  }
}

void ReadErrorLogs(const Field& logs, Description& d) {
  logs.ExpectObject({"critical", "corrected"});
  if (auto f = logs.Get("critical")) ReadLog(*f, d.logs[mvx::kLogCritical]);
  if (auto f = logs.Get("corrected")) ReadLog(*f, d.logs[mvx::kLogCorrected]);
}

// The length defaults to that of the text but can be set on its own, so a description can report a
// length that disagrees with the text, for example 40 for a text of 5 characters.
void ReadAsset(const Field& asset, Description& d) {
  asset.ExpectObject({"text", "length"});
  const auto text = asset.Get("text");
  if (!text) asset.Fail("needs the asset text (\"text\")");
  d.assetText = text->Text(kMaxAssetText);
  d.assetLength = static_cast<uint8_t>(d.assetText->size());
  if (auto f = asset.Get("length")) d.assetLength = f->Byte();
}

void ReadUtilisation(const Field& util, Description& d) {
  util.ExpectObject({"samples", "counter"});
  if (auto samples = util.Get("samples")) {
    for (const Field& s : samples->Elements()) {
      const auto abc = s.Elements();
      if (abc.size() != 3) s.Fail("a sample is [a, b, c]");
      // The samples keep the order of the list, and each one is a triple of 32-bit numbers.
      d.samples.push_back({abc[0].Dword(), abc[1].Dword(), abc[2].Dword()});
    }
  }
  if (auto f = util.Get("counter")) d.utilCounter = f->Dword();
}

// Checks only the header line; the rest of the text is stored unparsed. The checks work on a copy
// of the line, so the stored text keeps its byte order mark and line ends.
void ReadRegistry(const Field& reg, Description& d) {
  std::string text = reg.Text();
  std::string first = text.substr(0, text.find('\n'));
  // A file with CRLF line ends leaves the CR on the line, and a UTF-8 byte order mark may stand
  // before it. Both are taken off so that the exact comparison holds.
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first.rfind("\xEF\xBB\xBF", 0) == 0) first.erase(0, 3);
  if (first != "Windows Registry Editor Version 5.00" && first != "REGEDIT4")
    reg.Fail("must begin with the line \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
  d.registry = std::move(text);
}

// Each key is a path and each value describes a file or a directory. "directory": false is the
// same as leaving it out, so content is refused only when it is true. A file with neither text nor
// hex has empty content.
void ReadFiles(const Field& files, Description& d) {
  for (const auto& [path, value] : files.Members()) {
    value.ExpectObject({"text", "hex", "directory", "runs_ms", "exit_code"});
    FileDescription f;
    f.path = path;
    if (auto dir = value.Get("directory")) {
      f.directory = dir->Bool();
      if (f.directory)
        for (const char* other : {"text", "hex", "runs_ms", "exit_code"})
          if (value.Has(other)) value.Get(other)->Fail("a directory has no content");
    }
    if (auto t = value.Get("text")) {
      if (value.Has("hex")) value.Get("hex")->Fail("give text or hex, not both");
      const std::string text = t->Text();
      f.content.assign(text.begin(), text.end());
    } else if (auto h = value.Get("hex")) {
      f.content = h->Hex(SIZE_MAX);
    }
    if (auto r = value.Get("runs_ms")) f.runsMs = r->Number(UINT64_MAX);
    if (auto e = value.Get("exit_code")) f.exitCode = e->Dword();
    d.files.push_back(std::move(f));
  }
}

void ReadSystem(const Field& sys, Description& d) {
  sys.ExpectObject({"computer_name", "system_directory", "shutdown_privilege", "shutdown_error"});
  if (auto f = sys.Get("computer_name")) d.system.computerName = f->Text();
  if (auto f = sys.Get("system_directory")) d.system.systemDirectory = f->Text();
  if (auto f = sys.Get("shutdown_privilege")) d.system.shutdownPrivilege = f->Bool();
  if (auto f = sys.Get("shutdown_error")) d.system.shutdownError = f->Dword();
}

// Collects the names of the event logs that can be reached, in the order given.
void ReadEventLogs(const Field& logs, Description& d) {
  logs.ExpectObject({"reachable"});
  if (auto r = logs.Get("reachable"))
    for (const Field& name : r->Elements()) d.reachable.push_back(name.Text());
}

void ReadClock(const Field& clock, Description& d) {
  clock.ExpectObject({"start"});
  if (auto s = clock.Get("start")) {
    const std::string t = s->Text();
    // YYYY-MM-DDTHH:MM:SS
    static constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd";
    // The length is compared first (19 characters, without the array's closing zero), so the loop
    // below never reads past the end of the shape.
    bool ok = t.size() == sizeof kShape - 1;
    for (size_t i = 0; ok && i < t.size(); ++i)
      ok = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(t[i])) != 0 : t[i] == kShape[i];
    if (!ok) s->Fail("must be a time of the form 1995-03-15T13:00:00");
    d.clockStart = t;
  }
}

}  // namespace

// Builds one fault from its description. Exactly one key chooses the kind; it also says what the
// fault applies to: a control code, a name to open, a registry operation with its path, or the
// number of an allocation.
sim::Fault ReadFault(const Field& f) {
  f.ExpectObject({"ioctl", "open", "registry", "path", "alloc", "status", "skip", "count"});
  sim::Fault fault;
  const int kinds = f.Has("ioctl") + f.Has("open") + f.Has("registry") + f.Has("alloc");
  if (kinds != 1) f.Fail("needs exactly one of ioctl, open, registry or alloc");
  if (f.Has("path") && !f.Has("registry")) f.Get("path")->Fail("belongs to a registry fault");
  const auto status = f.Get("status");
  if (auto code = f.Get("ioctl")) {
    fault.kind = sim::Fault::Kind::Ioctl;
    // The name stays null unless the text equals a known control code's name; the field is then
    // read as a number instead.
    const char* name = nullptr;
    if (code->IsString())
      for (const mvx::ControlCodeName& c : mvx::kControlCodeNames)
        if (code->Text() == c.name) fault.controlCode = c.code, name = c.name;
    if (name == nullptr) fault.controlCode = code->Dword();
  } else if (auto open = f.Get("open")) {
    fault.kind = sim::Fault::Kind::Open;
    fault.name = open->Text();
  } else if (auto op = f.Get("registry")) {
    fault.kind = sim::Fault::Kind::Registry;
    static const std::pair<const char*, sim::RegistryOperation> kOps[] = {
        {"open", sim::RegistryOperation::Open},     {"create", sim::RegistryOperation::Create},
        {"query", sim::RegistryOperation::Query},   {"set", sim::RegistryOperation::Set},
        {"enum", sim::RegistryOperation::Enum},     {"delete", sim::RegistryOperation::Delete}};
    const std::string text = op->Text();
    bool known = false;
    for (const auto& [name, value] : kOps)
      if (text == name) fault.operation = value, known = true;
    if (!known) op->Fail("\"" + text + "\" is not a registry operation (open, create, query, set, enum, delete)");
    const auto path = f.Get("path");
    if (!path) f.Fail("needs the key path below HKEY_LOCAL_MACHINE (\"path\")");
    fault.name = path->Text();
  } else {
    fault.kind = sim::Fault::Kind::Alloc;
    const auto alloc = f.Get("alloc");
    // The description counts from 1, while the fault stores how many allocations pass first:
    // "alloc": 3 becomes skip 2 and count 1. That is why a separate "skip" is refused for this
    // kind.
    const uint64_t nth = alloc->Number(UINT32_MAX);
    if (nth == 0) alloc->Fail("counts allocations from 1 (the next one)");
    if (f.Has("skip")) f.Get("skip")->Fail("an allocation fault says which allocation fails with alloc N");
    if (status) status->Fail("a failed allocation has no status of its own");
    fault.skip = nth - 1;
    fault.count = 1;
  }
  // The other kinds have to say which status they fail with. Registry statuses stay unsigned, so 5
  // is kept as 5, while 0xC0000001 for a device call or an open becomes -1073741823.
  if (fault.kind != sim::Fault::Kind::Alloc) {
    if (!status) f.Fail("needs the status to fail with (\"status\")");
    const uint32_t code = status->Dword();
    // NT statuses are kept as the signed values the device calls return.
    fault.status = fault.kind == sim::Fault::Kind::Registry ? int64_t{code}
                                                             : int64_t{static_cast<int32_t>(code)};
  }
  // An allocation fault cannot reach this with "skip", but "count" is allowed and replaces the 1
  // set above. For the other kinds a missing key keeps the default of sim::Fault.
  if (auto s = f.Get("skip")) fault.skip = s->Number(UINT64_MAX);
  if (auto c = f.Get("count")) fault.count = c->Number(UINT64_MAX);
  return fault;
}

// Reads a whole description from its root object. The order of the keys in the JSON does not
// matter, only the order of the calls here: physical memory has to follow the ROM and BIOS data
// area for its bytes to win where they overlap.
Description ReadDescription(const nlohmann::json& json) {
  const Field root(json, "");
  root.ExpectObject({"name", "clock", "physical_memory", "rom", "bios_data_area", "cmos", "ports",
                     "firmware_variables", "health_info", "error_logs", "asset", "eisa", "utilisation",
                     "registry", "files", "system", "event_logs", "faults"});
  Description d;
  if (auto f = root.Get("name")) d.name = f->Text();
  if (auto f = root.Get("clock")) ReadClock(*f, d);
  if (auto f = root.Get("rom")) ReadRom(*f, d);
  if (auto f = root.Get("bios_data_area")) ReadBiosDataArea(*f, d);
  if (auto f = root.Get("physical_memory")) ReadPhysicalMemory(*f, d);  // over the conveniences
  if (auto f = root.Get("cmos")) ReadCmos(*f, d);
  if (auto f = root.Get("ports")) ReadPorts(*f, d);
  if (auto f = root.Get("firmware_variables")) ReadVariables(*f, d);
  if (auto f = root.Get("health_info")) ReadHealthInfo(*f, d);
  if (auto f = root.Get("error_logs")) ReadErrorLogs(*f, d);
  if (auto f = root.Get("asset")) ReadAsset(*f, d);
  if (auto f = root.Get("eisa")) d.eisa = BuildEisaConfiguration(*f);
  if (auto f = root.Get("utilisation")) ReadUtilisation(*f, d);
  if (auto f = root.Get("registry")) ReadRegistry(*f, d);
  if (auto f = root.Get("files")) ReadFiles(*f, d);
  if (auto f = root.Get("system")) ReadSystem(*f, d);
  if (auto f = root.Get("event_logs")) ReadEventLogs(*f, d);
  if (auto f = root.Get("faults"))
    for (const Field& fault : f->Elements()) d.faults.push_back(ReadFault(fault));
  return d;
}

}  // namespace machine::detail

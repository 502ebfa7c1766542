// Standard ISA equipment from the CMOS image, the BIOS data area and the
// system ROM, and the processors and coprocessors of the EISA configuration.
#include "health/isainfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "health/hutils.h"
#include "health/inventory_state.h"
#include "health/loadstate.h"
#include "health/morvex.h"
#include "health/nvram.h"
#include "hlthif/hlthioctl.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/textfmt.h"
#include "platform/device.h"
#include "platform/heap.h"

namespace mvx {

// Holds zeros until ReadIsaCmos has run. The memory, video, floppy and fixed disk readers take
// their facts from this image through Cmos(), so they need ReadIsaCmos to have run first.
uint8_t attrIsaCmosRaw[kCmosImageSize] = {};
MVX_LOAD_STATE(attrIsaCmosRaw);
// Null means no record is held. A non-null pointer owns its heap block, which ReplaceRecord
// releases before the next collection stores a new one; gRom, gKeyboard and gVideo follow the same
// rule.
MemoryRecord* gSys_mem = nullptr;
MVX_LOAD_STATE(gSys_mem);
SysRomRecord* gRom = nullptr;
MVX_LOAD_STATE(gRom);
KeyboardRecord* gKeyboard = nullptr;
MVX_LOAD_STATE(gKeyboard);
VideoRecord* gVideo = nullptr;
MVX_LOAD_STATE(gVideo);
// The room counts the end mark, so this table of 4 entries takes at most 3 records and the tables
// of 8 below take 7.
FloppyRecord* gFloppy_tbl[kFloppyTableRoom] = {};
MVX_LOAD_STATE(gFloppy_tbl);
FixedDiskRecord* gFixed_tbl[kFixedTableRoom] = {};
MVX_LOAD_STATE(gFixed_tbl);
SerialRecord* gSerial_tbl[kSerialTableRoom] = {};
MVX_LOAD_STATE(gSerial_tbl);
ParallelRecord* gParallel_tbl[kParallelTableRoom] = {};
MVX_LOAD_STATE(gParallel_tbl);
CpuRecord* gCpu_tbl[kCpuTableRoom] = {};
MVX_LOAD_STATE(gCpu_tbl);
FpuRecord* gFpu_tbl[kFpuTableRoom] = {};
MVX_LOAD_STATE(gFpu_tbl);
char romDate[kRomDateLength + 1] = {};
MVX_LOAD_STATE(romDate);

namespace {

// Memory that the EISA recount looks for: the 256 KB at 0xFA0000 whose
// absence on a 640 KB machine means 256 KB of the count is not usable.
constexpr uint32_t kOneMegabyte = 0x100000;
constexpr uint32_t kShadowStart = 0xFA0000;
constexpr uint32_t kShadowSize = 0x40000;
// 0x40000 bytes give 256 KB, the unit in which ReadMemoryInfo keeps its count.
constexpr uint32_t kShadowKB = kShadowSize / 1024;
constexpr uint32_t kConventionalKB = 640;

// Type-string keywords and the rooms of their values.
constexpr char kKeyCpu[] = "CPU";
constexpr char kKeyNpx[] = "NPX";
constexpr char kKeyEmbedded[] = "EMB";
constexpr char kKeyProcessorNumber[] = "P#=";
constexpr char kKeySpeed[] = "SPE";
constexpr char kKeyStepping[] = "STEP";
constexpr uint32_t kValueRoom = 16;
// ProcessorNumber looks at the first character alone, so a short room is enough for a "P#=" value.
constexpr uint32_t kDigitRoom = 2;
constexpr int kStrict = 0;
constexpr int kLenient = 1;
constexpr char kCoprocessor387[] = "80387";
constexpr char kProcessor486[] = "80486";
constexpr char kProcessorPentium[] = "PENTIUM";
// Comparing four characters reduces the two names to "8048" and "PENT", so any processor name that
// begins with either one matches.
constexpr size_t kProcessorNamePrefix = 4;
constexpr size_t kShortestCoprocessorType = 4;

// Processor slot fix-up: the boards whose primary processor slot is the one
// of EISA slot 11.
constexpr uint16_t kDualProcessorBoards[] = {0x0101, 0x0109};
constexpr uint32_t kPrimaryProcessorEisaSlot = 11;

constexpr uint8_t kCpuCollected = records::Code<uint8_t>(CpuRecord_desc, "cpuStatus", "not known");
constexpr uint8_t kFpuEmbedded =
    records::Code<uint8_t>(FpuRecord_desc, "fpuType", "embedded in the processor");
constexpr uint8_t kFpuSeparate = records::Code<uint8_t>(FpuRecord_desc, "fpuType", "separate");

constexpr char kKeyboardEnhanced[] = "101-Key Enhanced Keyboard";
constexpr char kKeyboardAt[] = "AT-Compatible Keyboard";
constexpr uint8_t kKeyboardEnhancedBit = 0x10;
// Both bits, 0x40 and 0x20, must be set for ReadVideoInfo to report VGA; one alone gives EGA.
constexpr uint8_t kVgaBits = 0x60;
// The precisions bound each part, so a long version cannot push the type off the end: a family of
// three characters, a version cut to three, a type of two.
constexpr char kRomTextFormat[] = "%.8s, Family %.3s%.3s, Type %.2s";
constexpr char kVideoTextFormat[] = "%.3s-compatible Adapter";

// Allocates a record-sized heap block and copies `record` into it.
template <class Record>
Status StoreRecord(const Record& record, Record** out) {
  // On failure *out is left as it was. On success the caller owns the block and must release it
  // with plat::HeapRelease.
  Record* block = nullptr;
  const Status status = AllocateHeapMemory(static_cast<uint32_t>(sizeof(Record)), &block);
  if (status != kOk) return status;
  std::memcpy(static_cast<void*>(block), &record, sizeof(Record));
  *out = block;
  return kOk;
}

// Stores a record at the next position of a table whose end mark stays in
// place: `*count` is the number of records stored so far.
template <class Record, size_t Room>
Status AppendRecord(Record* (&table)[Room], size_t* count, const Record& record) {
  // The caller must make sure that *count + 1 is below Room, because the new end mark is written
  // one entry past the record. It does so with TableFull or with a loop too short to fill the
  // table. A failed allocation changes neither the table nor the count.
  Record* block = nullptr;
  const Status status = StoreRecord(record, &block);
  if (status != kOk) return status;
  table[*count] = block;
  ++*count;
  table[*count] = nullptr;
  return kOk;
}

template <class Record, size_t Room>
bool TableFull(Record* (&)[Room], size_t count) {
  // One entry is kept back for the end mark: with a Room of 8 the table is full at 7 records.
  return count + 1 >= Room;
}

// Empties a table before it is collected again. The inventory writer
// releases each record it stores and empties its entry; records still here
// were kept by a collection that stopped before the writing, and are
// released now.
template <class Record, size_t Room>
void StartTable(Record* (&table)[Room]) {
  // Visits the whole array instead of stopping at the first null entry: a writer that stopped
  // midway has emptied the leading entries, and records may still stand behind them.
  for (Record*& entry : table) {
    if (entry != nullptr) plat::HeapRelease(entry);
    entry = nullptr;
  }
}

// A single record collected again, in place of one a stopped collection kept.
template <class Record>
Status ReplaceRecord(const Record& record, Record** out) {
  // The pointer is cleared between the release and the new allocation, so a failed StoreRecord
  // leaves null and not the address of a released block.
  if (*out != nullptr) plat::HeapRelease(*out);
  *out = nullptr;
  return StoreRecord(record, out);
}

template <size_t N>
void CopyText(records::Text<N>* field, const char* text) {
  field->fill('\0');
  FormatText(field->data(), N, "%s", text);
}

uint8_t ReadPhysicalByte(uint32_t address) {
  // The request's status is not examined; starting from 0 means that a request which stores
  // nothing reads as 0. ReadPhysicalWord does the same, and ReadPorts takes such a zero for an
  // absent port.
  uint8_t value = 0;
  ReadPhysicalMemory(address, &value, 1);
  return value;
}

uint16_t ReadPhysicalWord(uint32_t address) {
  uint8_t bytes[2] = {};
  ReadPhysicalMemory(address, bytes, sizeof bytes);
  // The low byte comes first in memory: the bytes F8 03 give 0x03F8.
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// There is no range check, so reg must be below kCmosImageSize. Registers from kCmosMaskedFrom on
// read as 0xFF whatever the hardware holds.
uint8_t Cmos(uint32_t reg) { return attrIsaCmosRaw[reg]; }

// The processor number a "P#=" value gives: its digit minus 1; a character
// that is not a digit counts as 0.
int32_t ProcessorNumber(const char* digit) {
  // "1" gives 0 and "2" gives 1, while a character that is not a digit gives -1.
  const int value = (digit[0] >= '0' && digit[0] <= '9') ? digit[0] - '0' : 0;
  return value - 1;
}

// The decimal value of a keyword, 0 when the keyword is missing.
int32_t KeywordDecimal(const char* typeString, const char* keyword) {
  char value[kValueRoom] = {};
  if (ParseEisaTypeString(typeString, keyword, kStrict, value, sizeof value) != 0) return 0;
  return DecimalValue(value, sizeof value);
}

// A function's type string as a text that certainly ends: the function
// records come from the configuration data.
struct TypeText {
  explicit TypeText(const EisaFunction& function) {
    std::memcpy(text, function.typeString, sizeof function.typeString);
    text[sizeof function.typeString] = '\0';
  }
  // One byte more than the field, so a type string that fills its field without a NUL keeps all
  // its characters.
  char text[sizeof EisaFunction::typeString + 1];
};

// The walk over the function table: its records up to the first null entry.
template <class Visit>
Status ForEachFunction(Visit&& visit) {
  // The index is bounded as well, so a table without a null entry does not run past its room.
  for (size_t i = 0; i < kEisaTableRoom && eisaFunctionTable[i] != nullptr; ++i) {
    bool stop = false;
    const Status status = visit(*eisaFunctionTable[i], &stop);
    // A visitor that sets stop and returns kOk ends the walk with kOk, so the caller cannot tell
    // an early stop from a complete walk by the status.
    if (status != kOk || stop) return status;
  }
  return kOk;
}

}  // namespace

void ReadIsaCmos() {
  // The request's result is not examined: a failed request leaves the image
  // zero rather than the registers of an earlier start.
  std::fill(std::begin(attrIsaCmosRaw), std::end(attrIsaCmosRaw), 0);
  plat::DeviceControl(hdev_hlth, HLTH_READ_CMOS, nullptr, 0, attrIsaCmosRaw, sizeof attrIsaCmosRaw);
  // Done after the request because the driver's answer covers the whole image and would overwrite
  // the mask.
  std::fill(std::begin(attrIsaCmosRaw) + kCmosMaskedFrom, std::end(attrIsaCmosRaw), 0xFF);
}

Status ReadMemoryInfo(uint32_t isEisa) {
  MemoryRecord record{};
  // Each size is a 16-bit KB count split over two registers: high 0x02 and low 0x80 give 512 + 128
  // = 640. The total adds the first megabyte to the extended count, so 0x3C and 0x00 give 15360 +
  // 1024 = 16384.
  record.baseMemoryKB = Cmos(kCmosBaseMemoryHigh) * 256u + Cmos(kCmosBaseMemoryLow);
  record.totalMemoryKB = Cmos(kCmosExtMemoryHigh) * 256u + Cmos(kCmosExtMemoryLow) + 1024u;

  if (isEisa != 0) {
    // Starts with the first megabyte, because entries that begin below it are skipped in the loop.
    // The sum is 64 bits wide so that many large entries cannot wrap it before it is capped below.
    uint64_t countKB = 1024;
    bool shadowFound = false;
    for (size_t i = 0; eisaMemoryTable != nullptr && eisaMemoryTable[i] != nullptr; ++i) {
      const EisaMemoryEntry& entry = *eisaMemoryTable[i];
      if (entry.readWrite == 1 && entry.memoryType == 0 && entry.startAddress >= kOneMegabyte)
        countKB += entry.sizeBytes / 1024;
      // Tested for every entry, whatever its type or access, and only an exact match of start and
      // size counts.
      if (entry.startAddress == kShadowStart && entry.sizeBytes == kShadowSize) shadowFound = true;
    }
    // With 640 KB of base memory, 15 MB of counted entries and no such block, the total is 1024 +
    // 15360 - 256 = 16128 KB. The count is never below 1024 here, so the subtraction cannot wrap.
    if (record.baseMemoryKB == kConventionalKB && !shadowFound) countKB -= kShadowKB;
    record.totalMemoryKB = static_cast<uint32_t>(std::min<uint64_t>(countKB, UINT32_MAX));
  }
  return ReplaceRecord(record, &gSys_mem);
}

Status ReadRomInfo() {
  SysRomRecord record{};
  ReadPhysicalMemory(kBiosDataArea, record.biosDataArea.data(), kBiosDataAreaSize);
  // Cleared first so that a failed read does not leave the date of an earlier collection in place.
  std::fill(std::begin(romDate), std::end(romDate), '\0');
  ReadPhysicalMemory(kRomDateAddress, romDate, kRomDateLength);
  romDate[kRomDateLength] = '\0';

  const auto letter = static_cast<char>(ReadPhysicalByte(kRomVersionLetter));
  const uint8_t number = ReadPhysicalByte(kRomVersionNumber);
  char type[3] = {};
  ReadPhysicalMemory(kRomFamilyType, type, 2);

  char family[4] = {};
  // The type characters "03" stand for family 386; any other pair is used as the family text
  // unchanged.
  if (type[0] == '0' && type[1] == '3')
    FormatText(family, sizeof family, "386");
  else
    FormatText(family, sizeof family, "%c%c", type[0], type[1]);
  char version[8] = {};
  // A blank in the number byte means that the version is the letter alone. Otherwise the byte's
  // numeric value follows the letter, so 'B' and 5 give "B5".
  if (number == ' ')
    FormatText(version, sizeof version, "%c", letter);
  else
    FormatText(version, sizeof version, "%c%d", letter, number);

  // For the date 01/15/90, type "03", letter 'A' and a blank number the text is "01/15/90, Family
  // 386A, Type 03".
  FormatText(record.romText.data(), record.romText.size(), kRomTextFormat, romDate, family,
                version, type);
  return ReplaceRecord(record, &gRom);
}

Status ReadKeyboardInfo() {
  KeyboardRecord record{};
  const bool enhanced = (ReadPhysicalByte(kBdaKeyboardByte) & kKeyboardEnhancedBit) != 0;
  CopyText(&record.keyboardText, enhanced ? kKeyboardEnhanced : kKeyboardAt);
  return ReplaceRecord(record, &gKeyboard);
}

Status ReadVideoInfo() {
  const char* adapter = nullptr;
  // Bits 4 and 5 of the equipment byte choose the adapter. 0x2D gives 2, a CGA; 0x41 gives 0,
  // where the BIOS data area must decide between VGA and EGA.
  switch ((Cmos(kCmosEquipment) >> 4) & 3) {
    case 0:
      adapter = (ReadPhysicalByte(kBdaVideoByte) & kVgaBits) == kVgaBits ? "VGA" : "EGA";
      break;
    case 1:
    case 2:
      adapter = "CGA";
      break;
    default:
      adapter = "MDA";
      break;
  }
  VideoRecord record{};
  FormatText(record.videoText.data(), record.videoText.size(), kVideoTextFormat, adapter);
  return ReplaceRecord(record, &gVideo);
}

Status ReadFloppyDiskInfo() {
  StartTable(gFloppy_tbl);
  size_t count = 0;
  const uint8_t types = Cmos(kCmosFloppyTypes);
  // The high nibble describes drive 0 and the low nibble drive 1. At most two records result, so
  // the table of four entries needs no TableFull test.
  const uint8_t nibbles[] = {static_cast<uint8_t>(types >> 4), static_cast<uint8_t>(types & 0x0F)};
  for (uint32_t drive = 0; drive < 2; ++drive) {
    if (nibbles[drive] == 0) continue;
    FloppyRecord record{};
    record.driveIndex = drive;
    // The stored type is one above the CMOS nibble: a register value of 0x40 gives drive 0 the
    // type 5 and no record for drive 1. driveIndex keeps the drive's own number even when drive 0
    // is absent.
    record.driveType = nibbles[drive] + 1u;
    if (const Status status = AppendRecord(gFloppy_tbl, &count, record); status != kOk) return status;
  }
  return kOk;
}

uint32_t GetFixedDiskType(uint32_t driveIndex) {
  // A nibble cannot hold a type above 14, so 15 sends the reader to a full extension register.
  // With 0xF2, drive 0 takes its type from kCmosFixedExtType0 and drive 1 has type 2.
  constexpr uint8_t kLookFurther = 15;
  const uint8_t types = Cmos(kCmosFixedTypes);
  switch (driveIndex) {
    case 0: {
      const uint8_t t = types >> 4;
      return t == kLookFurther ? Cmos(kCmosFixedExtType0) : t;
    }
    case 1: {
      const uint8_t t = types & 0x0F;
      return t == kLookFurther ? Cmos(kCmosFixedExtType1) : t;
    }
    case 2:
      return Cmos(kCmosFixedType2);
    case 3:
      return Cmos(kCmosFixedType3);
    default:
      return 0;
  }
}

Status ReadFixedDiskInfo() {
  StartTable(gFixed_tbl);
  size_t count = 0;
  for (uint32_t drive = 0; drive < 4; ++drive) {
    const uint32_t type = GetFixedDiskType(drive);
    // Also keeps type - 1 below from wrapping, since the parameter table has no entry for type 0.
    if (type == 0) continue;
    uint8_t entry[kFixedDiskEntrySize] = {};
    // Type 1 is read at 0xFE401 and type 2 at 0xFE411.
    ReadPhysicalMemory(kFixedDiskParameters + (type - 1) * kFixedDiskEntrySize, entry, sizeof entry);
    FixedDiskRecord record{};
    record.driveIndex = drive;
    record.diskType = type;
    // The cylinder count is a word with its low byte first; heads are at byte 2 and sectors per
    // track at byte 14 of the entry.
    record.cylinders = static_cast<uint32_t>(entry[0] | (entry[1] << 8));
    record.heads = entry[2];
    record.sectorsPerTrack = entry[14];
    // 2048 sectors of 512 bytes make one megabyte, and the division rounds down: 15 heads, 17
    // sectors and 900 cylinders are 229500 sectors, stored as 112.
    record.capacityMB =
        static_cast<int32_t>(record.heads * record.sectorsPerTrack * record.cylinders / 2048);
    if (const Status status = AppendRecord(gFixed_tbl, &count, record); status != kOk) return status;
  }
  return kOk;
}

namespace {

template <class Record, size_t Room>
Status ReadPorts(Record* (&table)[Room], uint32_t firstWord, uint32_t ports) {
  StartTable(table);
  size_t count = 0;
  for (uint32_t i = 0; i < ports && !TableFull(table, count); ++i) {
    // Port addresses are consecutive 16-bit words, hence the step of two bytes.
    const uint16_t address = ReadPhysicalWord(firstWord + 2 * i);
    if (address == 0) continue;
    Record record{};
    // Numbers the ports found, not their positions in the BIOS data area: the words 0x3F8, 0 and
    // 0x3E8 give port 0 at 0x3F8 and port 1 at 0x3E8.
    record.portIndex = static_cast<uint32_t>(count);
    record.ioAddress = address;
    if (const Status status = AppendRecord(table, &count, record); status != kOk) return status;
  }
  return kOk;
}

}  // namespace

Status ReadSerialPortInfo() { return ReadPorts(gSerial_tbl, kBdaSerialPorts, 4); }

Status ReadParallelPortInfo() { return ReadPorts(gParallel_tbl, kBdaParallelPorts, 3); }

// Processor functions beyond the table's seven records are left out: the
// table keeps the first seven in function order.
Status ReadProcessorInfo() {
  StartTable(gCpu_tbl);
  size_t count = 0;
  int32_t running = 0;
  // Unit numbers come from "P#=" until a processor function lacks it. From then on the flag stays
  // off and numbers run on from the last one, even if a later function has the keyword: "P#=1",
  // none, "P#=1" give 0, 1, 2.
  bool numberFromFunction = true;

  return ForEachFunction([&](const EisaFunction& function, bool* stop) -> Status {
    const TypeText type(function);
    const char* typeString = type.text;
    char name[kValueRoom] = {};
    // A function that names no processor leaves before the numbering below, so it neither uses up
    // a number nor turns "P#=" off.
    if (ParseEisaTypeString(typeString, kKeyCpu, kLenient, name, sizeof name) != 0) return kOk;

    if (numberFromFunction) {
      char digit[kDigitRoom] = {};
      if (ParseEisaTypeString(typeString, kKeyProcessorNumber, kStrict, digit, sizeof digit) == 0)
        running = ProcessorNumber(digit);
      else
        numberFromFunction = false;
    }
    if (TableFull(gCpu_tbl, count)) {
      *stop = true;
      return kOk;
    }

    CpuRecord record{};
    record.unitIndex = running;
    // ReadCoprocessorInfo looks for coprocessors by this slot, and ReadBrontisCpus compares it
    // with the primary slot.
    record.cpuSlot = function.slotNumber;
    CopyText(&record.cpuName, name);
    record.cpuSpeed = KeywordDecimal(typeString, kKeySpeed);
    record.cpuStep = KeywordDecimal(typeString, kKeyStepping);
    record.cpuStatus = kCpuCollected;
    if (const Status status = AppendRecord(gCpu_tbl, &count, record); status != kOk) return status;
    ++running;
    return kOk;
  });
}

Status ReadBrontisCpus() {
  if (eisaSlotTable[0] == nullptr) return kOk;
  const uint16_t product = SystemBoardProduct();
  if (std::find(std::begin(kDualProcessorBoards), std::end(kDualProcessorBoards), product) ==
      std::end(kDualProcessorBoards))
    return kOk;
  // There is nothing to put in order with fewer than two processors. gCpu_tbl must therefore be
  // filled by ReadProcessorInfo before this call.
  if (gCpu_tbl[0] == nullptr || gCpu_tbl[1] == nullptr) return kOk;
  if (gCpu_tbl[0]->cpuSlot == GetPhysicalSlotNumber(kPrimaryProcessorEisaSlot)) return kOk;

  // Only the pointers move; the unit numbers are then rewritten to follow the new positions.
  // ReadCoprocessorInfo copies these numbers and matches "P#=" against them, so its result depends
  // on whether it runs before or after this exchange.
  std::swap(gCpu_tbl[0], gCpu_tbl[1]);
  gCpu_tbl[0]->unitIndex = 0;
  gCpu_tbl[1]->unitIndex = 1;
  return kOk;
}

// Coprocessor functions beyond the table's seven records are left out, as
// for processors.
Status ReadCoprocessorInfo() {
  StartTable(gFpu_tbl);
  // Comes after StartTable, so that records of an earlier collection are gone even when there are
  // no functions to read.
  if (eisaFunctionTable[0] == nullptr) return kOk;
  size_t count = 0;

  // One walk over the functions per processor, so coprocessor records follow the order of
  // gCpu_tbl, which must already be collected.
  for (size_t p = 0; p + 1 < kCpuTableRoom && gCpu_tbl[p] != nullptr; ++p) {
    const CpuRecord processor = *gCpu_tbl[p];
    const Status status = ForEachFunction([&](const EisaFunction& function, bool* stop) -> Status {
      // Ending the walk here relies on the function table being in ascending slot order; a
      // function of this slot placed after a higher one would be missed.
      if (function.slotNumber > processor.cpuSlot) {
        *stop = true;
        return kOk;
      }
      if (function.slotNumber < processor.cpuSlot) return kOk;
      const TypeText type(function);
      const char* typeString = type.text;
      if (strnlen(typeString, kShortestCoprocessorType) < kShortestCoprocessorType) return kOk;

      // NPX;80387 is the one value accepted after a semicolon.
      char name[kValueRoom] = {};
      // The strict form accepts any coprocessor name. The lenient form is tried only when that
      // fails, and then any name but 80387 is passed over.
      if (ParseEisaTypeString(typeString, kKeyNpx, kStrict, name, sizeof name) != 0) {
        if (ParseEisaTypeString(typeString, kKeyNpx, kLenient, name, sizeof name) != 0 ||
            std::strcmp(name, kCoprocessor387) != 0)
          return kOk;
      }
      char digit[kDigitRoom] = {};
      // A function without "P#=" matches every processor in its slot, so two processors sharing a
      // slot each get a record from it. With "P#=2" it belongs to unit 1 alone.
      if (ParseEisaTypeString(typeString, kKeyProcessorNumber, kStrict, digit, sizeof digit) == 0 &&
          ProcessorNumber(digit) != processor.unitIndex)
        return kOk;

      if (TableFull(gFpu_tbl, count)) {
        *stop = true;
        return kOk;
      }
      const char* cpuName = processor.cpuName.data();
      // Embedded when "EMB" occurs anywhere in the type string, or when an 80387 is listed for a
      // processor whose name starts with "8048" or "PENT".
      const bool embedded =
          std::strstr(typeString, kKeyEmbedded) != nullptr ||
          (std::strcmp(name, kCoprocessor387) == 0 &&
           (std::strncmp(cpuName, kProcessor486, kProcessorNamePrefix) == 0 ||
            std::strncmp(cpuName, kProcessorPentium, kProcessorNamePrefix) == 0));

      FpuRecord record{};
      record.cpuUnitIndex = processor.unitIndex;
      record.fpuIndex = 0;
      record.fpuSlot = processor.cpuSlot;
      CopyText(&record.fpuName, name);
      // An embedded coprocessor takes the processor's speed and any "SPE" value of its own
      // function is ignored; a separate one without "SPE" gets 0.
      record.fpuSpeed = embedded ? processor.cpuSpeed : KeywordDecimal(typeString, kKeySpeed);
      record.fpuType = embedded ? kFpuEmbedded : kFpuSeparate;
      return AppendRecord(gFpu_tbl, &count, record);
    });
    if (status != kOk) return status;
    // A full table stops only the inner walk, and with kOk, so the loop over the processors needs
    // this test of its own.
    if (TableFull(gFpu_tbl, count)) break;
  }
  return kOk;
}

}  // namespace mvx

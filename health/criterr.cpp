// The critical error log: records and text lines of its entries, the
// critical fields of LastCriticalErr, SET 609, and the pieces the corrected
// memory log shares with it.
#include "health/criterr.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "health/agent_state.h"
#include "health/errlog.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/mibstats.h"
#include "health/records/mibstats.h"
#include "health/set_table.h"
#include "health/syndrome.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/common/textfmt.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/device.h"
#include "platform/raii.h"

namespace mvx {

// Filled once by init_CritErr and only read afterwards, so each summary carries the text found at
// start. It is all zeros when the variable could not be read.
char abendMsg[kAbendTextSize] = {};
MVX_LOAD_STATE(abendMsg);
// Passed by address to NumberLogRecords on each build. Being one byte, it holds indices modulo
// 256.
uint8_t critErrIndexBase = 200;
MVX_LOAD_STATE(critErrIndexBase);
// wrtCritErr adds to this before it does anything that can fail and clears it only after the
// records are built and numbered.
uint8_t critErrUnnumbered = 0;
MVX_LOAD_STATE(critErrUnnumbered);
// Text lines kept from one refresh to the next, unlike the records below. init_CritErr empties it,
// and bld_criterr ties it to the current memory layout, because a memory error's line depends on
// that layout as well as on the entry.
static LogLines critErrLines{};
MVX_LOAD_STATE(critErrLines);
// The records one refresh builds and writes; nothing in them outlives it.
static CriticalErrRecord critErrRecords[kLogSlotsMost];

namespace {

// Looked up in the record's own description at compile time, so the value stored and the value
// described cannot drift apart.
inline constexpr uint32_t kCritLogStatusWritten =
    records::Code<uint32_t>(LastCriticalErrRecord_desc, "critLogStatus", "written");
// An entry's condition and the log's are written with the condition
// constants.
static_assert(records::Code<uint8_t>(CriticalErrRecord_desc, "condition", "marked OK") == kConditionOk &&
              records::Code<uint8_t>(CriticalErrRecord_desc, "condition", "not marked OK") ==
                  kConditionOther &&
              records::Code<uint32_t>(LastCriticalErrRecord_desc, "critLogCondition",
                                      "every entry marked OK") == kConditionOk &&
              records::Code<uint32_t>(LastCriticalErrRecord_desc, "critLogCondition",
                                      "an entry not marked OK") == kConditionDegraded);
// Byte 0 of an entry carries two things: the type in the low seven bits and the OK mark in bit 7.
// For example 0x8C is type 12, marked OK, and 0x0C is the same type not marked.
inline constexpr uint8_t kTypeMask = 0x7F;
inline constexpr uint8_t kMarkedOk = 0x80;
inline constexpr uint8_t kTypeEmpty = 0;
inline constexpr uint8_t kTypeMemory = 1;
inline constexpr uint8_t kTypeException = 12;
inline constexpr uint8_t kTypeProgramTermination = 25;
inline constexpr uint8_t kTypeTimeoutNmi = 27;
// Types from here up to 127 share the unknown line. Raising it requires a new row in kTypeLines
// for each added type.
inline constexpr uint8_t kFirstUnknownType = 32;

// Every line but "Empty" is the lead of its entry (LogLeadOf, with the
// condition and CDI marks) and one of these.
constexpr char kTextEmpty[] = "Empty";
// Takes the masked type in decimal, then the whole data word in hexadecimal.
constexpr char kTextUnknown[] = "Unknown error type %d (%x)";

// Type 1, one form per memory location outcome.
constexpr char kTextMemoryNoFamily[] = "NMI - Uncorrectable memory error (DDR %x, Syndrome %x)";
constexpr char kTextMemoryBank[] = "NMI - Uncorrectable memory error (Bank %d)";
constexpr char kTextMemorySystem[] = "NMI - Uncorrectable memory error (System Memory)";
// The precisions cut the board name to nine characters here and the module ordinal to four in the
// next format, whatever the length of the strings passed.
constexpr char kTextMemoryBoardBank[] = "NMI - Uncorrectable memory error (%.9s, Bank %d)";
constexpr char kTextMemoryBoardSimm[] = "NMI - Uncorrectable memory error (%.9s, %.4s SIMM)";

// The one further argument of a type's line.
enum class Arg : uint8_t {
  // The formatter is still handed a 0, which a format without a conversion ignores.
  None,
  Byte7,            // byte 7, signed
  // Turns a zero-based processor number into the one-based number shown: 0 prints as CPU 1. A byte
  // of 0xFF is -1 and prints as CPU 0.
  Byte7Plus1,       // byte 7, signed, plus 1
  // Drops the high four bits first, so 0x13 gives 3 + 1 = 4.
  Byte7Low4Plus1,   // low four bits of byte 7, plus 1
  DataWord,         // the whole data word, signed
  ExceptionAndCpu,  // exception name of byte 7, then byte 6 plus 1
};

// Where a type has two lines, the condition that picks `alternative`.
enum class Variant : uint8_t { None, Byte7NonZero, Byte6Bit0, Byte7Bit0 };

// One row of the line table. The same argument is passed whichever of the two formats is picked,
// so both must accept the argument kind named in `arg`. `alternative` may be null only with
// Variant::None, where it is never read.
struct TypeLine {
  const char* format;
  Arg arg;
  Variant variant;
  const char* alternative;
};

// Types 2 to 31 (types 0 and 1 and the unknown types have lines of their
// own). A line without the argument ignores it.
constexpr TypeLine kTypeLines[] = {
    /* 2 */ {"NMI - Expansion bus master timeout (Slot %d)", Arg::Byte7, Variant::None, nullptr},
    /* 3 */ {"NMI - Expansion bus slave timeout", Arg::None, Variant::None, nullptr},
    /* 4 */ {"NMI - Expansion board error", Arg::Byte7, Variant::Byte7NonZero,
             "NMI - Expansion board error (Slot %d)"},
    /* 5 */ {"NMI - Expansion bus arbitration error", Arg::None, Variant::None, nullptr},
    /* 6 */ {"NMI - Processor cache parity error (CPU %d)", Arg::Byte7Plus1, Variant::None,
             nullptr},
    /* 7 */ {"NMI - Processor parity error (CPU %d)", Arg::Byte7Plus1, Variant::None, nullptr},
    /* 8 */ {"NMI - System concurrency error", Arg::None, Variant::None, nullptr},
    /* 9 */ {"Processor Failure (CPU %d)", Arg::Byte7Low4Plus1, Variant::None, nullptr},
    /* 10 */ {"Critical Temperature (Zone %d)", Arg::Byte7, Variant::None, nullptr},
    /* 11 */ {"Error detected on boot up (Error %d)", Arg::Byte7, Variant::None, nullptr},
    /* 12 */ {"Exception - %s (CPU %d)", Arg::ExceptionAndCpu, Variant::None, nullptr},
    /* 13 */ {"Server Manager failure (Error %d)", Arg::DataWord, Variant::None, nullptr},
    /* 14 */ {"NMI - Processor internal error 1 (CPU %d)", Arg::Byte7Plus1, Variant::None, nullptr},
    /* 15 */ {"NMI - Processor address error 1 (CPU %d)", Arg::Byte7Plus1, Variant::None, nullptr},
    /* 16 */ {"NMI - Processor internal error 2 (CPU %d)", Arg::Byte7Plus1, Variant::None, nullptr},
    /* 17 */ {"NMI - Processor address error 2 (CPU %d)", Arg::Byte7Plus1, Variant::None, nullptr},
    /* 18 */ {"NMI - CPU local error (CPU %d)", Arg::Byte7Plus1, Variant::None, nullptr},
    /* 19 */ {"NMI - Failsafe timer expiration (CPU %d)", Arg::Byte7Plus1, Variant::None, nullptr},
    /* 20 */ {"NMI - Software generated interrupt (CPU %d)", Arg::Byte7Plus1, Variant::None,
              nullptr},
    /* 21 */ {"ASR base memory parity error", Arg::None, Variant::None, nullptr},
    /* 22 */ {"ASR extended memory parity error", Arg::None, Variant::None, nullptr},
    /* 23 */ {"ASR reset limit reached", Arg::None, Variant::None, nullptr},
    /* 24 */ {"ASR memory parity error", Arg::None, Variant::None, nullptr},
    /* 25 */ {"Abnormal program termination", Arg::None, Variant::None, nullptr},
    /* 26 */ {"ASR test event", Arg::None, Variant::None, nullptr},
    /* 27 */ {"ASR timeout NMI", Arg::None, Variant::None, nullptr},
    /* 28 */ {"Fan Failure ", Arg::None, Variant::Byte6Bit0,
              "Fan Failure - Automatic Shutdown was Initiated "},
    /* 29 */ {"UPS Detected A/C Line Failure", Arg::None, Variant::Byte7Bit0,
              "UPS Detected A/C Line Failure - Automatic Shutdown was Initiated"},
    /* 30 */ {"ASR Detected by ROM", Arg::None, Variant::None, nullptr},
    /* 31 */ {"Redundant Power Supply Failure", Arg::None, Variant::None, nullptr},
};
// The table is indexed by type - 2, so a missing or extra row would shift the text of each type
// after it.
static_assert(std::size(kTypeLines) == kFirstUnknownType - 2, "one line for each of types 2-31");

// Indexed by exception number, 0 to 17. The null entries at 9 and 15 hold the places of numbers
// without a name, and must stay so that later names keep their positions.
constexpr const char* kExceptionNames[] = {
    "Divide error",        "Debug exception",      "NMI",          "Breakpoint",
    "Overflow",            "Bounds check",         "Invalid opcode", "Device not available",
    "Double fault",        nullptr,                "Invalid TSS",  "Segment not present",
    "Stack exception",     "General protection",   "Page fault",   nullptr,
    "Floating point error", "Alignment check",
};
constexpr char kUnknownException[] = "Unknown exception";

// Bytes 4 to 7 of the entry in the machine's own byte order. It copies rather than casts the
// pointer, since nothing guarantees that an entry is aligned for a 32-bit read.
uint32_t DataWord(const uint8_t* entry) {
  uint32_t v = 0;
  std::memcpy(&v, entry + 4, sizeof v);
  return v;
}

// Low byte first on any machine: bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// False selects the row's ordinary format, so a row with Variant::None never reaches its null
// alternative.
bool VariantHolds(Variant variant, const uint8_t* entry) {
  switch (variant) {
    case Variant::None: return false;
    case Variant::Byte7NonZero: return entry[7] != 0;
    case Variant::Byte6Bit0: return (entry[6] & 0x01) != 0;
    case Variant::Byte7Bit0: return (entry[7] & 0x01) != 0;
  }
  return false;
}

// The lead of an entry's line: its condition mark, then the CDI mark.
LogLead LeadOf(const uint8_t* entry, char cdiMark) {
  // These two characters have no terminator, which is why the view below is given its length
  // explicitly. A '!' flags an entry not yet marked OK.
  const char marks[] = {(entry[0] & kMarkedOk) != 0 ? ' ' : '!', cdiMark};
  return LogLeadOf(std::string_view(marks, sizeof marks), entry + 1);
}

// For type 1 the data word is two 16-bit halves: the syndrome in bytes 4 and 5, the DDR word in
// bytes 6 and 7. The location found from them decides which of the five formats is used, and each
// format needs exactly the arguments given in its case.
void BuildMemoryString(char* text, size_t room, const uint8_t* entry, const LogLead& lead) {
  const uint16_t syndrome = Word(entry + 4);
  const uint16_t ddr = Word(entry + 6);
  const MemoryLocation where = DescribeMemoryLocation(syndrome, ddr);
  using Kind = MemoryLocation::Kind;
  switch (where.kind) {
    case Kind::NoFamily:
      // The DDR word goes first because the format prints it first, the reverse of the order in
      // the entry. Without a known family the raw words are all that can be shown.
      FormatLogLine(text, room, lead, kTextMemoryNoFamily, unsigned{ddr}, unsigned{syndrome});
      return;
    case Kind::BankOnly: FormatLogLine(text, room, lead, kTextMemoryBank, where.bank); return;
    case Kind::SystemBoard: FormatLogLine(text, room, lead, kTextMemorySystem); return;
    case Kind::BoardAndBank:
      FormatLogLine(text, room, lead, kTextMemoryBoardBank, where.board, where.bank);
      return;
    case Kind::BoardAndSimm:
      FormatLogLine(text, room, lead, kTextMemoryBoardSimm, where.board, where.ordinal);
      return;
  }
}

}  // namespace

void FormatLogText(char* out, size_t room, const char* format, ...) {
  // With no room there is not even space for a terminator, so the buffer is left untouched.
  if (out == nullptr || room == 0) return;
  va_list args;
  va_start(args, format);
  FormatTextV(out, room, format, args);
  va_end(args);
}

void FormatLogLine(char* out, size_t room, const LogLead& lead, const char* format, ...) {
  if (out == nullptr || room == 0) return;
  // Cut where the whole line formatted at once would be cut.
  const size_t put = lead.length < room - 1 ? lead.length : room - 1;
  // The lead is copied as bytes, not passed through the formatter, so a percent sign in it would
  // have no effect.
  std::memcpy(out, lead.text, put);
  out[put] = '\0';
  // The lead alone overran the buffer. With room 10 and a lead of 20, nine characters and the
  // terminator are in place and nothing of the format may follow.
  if (put < lead.length) return;
  va_list args;
  va_start(args, format);
  // The rest starts on the terminator just written and gets only the space left: room 64 and a
  // lead of 20 leave 44 bytes. If the lead fits exactly, one byte is left, enough for the
  // terminator.
  FormatTextV(out + put, room - put, format, args);
  va_end(args);
}

const char* GetExceptionString(uint8_t number) {
  // The range test must come first, as the number is a raw log byte and can be up to 255. The null
  // test catches the unnamed numbers within the range.
  if (number < std::size(kExceptionNames) && kExceptionNames[number] != nullptr)
    return kExceptionNames[number];
  return kUnknownException;
}

int IsCdi(const uint8_t* entry) {
  // The OK mark is masked off first, so marking an entry as dealt with does not change whether it
  // counts as a CDI event.
  const uint8_t type = entry[0] & kTypeMask;
  // The flag's place depends on the type: bit 0 of byte 5 for exceptions, because their bytes 6
  // and 7 hold the processor and exception numbers, and bit 0 of byte 7 for the two types below.
  if (type == kTypeException) return (entry[5] & 0x01) != 0;
  if (type == kTypeProgramTermination || type == kTypeTimeoutNmi) return (entry[7] & 0x01) != 0;
  return 0;
}

void BuildCriticalErrorString(char* text, size_t room, const uint8_t* entry, char cdiMark) {
  if (text == nullptr || room == 0) return;
  const uint8_t type = entry[0] & kTypeMask;
  // Tested after masking, so a byte of 0x80 also counts as empty. This line has no lead, hence no
  // stamp or marks.
  if (type == kTypeEmpty) {
    FormatLogText(text, room, "%s", kTextEmpty);
    return;
  }
  const LogLead lead = LeadOf(entry, cdiMark);
  if (type == kTypeMemory) {
    BuildMemoryString(text, room, entry, lead);
    return;
  }
  if (type >= kFirstUnknownType) {
    FormatLogLine(text, room, lead, kTextUnknown, int{type}, unsigned{DataWord(entry)});
    return;
  }
  // Types 0, 1 and 32 upward have returned by now, which keeps the index within 0 to 29. Moving
  // this above those checks would read outside the table.
  const TypeLine& line = kTypeLines[type - 2];
  const char* format = VariantHolds(line.variant, entry) ? line.alternative : line.format;
  // Signed on purpose: a byte of 0xFF prints as -1, not 255.
  const int byte7 = static_cast<int8_t>(entry[7]);
  switch (line.arg) {
    case Arg::ExceptionAndCpu:
      // The only line with two further arguments. Byte 6 counts processors from 0, so 0 prints as
      // CPU 1.
      FormatLogLine(text, room, lead, format, GetExceptionString(entry[7]), entry[6] + 1);
      return;
    case Arg::DataWord:
      FormatLogLine(text, room, lead, format,
                    static_cast<int>(static_cast<int32_t>(DataWord(entry))));
      return;
    // Covers the kinds that need at most one integer. Arg::None falls through with 0.
    default: {
      int value = 0;
      if (line.arg == Arg::Byte7) value = byte7;
      if (line.arg == Arg::Byte7Plus1) value = byte7 + 1;
      if (line.arg == Arg::Byte7Low4Plus1) value = (entry[7] & 0x0F) + 1;
      FormatLogLine(text, room, lead, format, value);
      return;
    }
  }
}

void bld_criterr(std::span<const uint8_t> log, std::span<CriticalErrRecord> records,
                 uint32_t head, uint32_t* recordCount, bool* someNotOk, uint32_t slotCount,
                 uint16_t newEntries) {
  *recordCount = 0;
  *someNotOk = false;
  // Counts records, not slots: skipped slots leave no gap in the output.
  uint32_t built = 0;
  bool cdiMarked = false;
  // Must precede the walk, because the lines taken during it may come from the store.
  KeepLogLinesUnder(&critErrLines, MemoryLayout());
  WalkLogNewestFirst(log, slotCount, head, [&](uint32_t slot, const uint8_t* entry) {
    // Stops at the end of the output span, so when the log holds more entries than fit, the newest
    // are the ones kept.
    if (built >= records.size()) return false;
    // Only a whole byte of 0 is skipped here. An entry of 0x80 with a stamp still gets a record,
    // with the text "Empty".
    if (entry[0] == 0 || LogStampEmpty(entry)) return true;

    CriticalErrRecord& r = records[built];
    // The caller's block is reused at each refresh, so without this reset bytes of an earlier
    // entry could stay in the record, for instance behind a shorter text.
    r = CriticalErrRecord{};
    const bool markedOk = (entry[0] & kMarkedOk) != 0;
    r.condition = markedOk ? kConditionOk : kConditionOther;
    if (!markedOk) *someNotOk = true;
    // The stored type is the log's type plus 2: 12 becomes 14, and the highest, 127, becomes 129,
    // which still fits the byte.
    r.errorType = static_cast<uint8_t>((entry[0] & kTypeMask) + 2);
    std::memcpy(r.stamp.data(), entry + 1, r.stamp.size());
    r.dataWord = DataWord(entry);
    std::memcpy(r.rawEntry.data(), entry, r.rawEntry.size());
    // The slot the entry was read from, which the condition request names.
    r.slot = static_cast<uint8_t>(slot);
    char cdiMark = ' ';
    // The walk runs from newest to oldest, so the first CDI entry met is the newest, and it alone
    // gets the star.
    if (!cdiMarked && IsCdi(entry) != 0) {
      cdiMark = '*';
      cdiMarked = true;
    }
    // The CDI mark is passed along with the entry because it is part of the text: when a newer CDI
    // entry arrives, an older entry loses its star although its own bytes are unchanged.
    TakeLogLine(&critErrLines, slot, entry, cdiMark, r.text.data(), [&](char* text, size_t room) {
      BuildCriticalErrorString(text, room, entry, cdiMark);
    });
    ++built;
    return true;
  });
  // Runs after the walk, when the number of records is known. The records stand newest first, so
  // the first one is the newest.
  NumberLogRecords(records, built, &critErrIndexBase, newEntries);
  *recordCount = built;
}

Status wrtCritErr(plat::RegKey base, uint16_t reported, SummaryPass* pass) {
  // The count numbers the records only once they are built; until then it
  // waits for the next refresh.
  critErrUnnumbered = static_cast<uint8_t>(critErrUnnumbered + (reported & 0xFFu));
  // Example of the sum above: 250 waiting and 10 reported give 260, kept as 4. Whole multiples of
  // 256 vanish, which does no harm to indices that wrap at 256 too.
  const uint16_t newEntries = critErrUnnumbered;
  // The summary's key first: one that cannot be opened ends the refresh
  // before anything is written, and the summary is read and written through
  // it.
  SummaryPass alone;
  // A caller without a pass gets one that lives for this call, so both cases share the same path
  // up to the last line.
  SummaryPass& summary = pass != nullptr ? *pass : alone;
  const Status opened = summary.Open(base);
  if (opened != kOk) return opened;

  uint32_t built = 0;
  bool someNotOk = false;
  const Status taken = BuildLogRecords(
      kLogCritical, std::span(critErrRecords), &built,
      [&](std::span<const uint8_t> log, std::span<CriticalErrRecord> block, uint32_t head,
          uint32_t slotCount) {
        uint32_t count = 0;
        bld_criterr(log, block, head, &count, &someNotOk, slotCount, newEntries);
        return count;
      });
  // Returning here leaves critErrUnnumbered as it is, so the new entries are counted at the next
  // refresh.
  if (taken != kOk) return taken;
  // Numbered, or a log without entries that has nothing to number.
  critErrUnnumbered = 0;

  const Status written = Create_keyvals(base, KeyPath(kRowCriticalErr), AgentValueName(kRowCriticalErr),
                                        plat::kRegBinary, critErrRecords, sizeof(CriticalErrRecord), built);
  // The records are written before the health mark and the summary are touched, so a failed write
  // leaves both at their earlier state.
  if (written != kOk) return written;

  const uint32_t condition = someNotOk ? kConditionDegraded : kConditionOk;
  MarkHealth(mibHealthStatusMapDegraded, kHealthCritErr, condition == kConditionDegraded);
  summary.critical = CriticalSummary{condition};
  summary.criticalSet = true;
  // With a pass, success means only that the fields were left in it. They reach the registry when
  // its owner calls Write.
  return pass != nullptr ? kOk : alone.Write();
}

Status init_CritErr() {
  // Done before the first refresh below, so that it starts with no kept lines.
  ForgetLogLines(&critErrLines);
  std::memset(abendMsg, 0, sizeof abendMsg);
  uint32_t length = kAbendTextSize;
  // A failed read may have left part of a text behind, so the buffer is cleared again. The failure
  // is not returned: an absent abend text does not stop the refresh.
  if (getEvVariable(hdev_hlth, kEvAbend, abendMsg, &length) != kOk)
    std::memset(abendMsg, 0, sizeof abendMsg);
  // A text of the whole 256 bytes keeps its first 255 and the terminator.
  abendMsg[kAbendTextSize - 1] = '\0';
  // The Corvina bank map probe has run already, in health initialisation,
  // before the corrected memory log decoded its first location.
  return wrtCritErr(hkey_base, 0);
}

// ---- LastCriticalErr ----------------------------------------------------------

Status ReadLastCriticalErr(plat::RegKey component, LastCriticalErrRecord* record) {
  *record = LastCriticalErrRecord{};
  // Read into a separate record, so that a value of the wrong size never reaches the caller's
  // zeroed one.
  LastCriticalErrRecord stored;
  uint32_t size = sizeof stored;
  const Status read = plat::RegistryQueryValue(component, AgentValueName(kRowHealthComponent),
                                               nullptr, reinterpret_cast<uint8_t*>(&stored), &size);
  // Not written yet, or longer than the record: none of it is taken.
  if (read == plat::kErrorFileNotFound || read == plat::kErrorMoreData) return kOk;
  if (read != kOk) return read;
  // A value shorter than the record reads without an error but is dropped here, and the caller
  // gets zeros.
  if (size == sizeof stored) *record = stored;
  return kOk;
}

Status WriteLastCriticalErr(plat::RegKey base, const LastCriticalErrRecord& record) {
  return Create_keyval(base, KeyPath(kRowHealthComponent), AgentValueName(kRowHealthComponent),
                       plat::kRegBinary, &record, sizeof record);
}

Status OpenLastCriticalErrKey(plat::RegKey base, plat::UniqueKey* component) {
  return plat::RegistryOpenKey(base, KeyPath(kRowHealthComponent), plat::RegAccess::All,
                               component->put());
}

Status SetLastCriticalErr(plat::RegKey component, const LastCriticalErrRecord& record) {
  return plat::RegistrySetValue(component, AgentValueName(kRowHealthComponent), plat::kRegBinary,
                                reinterpret_cast<const uint8_t*>(&record), sizeof record);
}

// Run by RewriteLastCriticalErr on the record just read, while its lock is held. It sets only the
// critical log's fields, so those of the corrected log pass through unchanged.
void CriticalSummary::operator()(LastCriticalErrRecord& r) const {
  r.critLogStatus = kCritLogStatusWritten;
  r.critLogCondition = condition;
  std::memcpy(r.abendText.data(), abendMsg, r.abendText.size());
}

Status SummaryPass::Open(plat::RegKey base) {
  // Makes a repeated call free: whichever refresh comes first opens the key, and `base` is not
  // looked at again while it stays open.
  if (*key) return kOk;
  return OpenLastCriticalErrKey(base, key);
}

Status SummaryPass::Write() {
  // A pass whose refreshes both failed before leaving fields must not rewrite the record, and its
  // key may not even be open.
  if (!criticalSet && !correctedSet) return kOk;
  const Status written = RewriteLastCriticalErr(key->get(), [&](LastCriticalErrRecord& r) {
    if (correctedSet) corrected(r);
    if (criticalSet) critical(r);
  });
  // Closes the key through the pointer, so a key kept by the poll thread is closed too, not just
  // the pass's own.
  if (written != kOk) key->reset();
  return written;
}

// ---- SET requests on log entries -------------------------------------------------

bool LogEntryIndex(const SetInstance* instance, uint8_t* index) {
  // The index is set only when the instance is accepted. Its second part is cut to one byte: 456
  // names index 200.
  if (instance == nullptr || instance->subIdCount != 2 || instance->subIds == nullptr) return false;
  if (instance->subIds[0] != 2) return false;
  *index = static_cast<uint8_t>(instance->subIds[1] & 0xFF);
  return true;
}

Status SendLogCondition(uint8_t selector, const uint8_t* entry, uint8_t slot) {
  // Declared first so that the handle is released on each way out below.
  HeldDevice device;
  if (!plat::NtSuccess(OpenDevice(kHealthDeviceName, device.put()))) {
    MvxMgmtReportError(evt::kSetDriverRequestFailed, nullptr, HLTH_SET_LOG_CONDITION);
    return kFailed;
  }
  // Zeroed first, so that no stale stack bytes reach the driver in parts of the request not set
  // below.
  LogConditionRequest request{};
  request.selector = selector;
  std::memcpy(request.entry, entry, sizeof request.entry);
  request.slot = slot;
  if (plat::DeviceControl(device.get(), HLTH_SET_LOG_CONDITION, &request, sizeof request, nullptr,
                          0) != plat::kStatusSuccess) {
    MvxMgmtReportError(evt::kSetDriverRequestFailed, nullptr, HLTH_SET_LOG_CONDITION);
    return kFailed;
  }
  // Sent only after the condition was accepted, so that the poll thread wakes to a log already
  // changed. If just this request fails, the result is a failure although the entry's condition
  // has been sent.
  if (plat::DeviceControl(device.get(), HLTH_WAKE, nullptr, 0, nullptr, 0) !=
      plat::kStatusSuccess) {
    MvxMgmtReportError(evt::kSetDriverRequestFailed, nullptr, HLTH_WAKE);
    return kFailed;
  }
  return kOk;
}

Status setCritCondition(uint32_t /*type*/, const SetInstance* instance, const SetValue* value) {
  constexpr int32_t kMarkOk = SetTypeOf(kSetCritCondition).lowest;
  // Ties the request's range to a single value, the OK constant. Widening that range in the SET
  // table stops the build here, because the code below can only mark entries OK.
  static_assert(kMarkOk == kConditionOk && SetTypeOf(kSetCritCondition).highest == kMarkOk);
  if (value == nullptr || value->valueType != kAsnInteger || value->intValue != kMarkOk)
    return kFailed;
  uint8_t wanted = 0;
  if (!LogEntryIndex(instance, &wanted)) return kFailed;

  uint8_t* block = nullptr;
  uint32_t count = 0, size = 0;
  const Status read = readRegistryTableData(&block, kRowCriticalErr, &count, &size);
  // Takes over the block before the status is tested, so the early return is covered as well.
  const HeldHeap<uint8_t> table(block);
  if (read != kOk) return read;

  CriticalErrRecord record;
  // Looks in the records the last refresh wrote, not in the live log, because the index the caller
  // names exists only there.
  if (!FindLogRecord(table.get(), size, count, wanted, &record)) return kFailed;
  // An entry already marked OK is refused, and the driver is not called.
  if (record.condition == kConditionOk) return kFailed;
  // The driver is told the slot and the raw bytes, not the index, which is this program's own
  // numbering. The stored record is not changed here; its new condition appears once a refresh
  // reads the log again.
  return SendLogCondition(kLogCritical, record.rawEntry.data(), record.slot);
}

}  // namespace mvx

// The health driver and the firmware behind it, answering every control
// code from the machine's state. Requests arrive on any thread; one mutex
// guards the state and is never held while a wait request blocks.
#include "machine/machine.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "hlthif/hlthioctl.h"
#include "machine/bounded_read.h"
#include "machine/caller.h"
#include "machine/description.h"
#include "machine/eisa.h"
#include "platform/raii.h"
#include "platform/sim/device_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/system_control.h"
#include "platform/sync.h"

namespace machine {
namespace detail {
// The text comes with an explicit size, and DefaultMachineText builds its string from both, so
// nothing here relies on a terminating NUL.
extern const char kDefaultMachineJson[];
extern const size_t kDefaultMachineJsonSize;
}  // namespace detail

namespace {

using namespace detail;
using plat::NtStatus;

// Firmware reply statuses of the ROM call (byte 1 of the reply).
constexpr uint8_t kRomOk = 0x00;
constexpr uint8_t kRomNotPresent = 0x86;  // no such service, or nothing behind it
constexpr uint8_t kRomBadRequest = 0x87;  // a buffer missing or too small, a bad selector

// The largest physical memory read the driver maps at once.
constexpr uint32_t kMaxPhysicalRead = 1u << 20;
// What the size limit's complaint calls a machine file.
constexpr char kMachineFileKind[] = "a machine file";

constexpr uint8_t kCriticalMarkedOk = 0x80;

// The part of a port that changes as it is used; its kind, stream bytes and writable mask stay in
// the constant description. `latch` holds the value of a Latch port and also selects the entry of
// an Indexed port that names this one. `streamPosition` counts the stream bytes already read.
struct PortState {
  uint8_t latch = 0;
  size_t streamPosition = 0;
};

// A read hands out `value` only while `status` is kEvStatusOk, and a write through HLTH_SET_EV is
// refused with `writeStatus` when that is anything else. The two are independent, so a variable
// can be readable and still refuse writes.
struct VariableState {
  std::optional<std::vector<uint8_t>> value;
  uint32_t status = mvx::kEvStatusOk;
  uint32_t writeStatus = mvx::kEvStatusOk;
};

struct LogState {
  uint8_t head = 0;
  uint8_t status = 0;
  std::vector<LogEntry> entries;
};

// A pending HLTH_WAIT_EVENT: the thread blocks on `event` until a record is
// handed to it. A setter takes the waiter off the list and gives it its
// outcome (`record` or `cancelled`) under the machine's mutex, then sets
// `event` after leaving the mutex: a waiter woken by its event needs the
// mutex no more, however long the set keeps the setter from running on.
struct Waiter {
  // Borrowed: the UniqueHandle in NextCompletion owns it, and `secondCloses` decides whether that
  // ownership is given up.
  plat::Handle event = nullptr;
  uint64_t tag = 0;  // the request's, for a cancel
  bool cancelled = false;
  std::optional<mvx::HealthEventRecord> record;
  // The event is closed by its waiter, except when the waiter leaves with an
  // outcome but without its set (its wait failed, or its thread ended): then
  // the second of the two to get here, the leaving waiter or the setter done
  // with its set, closes it.
  std::atomic<bool> secondCloses{false};
};

// Sets the event of a waiter taken off the list (the mutex not held).
void Signal(Waiter& waiter) {
  const sim::DriverWork driverWork;
  // On the ordinary path the waiter wakes, closes the event itself and never touches
  // `secondCloses`, so the exchange below returns false and nothing is closed here. It returns
  // true only when the waiter left first and released its handle, which makes this the last use of
  // the event. The caller's shared_ptr keeps the Waiter alive through both lines, even if the
  // waiting thread has already returned.
  plat::SyncSetEvent(waiter.event);
  if (waiter.secondCloses.exchange(true)) plat::HandleClose(waiter.event);
}

// The name ends at the first NUL, which must lie within inputLength; bytes after it are ignored,
// so "ABC\0xyz" gives "ABC". Input without a NUL, or with one as its first byte, gives nullopt,
// which both variable calls answer with kStatusInvalidParameter.
std::optional<std::string> NameFrom(const void* input, uint32_t inputLength) {
  const auto* bytes = static_cast<const char*>(input);
  const void* nul = std::memchr(bytes, '\0', inputLength);
  if (nul == nullptr || nul == bytes) return std::nullopt;
  return std::string(bytes, static_cast<const char*>(nul));
}

// PowerOnChecked registers the object as a device handler through shared_from_this, so an instance
// must be owned by a shared_ptr before it is powered on, as ParseMachine arranges with
// make_shared.
class MachineImpl final : public Machine,
                          public sim::DeviceHandler,
                          public std::enable_shared_from_this<MachineImpl> {
 public:
  // The non-volatile state (CMOS, variables, logs) is copied out of the description once, here.
  // PowerOnChecked repeats only ResetHardware, so changes made to that state while running survive
  // a later power-on.
  MachineImpl(Description d, std::string source) : d_(std::move(d)), source_(std::move(source)) {
    cmos_ = d_.cmos;
    for (const auto& [name, v] : d_.variables) variables_[name] = {v.value, v.status, v.writeStatus};
    for (size_t i = 0; i < 2; ++i) logs_[i] = {d_.logs[i].head, d_.logs[i].status, d_.logs[i].entries};
    // The initial flag comes from the first byte of the variable alone: "1" gives true, while "0",
    // an empty value or a missing variable gives false.
    const auto sts = variables_.find(mvx::kEvAsrStatus);
    asrEnabled_ = sts != variables_.end() && sts->second.value && !sts->second.value->empty() &&
                  sts->second.value->front() == '1';
    ResetHardware();
  }

  const std::string& Name() const override { return d_.name; }
  const std::string& ClockStart() const override { return d_.clockStart; }
  const std::optional<std::vector<uint8_t>>& EisaConfiguration() const override { return d_.eisa; }

  // For callers that have no LoadError to fill: the same steps, with a failure thrown as the text
  // of Describe.
  void PowerOn() override {
    LoadError error;
    if (!PowerOnChecked(&error)) throw std::runtime_error(error.Describe());
  }

  bool PowerOnChecked(LoadError* error) override {
    // The registry import is the one step here that reports failure, and it comes first: when it
    // fails, the hardware state has not been reset and no device, file or fault has been added by
    // this call.
    if (d_.registry) {
      std::string message;
      if (!sim::RegistryImport(*d_.registry, false, &message)) {
        if (error != nullptr) *error = {source_, "registry", message};
        return false;
      }
    }
    {
      // ResetHardware needs the mutex, but the block ends before the calls into the simulator, so
      // they run without it.
      std::lock_guard lock(mutex_);
      ResetHardware();
    }
    sim::DeviceRegister(mvx::kHealthDeviceName, shared_from_this());
    if (d_.eisa)
      sim::RegistryPut(kEisaKeyPath, {kEisaValueName, kRegFullResourceDescriptor, *d_.eisa});
    for (const FileDescription& f : d_.files) {
      if (f.directory)
        sim::DirectoryAdd(f.path);
      else
        sim::FileAdd(f.path, f.content, f.runsMs, f.exitCode);
    }
    sim::SystemConfigure(d_.system);
    sim::EventLogSetReachable(d_.reachable);
    // Faults are laid once in the life of the object. Without the flag a second power-on would add
    // each described fault again.
    if (!faultsLaid_) {
      for (const sim::Fault& f : d_.faults) sim::FaultAdd(f);
      faultsLaid_ = true;
    }
    return true;
  }

  // Every wait pending takes the event: a second caller's wait never takes
  // it from the agent's.
  void QueueHealthEvent(const mvx::HealthEventRecord& record) override {
    // With no wait pending the record is kept for the next one. Otherwise each pending waiter gets
    // its own copy and nothing is kept. The list is emptied under the mutex, so no other setter
    // can give these waiters a second outcome, and the events are set only after the mutex is
    // released.
    std::list<std::shared_ptr<Waiter>> woken;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        completions_.push_back(record);
        return;
      }
      woken = std::exchange(waiters_, {});
      for (const auto& w : woken) w->record = record;
    }
    for (const auto& w : woken) Signal(*w);
  }

  bool SetLogEntry(uint32_t log, uint32_t slot, const uint8_t (&entry)[8], bool makeHead) override {
    std::lock_guard lock(mutex_);
    // The selector is checked before it indexes `logs_`, and the slot against the entries that
    // exist, so a request outside either range changes nothing and returns false.
    if (log > mvx::kLogCorrected || slot >= logs_[log].entries.size()) return false;
    std::copy(std::begin(entry), std::end(entry), logs_[log].entries[slot].begin());
    if (makeHead) logs_[log].head = static_cast<uint8_t>(slot);
    return true;
  }

  void SetFirmwareVariable(const std::string& name,
                           const std::optional<std::vector<uint8_t>>& value) override {
    std::lock_guard lock(mutex_);
    // No value removes the variable, and reads then answer kEvStatusNotFound. A value replaces the
    // whole state, so a described error status for reads or writes is dropped too; SetVariable and
    // SetAsr change only the value.
    if (!value)
      variables_.erase(name);
    else
      variables_[name] = VariableState{*value, mvx::kEvStatusOk, mvx::kEvStatusOk};
  }

  nlohmann::ordered_json ExportState() const override;
  nlohmann::ordered_json ExportSettings() const override;

  // Cancels the wait that carries `tag`. A cancel can overtake its own request, so a tag not found
  // among the waiters is remembered, and NextCompletion consumes it just before it would list the
  // wait.
  void CancelWait(uint64_t tag) override {
    std::shared_ptr<Waiter> woken;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(waiters_.begin(), waiters_.end(), [tag](const auto& w) { return w->tag == tag; });
      if (it == waiters_.end()) {
        cancelled_.insert(tag);  // before the wait was listed
        return;
      }
      woken = *it;
      waiters_.erase(it);
      woken->cancelled = true;
    }
    Signal(*woken);
  }

  // Drops a remembered cancel that no wait consumed, for instance because the wait found a record
  // at once. Left in the set, it would cancel a later request that reused the tag.
  void RequestEnded(uint64_t tag) override {
    std::lock_guard lock(mutex_);
    cancelled_.erase(tag);
  }

  NtStatus Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                   uint32_t outputLength, uint32_t* returned) override {
    // The count is zeroed before anything can fail, so a refused request reports no bytes. The
    // local stands in when the caller wants no count, which lets the handlers write through the
    // reference without a check.
    uint32_t ignored = 0;
    uint32_t& out = returned != nullptr ? *returned : ignored;
    out = 0;
    // A null buffer gets past this only with length 0. The handlers therefore compare lengths
    // before they copy and need no null checks of their own for the two buffers.
    if ((input == nullptr && inputLength != 0) || (output == nullptr && outputLength != 0))
      return plat::kStatusInvalidParameter;
    switch (code) {
      case mvx::HLTH_ROM_CALL: return RomCall(input, inputLength, output, outputLength, out);
      case mvx::HLTH_GET_INFO: return GetInfo(output, outputLength, out);
      case mvx::HLTH_READ_CMOS: return ReadCmos(output, outputLength, out);
      case mvx::HLTH_PORT_IN: return PortIn(input, inputLength, output, outputLength, out);
      case mvx::HLTH_PORT_OUT: return PortOut(input, inputLength);
      case mvx::HLTH_WAIT_EVENT: return WaitEvent(output, outputLength, out);
      case mvx::HLTH_WAKE: return Wake();
      case mvx::HLTH_READ_PHYSMEM: return ReadPhysicalMemory(input, inputLength, output, outputLength, out);
      case mvx::HLTH_GET_EISA_UTIL: return UtilSample(output, outputLength, out);
      case mvx::HLTH_ASR_DISABLE: return SetAsr(false);
      case mvx::HLTH_ASR_ENABLE: return SetAsr(true);
      case mvx::HLTH_UTIL_COUNTER: return UtilCounter(output, outputLength, out);
      case mvx::HLTH_GET_EV: return GetVariable(input, inputLength, output, outputLength, out);
      case mvx::HLTH_SET_EV: return SetVariable(input, inputLength, output, outputLength, out);
      case mvx::HLTH_SET_LOG_CONDITION: return SetLogCondition(input, inputLength);
      default: return plat::kStatusInvalidDeviceRequest;
    }
  }

 private:
  // The firmware variables and the CMOS, with mutex_ held.
  nlohmann::ordered_json SettingsLocked() const;
  // Power-on state of the hardware registers (the CMOS contents, variables
  // and logs are non-volatile and stay).
  void ResetHardware() {
    // Called with the mutex held, or from the constructor before the object is shared. Each
    // described port gets a fresh state: the latch returns to the described value and a stream
    // starts again at its first byte. The utilization samples restart as well, while the record of
    // port writes and any kept completions stay.
    cmosIndex_ = 0;
    ports_.clear();
    for (const auto& [port, p] : d_.ports) ports_[port] = {p.value, 0};
    nextSample_ = 0;
  }

  // --- ports (mutex held) ---
  uint8_t ReadPort(uint16_t port) {
    // The CMOS data port is answered before the described ports are searched, so a description of
    // that port has no effect. The index is in range because WritePort masks it to 0..127 and the
    // CMOS has 128 bytes.
    if (port == kCmosDataPort) return cmos_[cmosIndex_];
    const auto it = d_.ports.find(port);
    if (it == d_.ports.end()) return kFloatingBus;
    const PortDescription& p = it->second;
    PortState& s = ports_[port];
    switch (p.kind) {
      case PortDescription::Kind::Latch: return s.latch;
      case PortDescription::Kind::Stream:
        // Reading consumes: a stream of {5, 9} returns 5, 9, 0, 0 and so on until the next reset.
        return s.streamPosition < p.stream.size() ? p.stream[s.streamPosition++] : 0;
      case PortDescription::Kind::Indexed: {
        // The index port must itself be described as a Latch for writes to move the selection,
        // since WritePort drops writes to other kinds. A latch of 0x13 selects entry 3. An index
        // port with no state yet gets a zeroed one here and selects entry 0; inserting it leaves
        // the reference `s` valid, as std::map does not move its elements.
        const int16_t v = p.indexed[ports_[p.indexPort].latch & 0x0F];
        return v < 0 ? kFloatingBus : static_cast<uint8_t>(v);
      }
      case PortDescription::Kind::Fixed: return p.value;
    }
    return kFloatingBus;
  }

  void WritePort(uint16_t port, uint8_t value) {
    // Recorded before the port is looked up, so the exported list also shows writes that have no
    // effect, in the order they were made.
    portWrites_.emplace_back(port, value);
    if (port == kCmosIndexPort) {
      cmosIndex_ = value & 0x7F;  // bit 7 masks NMI on the real chip
      return;
    }
    if (port == kCmosDataPort) {
      cmos_[cmosIndex_] = value;
      return;
    }
    const auto it = d_.ports.find(port);
    if (it == d_.ports.end() || it->second.kind != PortDescription::Kind::Latch) return;
    const PortDescription& p = it->second;
    // Bits outside `writable` come from the described value and not from the current latch, so
    // they can never drift. With value 0xF0 and writable 0x0F, writing 0xA5 gives 0xF0 | 0x05 =
    // 0xF5.
    ports_[port].latch = static_cast<uint8_t>((p.value & ~p.writable) | (value & p.writable));
  }

  // --- control codes ---
  NtStatus RomCall(const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                   uint32_t& returned) {
    if (inputLength < sizeof(mvx::RomCallBlock)) return plat::kStatusInvalidParameter;
    if (outputLength < sizeof(mvx::RomCallBlock)) return plat::kStatusBufferTooSmall;
    mvx::RomCallBlock request;
    std::memcpy(&request, input, sizeof request);
    // The reply starts as a copy of the request, so words that a service does not set go back
    // unchanged. Working on local copies also lets input and output be the same buffer.
    mvx::RomCallBlock reply = request;
    uint8_t status = kRomNotPresent;
    // Only the low 16 bits select the service; the upper half is ignored here and echoed in the
    // reply.
    switch (request.words[0] & 0xFFFF) {
      case mvx::kRomReadAssetText: status = AssetText(request); break;
      case mvx::kRomReadErrorLog: status = ErrorLog(request, &reply); break;
      default: break;
    }
    // Only byte 1 is replaced: 0x12345678 with status 0x86 becomes 0x12348678. A refusal by the
    // firmware is reported in this byte alone, and the control code still returns success, so
    // callers must check both.
    reply.words[0] = (reply.words[0] & ~0xFF00u) | uint32_t{status} << 8;
    std::memcpy(output, &reply, sizeof reply);
    returned = sizeof reply;
    return plat::kStatusSuccess;
  }

  // Reads only the constant description, so it needs no mutex. The reply is the length byte, then
  // the text, padded with zeros, or cut when it is longer than the reply minus one byte. The
  // length byte is the described one and is not computed from the text, so the two may disagree.
  uint8_t AssetText(const mvx::RomCallBlock& request) const {
    if (!d_.assetText) return kRomNotPresent;
    void* area = mvx::RomCallBuffer(request);
    if (area == nullptr) return kRomBadRequest;
    uint8_t reply[mvx::kAssetReplySize] = {};
    reply[0] = d_.assetLength;
    std::memcpy(reply + 1, d_.assetText->data(), std::min(d_.assetText->size(), sizeof reply - 1));
    return WriteToCaller(area, reply, sizeof reply) ? kRomOk : kRomBadRequest;
  }

  // Request: selector in word 1, buffer size in word 2, buffer in words 4-5.
  // Reply: the whole log's size in word 2, head in byte 12, entry size in byte 13.
  uint8_t ErrorLog(const mvx::RomCallBlock& request, mvx::RomCallBlock* reply) {
    const uint32_t selector = request.words[1];
    if (selector > mvx::kLogCorrected) return kRomBadRequest;
    std::lock_guard lock(mutex_);
    const LogState& log = logs_[selector];
    if (log.status != kRomOk) return log.status;
    const uint32_t size = static_cast<uint32_t>(log.entries.size()) * mvx::kLogEntrySize;
    // Without a buffer the call is a size query: it skips the copy and still returns the size and
    // head below, so a caller can ask first and allocate afterwards. With a buffer, one too small
    // for the whole log is refused, and no partial log is written.
    if (void* buffer = mvx::RomCallBuffer(request); buffer != nullptr) {
      if (request.words[2] < size) return kRomBadRequest;
      std::vector<uint8_t> bytes(size);
      for (size_t i = 0; i < log.entries.size(); ++i)
        std::memcpy(bytes.data() + i * mvx::kLogEntrySize, log.entries[i].data(), mvx::kLogEntrySize);
      if (!WriteToCaller(buffer, bytes.data(), bytes.size())) return kRomBadRequest;
    }
    reply->words[2] = size;
    // The head is the low byte and the entry size the next one: head 5 with 8-byte entries would
    // give 0x0805.
    reply->words[3] = uint32_t{log.head} | mvx::kLogEntrySize << 8;
    return kRomOk;
  }

  NtStatus GetInfo(void* output, uint32_t outputLength, uint32_t& returned) const {
    if (outputLength < mvx::kHealthInfoSize) return plat::kStatusBufferTooSmall;
    std::memcpy(output, d_.healthInfo.data(), mvx::kHealthInfoSize);
    returned = mvx::kHealthInfoSize;
    return plat::kStatusSuccess;
  }

  NtStatus ReadCmos(void* output, uint32_t outputLength, uint32_t& returned) {
    if (outputLength < mvx::kCmosImageSize) return plat::kStatusBufferTooSmall;
    std::lock_guard lock(mutex_);
    std::memcpy(output, cmos_.data(), mvx::kCmosImageSize);
    returned = mvx::kCmosImageSize;
    return plat::kStatusSuccess;
  }

  static bool ReadPortRequest(const void* input, uint32_t inputLength, mvx::PortRequest* request) {
    if (inputLength < sizeof *request) return false;
    std::memcpy(request, input, sizeof *request);
    // Only byte accesses are accepted. The port is checked while still at its full width, because
    // the callers cast it to 16 bits and 0x10070 would otherwise turn into the CMOS index port
    // 0x70.
    return request->accessSize == 1 && request->port <= 0xFFFF;
  }

  NtStatus PortIn(const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                  uint32_t& returned) {
    mvx::PortRequest request;
    if (!ReadPortRequest(input, inputLength, &request)) return plat::kStatusInvalidParameter;
    if (outputLength < sizeof request) return plat::kStatusBufferTooSmall;
    {
      // Even a read needs the mutex, since it can advance a stream or add a port state.
      std::lock_guard lock(mutex_);
      request.value = ReadPort(static_cast<uint16_t>(request.port));
    }
    std::memcpy(output, &request, sizeof request);
    returned = sizeof request;
    return plat::kStatusSuccess;
  }

  NtStatus PortOut(const void* input, uint32_t inputLength) {
    mvx::PortRequest request;
    // The value may be up to 16 bits wide, but the access is one byte: 0x1234 writes 0x34.
    if (!ReadPortRequest(input, inputLength, &request) || request.value > 0xFFFF)
      return plat::kStatusInvalidParameter;
    std::lock_guard lock(mutex_);
    WritePort(static_cast<uint16_t>(request.port), static_cast<uint8_t>(request.value));
    return plat::kStatusSuccess;
  }

  NtStatus WaitEvent(void* output, uint32_t outputLength, uint32_t& returned) {
    // Checked before a record is taken, so a buffer that is too small does not use one up.
    if (outputLength < sizeof(mvx::HealthEventRecord)) return plat::kStatusBufferTooSmall;
    mvx::HealthEventRecord record{};
    const NtStatus status = NextCompletion(&record);
    if (!plat::NtSuccess(status)) return status;
    std::memcpy(output, &record, sizeof record);
    returned = sizeof record;
    return plat::kStatusSuccess;
  }

  // A kept completion at once, or else blocks until one is handed over.
  NtStatus NextCompletion(mvx::HealthEventRecord* record) {
    // The quick path for a record already kept; it avoids creating an event that would not be
    // needed.
    if (TakeCompletion(record)) return plat::kStatusSuccess;
    plat::UniqueHandle event(plat::SyncCreateEvent(false, false));
    if (!event) return plat::kStatusInsufficientResources;
    const auto waiter = std::make_shared<Waiter>();
    waiter->event = event.get();
    waiter->tag = CurrentRequestTag();
    {
      std::lock_guard lock(mutex_);
      // This second look and the listing below happen under one lock. A record queued after the
      // quick path is therefore either found here or handed to the listed waiter, and cannot fall
      // between the two. A kept record also wins over a cancel that came early.
      if (!completions_.empty()) {  // arrived while the event was made
        *record = completions_.front();
        completions_.pop_front();
        return plat::kStatusSuccess;
      }
      // Erasing doubles as the test: it returns 1 when CancelWait came first, and the tag is used
      // up in the same step.
      if (cancelled_.erase(waiter->tag) != 0) return plat::kStatusCancelled;
      waiters_.push_back(waiter);
    }
    // On every way out but its event's set, the unwinding of an ended thread
    // too: leaves the list, or, taken off it by a setter whose set may still
    // come, leaves the close to the second of the two.
    struct Leave {
      MachineImpl* self;
      Waiter* waiter;
      plat::UniqueHandle* event;
      bool set = false;
      ~Leave() {
        // `leave` is declared after `event` and so is destroyed before it, which lets the lines
        // below decide whether the handle is still closed here. A waiter with no outcome just
        // leaves the list, since no setter knows of it. With an outcome, the first to reach the
        // exchange sees false: if that is this thread, it releases the handle for Signal to close;
        // if Signal was first, the handle's own destructor closes it.
        if (set) return;
        std::lock_guard lock(self->mutex_);
        if (!waiter->record && !waiter->cancelled) {
          self->waiters_.remove_if([this](const auto& w) { return w.get() == waiter; });
          return;
        }
        if (!waiter->secondCloses.exchange(true)) event->release();
      }
    } leave{this, waiter.get(), &event};
    for (;;) {
      const uint32_t wait = plat::SyncWait(event.get(), plat::kInfinite);
      if (wait == plat::kWaitObject0) {
        // Set by the setter that gave the outcome, which the set orders
        // before this return.
        leave.set = true;
        if (!waiter->record) return plat::kStatusCancelled;
        *record = *waiter->record;
        return plat::kStatusSuccess;
      }
      // The wait returned without the event, yet a setter may already have given an outcome, so
      // that is looked at before a failure is reported and a handed-over record is not lost. Any
      // other return goes round and waits again. This lock is local to the loop body and is
      // released before ~Leave locks the same mutex, which is not recursive.
      std::lock_guard lock(mutex_);
      if (waiter->record) {
        *record = *waiter->record;
        return plat::kStatusSuccess;
      }
      if (waiter->cancelled) return plat::kStatusCancelled;
      if (wait == plat::kWaitFailed) return plat::kStatusUnsuccessful;
    }
  }

  bool TakeCompletion(mvx::HealthEventRecord* record) {
    std::lock_guard lock(mutex_);
    if (completions_.empty()) return false;
    *record = completions_.front();
    completions_.pop_front();
    return true;
  }

  // Makes a wait return with an all-zero record. Every pending waiter gets one. With none pending,
  // one is kept only when the queue is empty, because a record already there ends the next wait
  // just as well, so repeated wakes do not pile up.
  NtStatus Wake() {
    std::list<std::shared_ptr<Waiter>> woken;
    {
      std::lock_guard lock(mutex_);
      if (!waiters_.empty()) {
        woken = std::exchange(waiters_, {});
        for (const auto& w : woken) w->record = mvx::HealthEventRecord{};
      } else if (completions_.empty()) {
        completions_.push_back({});  // kept for the next wait
      }
    }
    for (const auto& w : woken) Signal(*w);
    return plat::kStatusSuccess;
  }

  NtStatus SetAsr(bool enabled) {
    std::lock_guard lock(mutex_);
    // The flag and the variable change under one lock, so an export sees them agree after this
    // call. Only the value is assigned: a described read or write status stays, and a missing
    // variable is created.
    asrEnabled_ = enabled;
    variables_[mvx::kEvAsrStatus].value = std::vector<uint8_t>{static_cast<uint8_t>(enabled ? '1' : '0')};
    return plat::kStatusSuccess;
  }

  // The descriptor is taken from the input when one is given (a real driver
  // sees only that under the buffered method), else from the output.
  NtStatus ReadPhysicalMemory(const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                              uint32_t& returned) const {
    if (outputLength < sizeof(mvx::PhysMemDescriptor)) return plat::kStatusBufferTooSmall;
    mvx::PhysMemDescriptor descriptor;
    const bool inInput = inputLength >= sizeof descriptor;
    // Copied to a local so that the length and destination checked below are the ones used. Output
    // must have room for a descriptor even when the input supplies it.
    std::memcpy(&descriptor, inInput ? input : output, sizeof descriptor);
    if (descriptor.length != 0) {
      // The limit is applied before the buffer is allocated, so a request cannot ask for more than
      // 1 MiB. A length of 0 skips all of this and succeeds without looking at the destination.
      if (descriptor.destination == nullptr || descriptor.length > kMaxPhysicalRead)
        return plat::kStatusInvalidParameter;
      std::vector<uint8_t> bytes(descriptor.length);
      // The bytes are gathered in a private buffer first, so an address range that cannot be read
      // leaves the caller's destination untouched.
      if (!d_.memory.Read(descriptor.address, bytes.data(), descriptor.length) ||
          !WriteToCaller(descriptor.destination, bytes.data(), bytes.size()))
        return plat::kStatusInvalidParameter;
    }
    returned = sizeof descriptor;
    return plat::kStatusSuccess;
  }

  NtStatus UtilSample(void* output, uint32_t outputLength, uint32_t& returned) {
    if (outputLength < sizeof(mvx::UtilSample)) return plat::kStatusBufferTooSmall;
    mvx::UtilSample sample{0, 0, 0};
    {
      std::lock_guard lock(mutex_);
      if (!d_.samples.empty()) {
        // The last sample repeats once the list is used up: with three samples the calls return 0,
        // 1, 2, 2 and so on, as nextSample_ stops at 3 and the minimum picks 2. A machine without
        // samples answers zeros.
        sample = d_.samples[std::min(nextSample_, d_.samples.size() - 1)];
        if (nextSample_ < d_.samples.size()) ++nextSample_;
      }
    }
    std::memcpy(output, &sample, sizeof sample);
    returned = sizeof sample;
    return plat::kStatusSuccess;
  }

  NtStatus UtilCounter(void* output, uint32_t outputLength, uint32_t& returned) const {
    if (outputLength < sizeof d_.utilCounter) return plat::kStatusBufferTooSmall;
    std::memcpy(output, &d_.utilCounter, sizeof d_.utilCounter);
    returned = sizeof d_.utilCounter;
    return plat::kStatusSuccess;
  }

  NtStatus GetVariable(const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                       uint32_t& returned) {
    const auto name = NameFrom(input, inputLength);
    if (!name) return plat::kStatusInvalidParameter;
    if (outputLength < sizeof(mvx::EvBlockHeader)) return plat::kStatusBufferTooSmall;
    // Starts as the answer for an unknown name. That is a successful request whose header says
    // kEvStatusNotFound, not a failed control code.
    mvx::EvBlockHeader header{mvx::kEvStatusNotFound, 0};
    size_t copied = 0;
    auto* data = static_cast<uint8_t*>(output) + sizeof header;
    {
      std::lock_guard lock(mutex_);
      const auto it = variables_.find(*name);
      if (it != variables_.end()) {
        const VariableState& v = it->second;
        header.status = v.status;
        if (v.status == mvx::kEvStatusOk && v.value) {
          // The length says how long the variable is; the data area holds
          // what fits of it.
          header.length = static_cast<uint32_t>(v.value->size());
          // The subtraction cannot wrap, since outputLength was checked against the header above.
          // A 10-byte variable with room for 4 copies 4 and still reports length 10, which tells
          // the caller how much to ask for.
          copied = std::min<size_t>({v.value->size(), mvx::kEvDataRoom, outputLength - sizeof header});
          if (copied != 0) std::memcpy(data, v.value->data(), copied);
        }
      }
    }
    std::memcpy(output, &header, sizeof header);
    returned = static_cast<uint32_t>(sizeof header + copied);
    return plat::kStatusSuccess;
  }

  NtStatus SetVariable(const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                       uint32_t& returned) {
    const auto name = NameFrom(input, inputLength);
    if (!name) return plat::kStatusInvalidParameter;
    if (outputLength < sizeof(mvx::EvBlockHeader)) return plat::kStatusBufferTooSmall;
    mvx::EvBlockHeader header;
    // Here the output buffer is also an input: it brings the header and the new data, while the
    // input holds only the name. The length is then checked against what follows the header before
    // any data byte is read.
    std::memcpy(&header, output, sizeof header);
    if (header.length > outputLength - sizeof header) return plat::kStatusInvalidParameter;
    const auto* data = static_cast<const uint8_t*>(output) + sizeof header;
    {
      std::lock_guard lock(mutex_);
      const auto it = variables_.find(*name);
      // A described write refusal comes first, then the size limit; both leave the old value in
      // place and are reported in the header of a successful request. A length of 0 stores an
      // empty value and does not delete the variable. The read status is kept, so a variable
      // described as unreadable stays so after a write.
      if (it != variables_.end() && it->second.writeStatus != mvx::kEvStatusOk) {
        header.status = it->second.writeStatus;
      } else if (header.length > mvx::kEvDataRoom) {
        header.status = mvx::kEvStatusFailed;
      } else {
        variables_[*name].value = std::vector<uint8_t>(data, data + header.length);
        header.status = mvx::kEvStatusOk;
      }
    }
    // Only the status is written back; the length and data remain as the caller passed them.
    std::memcpy(output, &header.status, sizeof header.status);
    returned = sizeof header;
    return plat::kStatusSuccess;
  }

  NtStatus SetLogCondition(const void* input, uint32_t inputLength) {
    mvx::LogConditionRequest request;
    if (inputLength < sizeof request) return plat::kStatusInvalidParameter;
    std::memcpy(&request, input, sizeof request);
    if (request.selector > mvx::kLogCorrected) return plat::kStatusInvalidParameter;
    std::lock_guard lock(mutex_);
    LogState& log = logs_[request.selector];
    if (request.slot >= log.entries.size()) return plat::kStatusUnsuccessful;
    LogEntry& entry = log.entries[request.slot];
    // The caller sends the entry as it last saw it, and the slot changes only if it still holds
    // those bytes. An entry replaced in the meantime is therefore not marked by mistake.
    if (std::memcmp(entry.data(), request.entry, sizeof request.entry) != 0)
      return plat::kStatusUnsuccessful;
    // A critical entry keeps its contents and gains bit 7 of its first byte, so 0x02 becomes 0x82.
    // A corrected entry has only its first byte cleared; the rest stays.
    if (request.selector == mvx::kLogCritical)
      entry[0] |= kCriticalMarkedOk;
    else
      entry[0] = 0;  // the count
    return plat::kStatusSuccess;
  }

  // Constant after construction, which is why GetInfo, AssetText and the physical memory read use
  // it without the mutex. What changes at run time lives in the members below.
  const Description d_;
  const std::string source_;
  bool faultsLaid_ = false;

  mutable std::mutex mutex_;
  std::array<uint8_t, kCmosSize> cmos_{};
  uint8_t cmosIndex_ = 0;
  std::map<uint16_t, PortState> ports_;
  std::vector<std::pair<uint16_t, uint8_t>> portWrites_;
  std::map<std::string, VariableState> variables_;
  LogState logs_[2];
  bool asrEnabled_ = false;
  size_t nextSample_ = 0;
  // This queue and `waiters_` are never both non-empty: a record is kept only when nobody waits,
  // and a wait is listed only when nothing is kept. Code that adds to either must hold the mutex
  // and check the other.
  std::deque<mvx::HealthEventRecord> completions_;  // for waits still to come
  std::list<std::shared_ptr<Waiter>> waiters_;      // waits pending, oldest first
  std::set<uint64_t> cancelled_;                    // cancels that came before their wait was listed
};

nlohmann::ordered_json MachineImpl::ExportSettings() const {
  std::lock_guard lock(mutex_);
  return SettingsLocked();
}

// Split from ExportSettings so that ExportState can build the same part under the lock it already
// holds; the mutex is not recursive.
nlohmann::ordered_json MachineImpl::SettingsLocked() const {
  nlohmann::ordered_json out;
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  // A variable without a value is written as an empty string, the same as one whose value is
  // empty.
  for (const auto& [name, v] : variables_) vars[name] = v.value ? ToHex(*v.value) : "";
  out["firmware_variables"] = std::move(vars);
  out["cmos"] = ToHex(cmos_.data(), cmos_.size());
  return out;
}

nlohmann::ordered_json MachineImpl::ExportState() const {
  using nlohmann::ordered_json;
  ordered_json out;
  out["name"] = d_.name;
  {
    // One lock covers settings, port writes, logs and the ASR flag, so they describe the same
    // moment. Processes, shutdown and request counts come from the simulator after it is released.
    std::lock_guard lock(mutex_);
    ordered_json settings = SettingsLocked();
    out["firmware_variables"] = std::move(settings["firmware_variables"]);
    out["cmos"] = std::move(settings["cmos"]);
    ordered_json writes = ordered_json::array();
    // Each write becomes a two-element array: 0x0F written to port 0x70 appears as [112, 15].
    for (const auto& [port, value] : portWrites_) writes.push_back({port, value});
    out["port_writes"] = std::move(writes);
    ordered_json logs;
    static constexpr const char* kLogNames[] = {"critical", "corrected"};
    for (size_t i = 0; i < 2; ++i) {
      ordered_json log;
      log["slots"] = logs_[i].entries.size();
      log["head"] = logs_[i].head;
      ordered_json entries = ordered_json::object();
      for (size_t slot = 0; slot < logs_[i].entries.size(); ++slot) {
        const LogEntry& e = logs_[i].entries[slot];
        // Slots that hold only zeros are left out; "slots" gives the full count, and the keys keep
        // the slot numbers of those listed.
        if (std::any_of(e.begin(), e.end(), [](uint8_t b) { return b != 0; }))
          entries[std::to_string(slot)] = ToHex(e.data(), e.size());
      }
      log["entries"] = std::move(entries);
      logs[kLogNames[i]] = std::move(log);
    }
    out["error_logs"] = std::move(logs);
    out["asr_enabled"] = asrEnabled_;
  }
  ordered_json processes = ordered_json::array();
  for (const sim::ProcessRecord& p : sim::Processes()) {
    ordered_json entry;
    entry["command_line"] = p.commandLine;
    entry["started_ms"] = p.startedMs;
    // An empty `ended` is exported as null, which keeps it apart from a real text.
    entry["ended"] = p.ended.empty() ? ordered_json(nullptr) : ordered_json(p.ended);
    entry["exit_code"] = p.exitCode;
    processes.push_back(std::move(entry));
  }
  out["processes"] = std::move(processes);
  if (const auto shutdown = sim::ShutdownRequested()) {
    out["shutdown"] = {{"message", shutdown->message},
                       {"timeout_s", shutdown->timeoutSeconds},
                       {"force", shutdown->force},
                       {"reboot", shutdown->reboot}};
  } else {
    out["shutdown"] = nullptr;
  }
  ordered_json requests = ordered_json::object();
  for (const auto& [code, count] : sim::Counters().requestsByCode) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%08X", code);
    requests[name] = count;
  }
  out["requests"] = std::move(requests);
  return out;
}

LoadError ToLoadError(const std::string& source, const FieldError& e) { return {source, e.field, e.message}; }

}  // namespace

std::string LoadError::Describe() const {
  // A complaint about the text as a whole has no field, and its part is left out: "stdin:
  // faults.ioctl: ..." against "stdin: ...".
  return field.empty() ? file + ": " + message : file + ": " + field + ": " + message;
}

// Returns a machine that is built but not powered on; the caller still has to call PowerOn or
// PowerOnChecked. On a field complaint it returns null and fills `error`, which may itself be
// null.
std::shared_ptr<Machine> ParseMachine(const std::string& jsonText, const std::string& sourceName,
                                      LoadError* error) {
  LoadError ignored;
  LoadError& err = error != nullptr ? *error : ignored;
  // LoadMachineFile has already bounded its text while reading; this covers callers that pass a
  // string directly, and it comes before any parsing.
  if (jsonText.size() > kMaxMachineFileBytes) {
    err = {sourceName, "", TooLargeText(kMaxMachineFileBytes, kMachineFileKind)};
    return nullptr;
  }
  try {
    return std::make_shared<MachineImpl>(ReadDescription(detail::ParseStrictJson(jsonText)), sourceName);
  } catch (const FieldError& e) {
    err = ToLoadError(sourceName, e);
    return nullptr;
  }
}

std::shared_ptr<Machine> LoadMachineFile(const std::string& path, LoadError* error) {
  std::string text, message;
  if (!ReadBounded(path, kMaxMachineFileBytes, kMachineFileKind, &text, &message)) {
    // A path of "-" is named "stdin" in complaints, here and in those from parsing.
    if (error != nullptr) *error = {path == "-" ? "stdin" : path, "", message};
    return nullptr;
  }
  return ParseMachine(text, path == "-" ? "stdin" : path, error);
}

const std::string& DefaultMachineText() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid; initialization of a local static is thread-safe.
  static const std::string text(detail::kDefaultMachineJson, detail::kDefaultMachineJsonSize);
  return text;
}

bool AddFaultFromJson(const nlohmann::json& fault, const std::string& sourceName, LoadError* error) {
  try {
    // The fault is read completely before it is added, so a bad entry adds nothing. Complaints
    // name their field below "faults".
    const sim::Fault f = ReadFault(Field(fault, "faults"));
    sim::FaultAdd(f);
    return true;
  } catch (const FieldError& e) {
    if (error != nullptr) *error = ToLoadError(sourceName, e);
    return false;
  }
}

}  // namespace machine

// Replies of the health driver are outside input: the error-log snapshot
// takes the firmware's figures only as far as a log can reach, whatever the
// reply claims.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "health/errlog.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "platform/device.h"
#include "platform/sim/device_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"

namespace {

// Checks how TakeLogSnapshot handles firmware replies that are oversized, malformed, failing or
// changed between two calls. Each case scripts a list of these replies, which ScriptedLog,
// registered as the health device, packs into the ROM call block one by one. The test then
// compares status, slot count and head, and checks that every scripted reply was used and no heap
// block is left.
struct LogReply {
  uint8_t status = 0;
  uint32_t logSize = 0;  // bytes
  uint8_t head = 0;
  uint8_t entrySize = 8;
};

// A driver whose error-log service answers with the replies given, one per
// call, copying into the agent's buffer no more than the request allows.
class ScriptedLog final : public sim::DeviceHandler {
 public:
  explicit ScriptedLog(std::vector<LogReply> replies) : replies_(std::move(replies)) {}
  plat::NtStatus Control(uint32_t code, const void* input, uint32_t, void* output, uint32_t,
                         uint32_t* returned) override {
    // A call past the end of the script fails without being counted, so calls_ never exceeds the
    // number of replies.
    if (code != mvx::HLTH_ROM_CALL || calls_ >= replies_.size()) return plat::kStatusUnsuccessful;
    mvx::RomCallBlock block;
    std::memcpy(&block, input, sizeof block);
    const LogReply& r = replies_[calls_++];
    // This must come before words[2] is overwritten: on input it holds the room the request
    // allows, afterwards the size the reply claims.
    if (void* buffer = mvx::RomCallBuffer(block); buffer != nullptr)
      std::memset(buffer, 0x11, std::min<uint32_t>(block.words[2], r.logSize));
    // The status replaces bits 8 to 15 and the other bits stay, so 0x86 goes in as 0x8600.
    block.words[0] = (block.words[0] & ~0xFF00u) | uint32_t{r.status} << 8;
    block.words[2] = r.logSize;
    // Head in the low byte, entry size in the next: head 5 with 8-byte entries gives 0x0805.
    block.words[3] = uint32_t{r.head} | uint32_t{r.entrySize} << 8;
    std::memcpy(output, &block, sizeof block);
    if (returned != nullptr) *returned = sizeof block;
    return plat::kStatusSuccess;
  }
  size_t calls() const { return calls_; }

 private:
  std::vector<LogReply> replies_;
  size_t calls_ = 0;
};

TEST(DriverReplies, ALogSnapshotTakesTheFirmwaresFiguresOnlyAsFarAsALogReaches) {
  constexpr uint32_t kMost = mvx::kLogSlotsMost * mvx::kLogEntrySize;
  struct Case {
    const char* what;
    std::vector<LogReply> replies;
    mvx::Status status;
    uint32_t slots;        // of a snapshot taken
    uint32_t head;         // of a snapshot taken: the last reply's
  };
  // At 8 bytes an entry, 128 bytes make 16 slots. Head 16 then equals the slot count and means
  // empty, while head 5 leads to a second call. A log shrunk to 64 bytes yields 8 slots.
  const Case cases[] = {
      {"a log of four thousand million bytes", {{0, 0xFFFFFFF8u, 0}}, 1, 0, 0},
      {"one slot more than a head can name", {{0, kMost + 8, 0}}, 1, 0, 0},
      {"the largest log", {{0, kMost, 255}, {0, kMost, 255}}, 0, 256, 255},
      {"entries of no size", {{0, 128, 0, 0}}, 1, 0, 0},
      {"entries of nine bytes", {{0, 128, 0, 9}}, 1, 0, 0},
      {"a failing firmware status", {{0x86, 128, 0}}, 1, 0, 0},
      {"an empty log: no second call", {{0, 128, 16}}, 0, 16, 16},
      {"a log grown between the calls", {{0, 128, 0}, {0, 256, 0}}, 1, 0, 0},
      {"a log shrunk between the calls", {{0, 128, 0}, {0, 64, 3}}, 0, 8, 3},
      {"the head moved between the calls", {{0, 128, 5}, {0, 128, 6}}, 0, 16, 6},
  };
  for (const Case& c : cases) {
    sim::ScopedWorld world;
    mvx::LoadState::ResetAll();
    auto driver = std::make_shared<ScriptedLog>(c.replies);
    sim::DeviceRegister(mvx::kHealthDeviceName, driver);
    ASSERT_TRUE(plat::NtSuccess(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth)));
    // Taken after the device is open, so that only allocations made by the snapshot count.
    const uint64_t before = sim::Counters().allocations;
    {
      // The inner scope destroys the snapshot before the live heap blocks are counted.
      mvx::LogSnapshot snapshot;
      EXPECT_EQ(mvx::TakeLogSnapshot(mvx::kLogCorrected, &snapshot), c.status) << c.what;
      EXPECT_EQ(sim::Counters().allocations - before, 0u) << c.what << ": the entries go into the snapshot's own room";
      // After a refusal slotCount and head are not checked; the zeros in those rows are only
      // fillers.
      if (c.status == 0) {
        EXPECT_EQ(snapshot.slotCount, c.slots) << c.what;
        EXPECT_EQ(snapshot.head, c.head) << c.what;
      }
      EXPECT_EQ(driver->calls(), c.replies.size()) << c.what;
    }
    EXPECT_EQ(sim::HeapLiveBlocks(), 0u) << c.what << ": the snapshot gives its block back";
    plat::DeviceClose(mvx::hdev_hlth);
    mvx::LoadState::ResetAll();
  }
}

}  // namespace

// A stand-in agent library for the host's own tests: the two exports, with
// behaviour a test can predict exactly, so that the host's side of every
// command (the shapes it builds, the results it prints, settling, reboot,
// the exports) is checked apart from the real agent.
//
//   start (1)     writes a volatile key Morvex\Std_Equip\Component\EISA\Slot
//                 with one Slot record and Morvex\Fake with a DWORD, a string
//                 and a value of unknown layout, and starts thread FakePoll,
//                 which blocks until stop
//   stop (4)      ends FakePoll and waits for it; when the environment
//                 names a file in MVX_FAKE_STOP_FILE, appends "stopped" to it
//   interrogate   returns how many calls this load of the library has seen
//   77            starts thread Spinner, which never blocks
//   78            starts thread Lingerer, which blocks and is never ended
//   anything else returns the command as the result
//
// SubServiceSetData prints the shapes it receives and returns type % 4.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "health/records/eisa.h"
#include "health/subservice.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace {

int gCalls = 0;
plat::Handle gStop = nullptr;
plat::Handle gPoll = nullptr;
std::atomic<bool> gSpin{true};

uint32_t PollMain(void*) {
  plat::SyncWait(gStop, plat::kInfinite);
  return 0;
}

uint32_t SpinMain(void*) {
  while (gSpin.load()) {
  }
  return 0;
}

uint32_t LingerMain(void* event) {
  plat::SyncWait(static_cast<plat::Handle>(event), plat::kInfinite);
  return 0;
}

void Put(plat::RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  plat::RegistrySetValue(key, name, type, static_cast<const uint8_t*>(data), size);
}

void WriteStore() {
  plat::UniqueKey slot;
  plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SYSTEM\\Morvex\\Std_Equip\\Component\\EISA\\Slot",
                          plat::RegVolatility::Volatile, plat::RegAccess::All, slot.put());
  mvx::SlotRecord record{};
  record.slotNumber = 1;
  record.ReturnCode = 0x83;
  record.Checksum = 0x1234;
  record.CompressedId = 0x0115B60D;
  std::memcpy(record.boardId.data(), "MVX1501", 7);
  std::memcpy(record.boardName.data(), "Quote \" and tab\t", 16);
  record.slotType = 5;
  Put(slot.get(), "Slot000", plat::kRegBinary, &record, sizeof record);
  Put(slot.get(), "Slot001", plat::kRegBinary, &record, sizeof record - 1);  // one byte short

  plat::UniqueKey fake;
  plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SYSTEM\\Morvex\\Fake", plat::RegVolatility::Volatile,
                          plat::RegAccess::All, fake.put());
  const uint32_t word = 0x2A;
  Put(fake.get(), "Count", plat::kRegDword, &word, sizeof word);
  const char text[] = "a \"quoted\" \\ text";
  Put(fake.get(), "Name \"odd\"", plat::kRegSz, text, sizeof text);
  const uint8_t blob[] = {0x00, 0x0a, 0xff, 0x41};
  Put(fake.get(), "Blob", plat::kRegBinary, blob, sizeof blob);
}

void PrintSet(uint32_t type, const mvx::SetInstance* instance, const mvx::SetValue* value) {
  std::printf("fake set %u count %u ids", type, instance->subIdCount);
  if (instance->subIdCount == 0) std::printf(" none");
  for (uint32_t i = 0; i < instance->subIdCount; ++i) std::printf("%s%u", i ? "." : " ", instance->subIds[i]);
  std::printf(" tag %u", unsigned{value->valueType});
  if (value->valueType == mvx::kAsnInteger) {
    std::printf(" int %d\n", value->intValue);
  } else if (value->octets == nullptr) {
    std::printf(" null length %u\n", value->octetLength);
  } else {
    std::printf(" octets");
    for (uint32_t i = 0; i < value->octetLength; ++i) std::printf(" %02x", unsigned{value->octets[i]});
    std::printf(" length %u\n", value->octetLength);
  }
}

}  // namespace

MVX_EXPORT int32_t SubServiceControl(uint32_t command, uint32_t) {
  ++gCalls;
  switch (command) {
    case mvx::kCmdStart:
      WriteStore();
      gStop = plat::SyncCreateEvent(true, false);
      gPoll = plat::ThreadCreate(PollMain, nullptr, "FakePoll");
      return 0;
    case mvx::kCmdStop:
      if (gPoll != nullptr) {
        plat::SyncSetEvent(gStop);
        plat::SyncWait(gPoll, plat::kInfinite);
        plat::HandleClose(gPoll);
        plat::HandleClose(gStop);
        gPoll = gStop = nullptr;
        if (const char* mark = std::getenv("MVX_FAKE_STOP_FILE"); mark != nullptr) {
          if (std::FILE* f = std::fopen(mark, "a")) {
            std::fputs("stopped\n", f);
            std::fclose(f);
          }
        }
      }
      return 0;
    case mvx::kCmdInterrogate:
      return gCalls;
    case 77:
      plat::HandleClose(plat::ThreadCreate(SpinMain, nullptr, "Spinner"));
      return 0;
    case 78:
      plat::HandleClose(plat::ThreadCreate(LingerMain, plat::SyncCreateEvent(true, false), "Lingerer"));
      return 0;
    default:
      return static_cast<int32_t>(command);
  }
}

MVX_EXPORT uint32_t SubServiceSetData(uint32_t type, const mvx::SetInstance* instance,
                                      const mvx::SetValue* value) {
  PrintSet(type, instance, value);
  std::fflush(stdout);
  return type % 4;
}

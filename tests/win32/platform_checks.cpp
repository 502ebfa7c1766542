// The rest of the platform on the system: heap, events and waits, mutexes,
// threads, files and the system directory, processes, and a device that is
// absent.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/raii.h"
#include "platform/sync.h"
#include "tests/win32/check.h"

namespace {

// Long enough for anything that should happen at once, short enough that a
// hang fails quickly.
constexpr uint32_t kPromptlyMs = 5000;

}  // namespace

// Ownership moves between `block` and the raw pointer `grown`, so the order of the steps matters
// to which pointer gets freed.
CHECK_CASE(Platform, HeapBlocksKeepTheirBytesAcrossAResize) {
  plat::UniqueHeap<uint8_t> block(static_cast<uint8_t*>(plat::HeapAllocate(64)));
  CHECK(block);
  if (!block) return;
  for (int i = 0; i < 64; ++i) block.get()[i] = static_cast<uint8_t>(i * 3);
  // Growing from 64 bytes to 1 MiB lets the heap move the block, so the old pointer is dead once
  // this succeeds. On failure `block` still owns the old memory and frees it on the early return.
  auto* grown = static_cast<uint8_t*>(plat::HeapResize(block.get(), 1 << 20));
  CHECK(grown != nullptr);
  if (grown == nullptr) return;
  // The resize has already consumed the old block. Without this release, the reset would free the
  // stale pointer.
  block.release();
  block.reset(grown);
  bool kept = true;
  // The largest value is 63 * 3 = 189, which fits a byte, so all 64 positions hold different
  // values and a shifted copy would show.
  for (int i = 0; i < 64; ++i) kept = kept && grown[i] == static_cast<uint8_t>(i * 3);
  CHECK(kept);

  // A request the heap cannot meet fails with the last error set, and the
  // block being resized stays as it was.
  plat::LastErrorSet(0);
  CHECK(plat::HeapAllocate(SIZE_MAX / 2) == nullptr);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorNotEnoughMemory);
  // Cleared again so that the error read below comes from the resize and is not left over from the
  // failed allocation.
  plat::LastErrorSet(0);
  CHECK(plat::HeapResize(block.get(), SIZE_MAX / 2) == nullptr);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorNotEnoughMemory);
  // Reads through the old pointer, which stays valid and owned because the resize failed.
  CHECK_EQ(block.get()[63], static_cast<uint8_t>(63 * 3));
}

// Manual-reset events stay signalled until reset; auto-reset events release
// one wait each time they are set.
CHECK_CASE(Platform, EventsAndWaits) {
  struct Case {
    bool manual;
    bool initial;
    uint32_t firstWait;
    // Results of two zero-timeout waits in a row that follow a single set.
    uint32_t afterSetTwice[2];
  };
  const Case cases[] = {
      {true, false, plat::kWaitTimeout, {plat::kWaitObject0, plat::kWaitObject0}},
      {true, true, plat::kWaitObject0, {plat::kWaitObject0, plat::kWaitObject0}},
      {false, false, plat::kWaitTimeout, {plat::kWaitObject0, plat::kWaitTimeout}},
      {false, true, plat::kWaitObject0, {plat::kWaitObject0, plat::kWaitTimeout}},
  };
  for (const Case& c : cases) {
    const plat::UniqueHandle event(plat::SyncCreateEvent(c.manual, c.initial));
    CHECK(event);
    // A zero timeout only polls. For an auto-reset event that starts signalled, this wait also
    // uses up the signal.
    CHECK_EQ(plat::SyncWait(event.get(), 0), c.firstWait);
    // The manual event that started signalled still is after the first wait, so without this reset
    // the next wait would not time out. Resetting an unsignalled event succeeds too.
    CHECK(plat::SyncResetEvent(event.get()));
    CHECK_EQ(plat::SyncWait(event.get(), 10), plat::kWaitTimeout);
    CHECK(plat::SyncSetEvent(event.get()));
    CHECK_EQ(plat::SyncWait(event.get(), 0), c.afterSetTwice[0]);
    // The two kinds differ here: a manual-reset event still reads as signalled, while an
    // auto-reset event was cleared by the wait before and times out.
    CHECK_EQ(plat::SyncWait(event.get(), 0), c.afterSetTwice[1]);
  }
  plat::LastErrorSet(0);
  CHECK_EQ(plat::SyncWait(nullptr, 0), plat::kWaitFailed);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle);
}

CHECK_CASE(Platform, ThreadsRunAndAreEndedForcibly) {
  // Lives on this function's stack and is used by both threads, so each must have ended before the
  // case returns.
  struct Shared {
    std::atomic<uint32_t> ran{0};
    plat::Handle never = nullptr;
  } shared;
  // Nothing sets this event, so a thread waiting on it can end only by being terminated.
  const plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  shared.never = never.get();

  const plat::UniqueHandle returns(plat::ThreadCreate(
      [](void* argument) -> uint32_t {
        static_cast<Shared*>(argument)->ran.store(1);
        return 7;
      },
      &shared, "Returns"));
  CHECK(returns);
  CHECK_EQ(plat::SyncWait(returns.get(), kPromptlyMs), plat::kWaitObject0);
  CHECK_EQ(shared.ran.load(), 1u);
  // A thread that has already returned is not affected.
  plat::ThreadTerminate(returns.get(), 0);
  // A thread's handle stays signalled once the thread has ended, so a second wait succeeds at
  // once.
  CHECK_EQ(plat::SyncWait(returns.get(), 0), plat::kWaitObject0);

  const plat::UniqueHandle blocked(plat::ThreadCreate(
      [](void* argument) -> uint32_t {
        auto* s = static_cast<Shared*>(argument);
        s->ran.store(2);
        plat::SyncWait(s->never, plat::kInfinite);
        // Reached only if the wait returns; the last check, which still finds 2, rules that out.
        s->ran.store(3);
        return 0;
      },
      &shared, "Blocked"));
  CHECK(blocked);
  // Polls for up to 500 * 10 ms = 5 s until the thread has stored 2, so that it is not terminated
  // before it has run.
  for (int i = 0; i < 500 && shared.ran.load() != 2; ++i) plat::SyncSleep(10);
  CHECK_EQ(shared.ran.load(), 2u);
  CHECK_EQ(plat::SyncWait(blocked.get(), 50), plat::kWaitTimeout);
  CHECK(plat::ThreadTerminate(blocked.get(), 0));
  // Termination may complete after the call returns, so `ran` is read only once the handle shows
  // the thread has ended.
  CHECK_EQ(plat::SyncWait(blocked.get(), kPromptlyMs), plat::kWaitObject0);
  CHECK_EQ(shared.ran.load(), 2u);  // ended inside the wait
}

// A mutex is owned by one thread, again by its owner, and released only by
// it; a thread ended while owning it abandons it, and the next wait says so
// once.
CHECK_CASE(Platform, AMutexIsAbandonedByAThreadEndedHoldingIt) {
  struct Shared {
    // 0 until the owner has tried both waits, then 1 if it got the mutex twice, 2 if either wait
    // failed.
    std::atomic<uint32_t> state{0};
    plat::Handle mutex = nullptr;
    plat::Handle never = nullptr;
  } shared;
  const plat::UniqueHandle mutex(plat::SyncCreateMutex());
  const plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  CHECK(mutex);
  shared.mutex = mutex.get();
  shared.never = never.get();

  const plat::UniqueHandle owner(plat::ThreadCreate(
      [](void* argument) -> uint32_t {
        auto* s = static_cast<Shared*>(argument);
        // The second wait has a zero timeout: it succeeds only because the thread already owns the
        // mutex. The thread never releases either hold.
        const bool twice = plat::SyncWait(s->mutex, plat::kInfinite) == plat::kWaitObject0 &&
                           plat::SyncWait(s->mutex, 0) == plat::kWaitObject0;
        s->state.store(twice ? 1 : 2);
        plat::SyncWait(s->never, plat::kInfinite);
        return 0;
      },
      &shared, "Owner"));
  CHECK(owner);
  // Waits for any answer, 1 or 2, so a failed acquisition is reported by the next check without
  // using up the 5 s.
  for (int i = 0; i < 500 && shared.state.load() == 0; ++i) plat::SyncSleep(10);
  CHECK_EQ(shared.state.load(), 1u);
  CHECK_EQ(plat::SyncWait(mutex.get(), 50), plat::kWaitTimeout);
  CHECK(!plat::SyncReleaseMutex(mutex.get()));
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorNotOwner);

  CHECK(plat::ThreadTerminate(owner.get(), 0));
  // The owner must be gone before the mutex is tried, since abandonment comes with the end of the
  // thread.
  CHECK_EQ(plat::SyncWait(owner.get(), kPromptlyMs), plat::kWaitObject0);
  // An abandoned result still grants ownership, so this thread has to release the mutex. One
  // release is enough, although the ended thread held it twice.
  CHECK_EQ(plat::SyncWait(mutex.get(), kPromptlyMs), plat::kWaitAbandoned);
  CHECK(plat::SyncReleaseMutex(mutex.get()));
  // The abandoned state was reported by the wait before, so this one gives the ordinary result.
  CHECK_EQ(plat::SyncWait(mutex.get(), 0), plat::kWaitObject0);
  CHECK(plat::SyncReleaseMutex(mutex.get()));
}

CHECK_CASE(Platform, FilesAttributesAndTheSystemDirectory) {
  const char name[] = "platform_checks_names.txt";
  const char content[] = "COMPANY ABC Acme\r\nBOARD ABC1234 Network board\r\n";
  // Binary mode keeps each \r\n as written; text mode would expand the \n and the comparison below
  // would fail.
  std::FILE* out = std::fopen(name, "wb");
  CHECK(out != nullptr);
  if (out == nullptr) return;
  // The - 1 leaves out the literal's terminating NUL, which the comparison does not expect either.
  std::fwrite(content, 1, sizeof content - 1, out);
  std::fclose(out);

  {
    // The inner scope closes this handle before the file is removed, as Windows can refuse to
    // delete a file that is open.
    const plat::UniqueFile file(plat::FileOpenRead(name));
    CHECK(file);
    std::string read;
    // Smaller than the 47 bytes of content, so the loop needs nine full reads and one of 2 bytes
    // before the empty read that marks the end.
    char chunk[5];
    uint32_t got = 0;
    while (plat::FileRead(file.get(), chunk, sizeof chunk, &got) && got != 0) read.append(chunk, got);
    CHECK_EQ(read, std::string(content));
    CHECK_EQ(got, 0u);
  }
  const uint32_t attributes = plat::FileAttributes(name);
  CHECK(attributes != plat::kInvalidFileAttributes);
  CHECK_EQ(attributes & plat::kFileAttributeDirectory, 0u);
  std::remove(name);

  plat::LastErrorSet(0);
  CHECK(plat::FileOpenRead(name) == nullptr);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorFileNotFound);
  CHECK_EQ(plat::FileAttributes(name), plat::kInvalidFileAttributes);

  // The size needed includes the NUL; the length returned does not.
  const uint32_t needed = plat::SystemDirectory(nullptr, 0);
  CHECK(needed > 1);
  // Filled with 'x' so that the NUL strlen finds below must have been written by the call.
  std::vector<char> directory(needed + 4, 'x');
  // One byte short, the call returns the size needed again. For a path of 19 characters, needed is
  // 20: a 19-byte buffer gives 20, and the 24-byte one gives 19.
  CHECK_EQ(plat::SystemDirectory(directory.data(), needed - 1), needed);
  const uint32_t length = plat::SystemDirectory(directory.data(), static_cast<uint32_t>(directory.size()));
  CHECK_EQ(length + 1, needed);
  CHECK_EQ(std::strlen(directory.data()), size_t{length});
  const uint32_t directoryAttributes = plat::FileAttributes(directory.data());
  CHECK(directoryAttributes != plat::kInvalidFileAttributes &&
        (directoryAttributes & plat::kFileAttributeDirectory) != 0);
  // A directory is not opened as a file.
  plat::LastErrorSet(0);
  CHECK(plat::FileOpenRead(directory.data()) == nullptr);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorAccessDenied);
}

// Body of the child process that the next case starts. The sleep far outlasts that case's waits,
// yet ends by itself if the parent fails to terminate it.
CHECK_CHILD(sleep) {
  plat::SyncSleep(60000);
  return 0;
}

CHECK_CASE(Platform, ProcessesStartAndAreTerminated) {
  plat::StartupInfo startup;
  plat::ProcessStartupInfo(&startup);
  // The quotes keep a program path with spaces in one piece on the command line.
  const std::string command = "\"" + wincheck::ProgramPath() + "\" --child sleep";
  plat::ProcessInfo info;
  CHECK(plat::ProcessCreate(command.c_str(), startup, &info));
  // The caller owns both handles that come back, the process's and its first thread's, and these
  // wrappers close them.
  const plat::UniqueHandle process(info.process);
  const plat::UniqueHandle thread(info.thread);
  CHECK(info.processId != 0);
  // A timeout here shows the child is still running, so its end below is due to the termination.
  CHECK_EQ(plat::SyncWait(process.get(), 100), plat::kWaitTimeout);
  CHECK(plat::ProcessTerminate(process.get(), 9));
  CHECK_EQ(plat::SyncWait(process.get(), kPromptlyMs), plat::kWaitObject0);

  plat::LastErrorSet(0);
  plat::ProcessInfo none;
  CHECK(!plat::ProcessCreate("C:\\NoSuchDirectory\\prepare.exe", startup, &none));
  // The directory is missing as well as the file, and either error is accepted for that.
  CHECK(plat::LastErrorGet() == plat::kErrorFileNotFound || plat::LastErrorGet() == plat::kErrorPathNotFound);
}

// No health driver is installed here: the open fails with an NT status and
// hands out nothing; requests on a handle that is not open fail too.
CHECK_CASE(Platform, AbsentDeviceAndBadHandles) {
  const char16_t name[] = u"\\Device\\MvxHlth";
  // Starts as non-null so that the null check below proves the failed open cleared it.
  plat::Handle device = reinterpret_cast<plat::Handle>(1);
  // The length counts char16_t units without the NUL, 15 here, not bytes.
  const plat::NtStatus opened = plat::DeviceOpen(name, std::char_traits<char16_t>::length(name), &device);
  CHECK(!plat::NtSuccess(opened));
  CHECK(device == nullptr);
  // An empty name is refused as a bad name, while a null pointer with a nonzero length is refused
  // as a bad parameter.
  CHECK_EQ(plat::DeviceOpen(name, 0, &device), plat::kStatusObjectNameInvalid);
  CHECK_EQ(plat::DeviceOpen(nullptr, 4, &device), plat::kStatusInvalidParameter);

  uint8_t record[10] = {};
  // Preset to 99 so that the 0 checked below must have been written by the failing call.
  uint32_t returned = 99;
  CHECK(!plat::NtSuccess(plat::DeviceControl(nullptr, 0x000720DA, nullptr, 0, record, sizeof record,
                                             &returned)));
  CHECK_EQ(returned, 0u);
  // A null input with a length of 4 contradicts itself and gets the parameter error, even though
  // the handle is null too.
  CHECK_EQ(plat::DeviceControl(nullptr, 0x000720DA, nullptr, 4, record, sizeof record, &returned),
           plat::kStatusInvalidParameter);
  CHECK(!plat::NtSuccess(plat::DeviceClose(nullptr)));
}

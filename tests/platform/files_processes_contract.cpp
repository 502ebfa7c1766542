// Files read in chunks, file and directory attributes, the system
// directory's two-call size; processes started and terminated.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/raii.h"
#include "platform/status.h"
#include "platform/sync.h"
#include "tests/platform/backend.h"
#include "tests/support/check.h"

using contract::kPromptlyMs;

CHECK_CASE(Files, ReadInChunksWithTheirAttributesAndTheSystemDirectory) {
  const char content[] = "COMPANY ABC Acme\r\nBOARD ABC1234 Network board\r\n";
  // The literal's closing NUL is dropped when it becomes a `std::string`, so the file holds 47
  // bytes.
  const std::string path = contract::PutFile("platform_contract_names.txt", content);
  {
    // The block closes this handle before the file is opened again under another case and then
    // removed; on Windows an open handle can block the removal.
    const plat::UniqueFile file(plat::FileOpenRead(path.c_str()));
    CHECK(file);
    std::string read;
    // Five does not divide 47, so the loop sees nine full chunks, one of 2 bytes and then a
    // successful read of 0, which ends it.
    char chunk[5];
    uint32_t got = 0;
    while (plat::FileRead(file.get(), chunk, sizeof chunk, &got) && got != 0) read.append(chunk, got);
    CHECK_EQ(read, std::string(content));
    CHECK_EQ(got, 0u);
    // Past the end a read keeps succeeding with nothing.
    CHECK(plat::FileRead(file.get(), chunk, sizeof chunk, &got));
    CHECK_EQ(got, 0u);
  }
  // Names compare without regard to case.
  std::string upper = path;
  // `toupper` is undefined for negative values, hence the detour through `unsigned char`.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  CHECK(plat::FileAttributes(upper.c_str()) != plat::kInvalidFileAttributes);
  CHECK(plat::UniqueFile(plat::FileOpenRead(upper.c_str())));
  const uint32_t attributes = plat::FileAttributes(path.c_str());
  CHECK(attributes != plat::kInvalidFileAttributes);
  CHECK_EQ(attributes & plat::kFileAttributeDirectory, 0u);
  contract::RemoveFile(path);

  const char missing[] = "platform_contract_no_such_file.txt";
  // Clearing the last error first proves that the code checked below was set by the failing open
  // and is not left from an earlier call.
  plat::LastErrorSet(0);
  CHECK(plat::FileOpenRead(missing) == nullptr);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorFileNotFound);
  CHECK_EQ(plat::FileAttributes(missing), plat::kInvalidFileAttributes);
  plat::LastErrorSet(0);
  CHECK(plat::FileOpenRead("platform_contract_no_such_directory\\names.txt") == nullptr);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorPathNotFound);

  // The size needed includes the NUL; the length returned does not.
  const uint32_t needed = plat::SystemDirectory(nullptr, 0);
  CHECK(needed > 1);
  // The filler makes stray writes visible. For a 19-character path `needed` is 20: an offer of 19
  // must return 20 and leave index 19 as 'x'.
  std::vector<char> directory(needed + 4, 'x');
  CHECK_EQ(plat::SystemDirectory(directory.data(), 1), needed);
  CHECK_EQ(plat::SystemDirectory(directory.data(), needed - 1), needed);
  // Nothing is written past the room offered.
  CHECK_EQ(directory[needed - 1], 'x');
  const uint32_t length = plat::SystemDirectory(directory.data(), static_cast<uint32_t>(directory.size()));
  CHECK_EQ(length + 1, needed);
  CHECK_EQ(std::strlen(directory.data()), size_t{length});
  const uint32_t directoryAttributes = plat::FileAttributes(directory.data());
  // The invalid value has all bits set, so the directory bit alone would also pass for a failed
  // query.
  CHECK(directoryAttributes != plat::kInvalidFileAttributes &&
        (directoryAttributes & plat::kFileAttributeDirectory) != 0);
  // A directory is not opened as a file.
  plat::LastErrorSet(0);
  CHECK(plat::FileOpenRead(directory.data()) == nullptr);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorAccessDenied);
}

CHECK_CASE(Processes, StartAndAreTerminated) {
  plat::StartupInfo startup;
  plat::ProcessStartupInfo(&startup);
  const std::string command = contract::LongRunningCommand();
  plat::ProcessInfo info;
  CHECK(plat::ProcessCreate(command.c_str(), startup, &info));
  // Both handles belong to the caller. The thread's is never used, but it must be closed too,
  // since the simulation compares the open handle count after the case.
  const plat::UniqueHandle process(info.process);
  const plat::UniqueHandle thread(info.thread);
  CHECK(info.processId != 0);
  // A timeout here shows the program is still running, so the wait after the termination cannot
  // succeed merely because it had already exited.
  CHECK_EQ(plat::SyncWait(process.get(), 100), plat::kWaitTimeout);
  CHECK(plat::ProcessTerminate(process.get(), 9));
  // Termination may complete after the call returns, so the process handle is given time to become
  // signalled.
  CHECK_EQ(plat::SyncWait(process.get(), kPromptlyMs), plat::kWaitObject0);

  plat::LastErrorSet(0);
  plat::ProcessInfo none;
  CHECK(!plat::ProcessCreate(contract::MissingProgramCommand().c_str(), startup, &none));
  // The program's directory is missing as well as the program, so either code is a valid answer.
  CHECK(plat::LastErrorGet() == plat::kErrorFileNotFound || plat::LastErrorGet() == plat::kErrorPathNotFound);
}


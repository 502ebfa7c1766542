// The simulated file system and the system directory.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/raii.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/system_control.h"
#include "platform/sim/world.h"
#include "platform/status.h"

namespace {

// Seeds a simulated world through the sim calls, then reads it back through the plat calls a
// program would use. Path tests compare the attributes or the last error found for a path, while
// handle tests read content and watch the count of open files. The system directory tests check
// the length protocol of the call and the setting it reads from. Most tests hold their world in a
// ScopedWorld, so nothing seeded in one reaches the next; the last test creates and destroys its
// worlds by hand.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class Files : public ::testing::Test {
 protected:
  // The world is a member, so it already exists when SetUp runs and the entries land in it.
  // Parents such as C:\MVX are never added by themselves; the attribute cases expect them to exist
  // because a file lies below them.
  void SetUp() override {
    sim::FileAdd("C:\\MVX\\NAMES.TXT", Bytes("COMPANY ABC Acme\r\n"));
    // The extra arguments are a running time in milliseconds and an exit code, which matter only
    // when the file is started as a program. Here just its path counts.
    sim::FileAdd("C:\\WINNT\\system32\\prepare.cmd", Bytes("@echo off\r\n"), 45000, 3);
    // Added with a trailing backslash but looked up without one, so both spellings have to name
    // the same directory.
    sim::DirectoryAdd("D:\\Empty\\Dir\\");
  }
  sim::ScopedWorld world_;
};

struct AttributeCase {
  const char* path;
  uint32_t attributes;
};

class FileAttributesOf : public Files, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(FileAttributesOf, Path) {
  EXPECT_EQ(plat::FileAttributes(GetParam().path), GetParam().attributes) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FileAttributesOf,
    ::testing::Values(AttributeCase{"C:\\MVX\\NAMES.TXT", plat::kFileAttributeNormal},
                      AttributeCase{"c:\\mvx\\names.txt", plat::kFileAttributeNormal},
                      AttributeCase{"C:/MVX//Names.Txt", plat::kFileAttributeNormal},
                      AttributeCase{"C:\\MVX", plat::kFileAttributeDirectory},
                      AttributeCase{"C:\\MVX\\", plat::kFileAttributeDirectory},
                      AttributeCase{"C:\\", plat::kFileAttributeDirectory},
                      AttributeCase{"c:\\winnt\\SYSTEM32", plat::kFileAttributeDirectory},
                      AttributeCase{"D:\\EMPTY\\DIR", plat::kFileAttributeDirectory},
                      AttributeCase{"D:\\Empty", plat::kFileAttributeDirectory},
                      AttributeCase{"C:\\MVX\\NAMES.TX", plat::kInvalidFileAttributes},
                      AttributeCase{"C:\\MVX\\NAMES.TXT.BAK", plat::kInvalidFileAttributes},
                      AttributeCase{"C:\\MV", plat::kInvalidFileAttributes},
                      AttributeCase{"E:\\", plat::kInvalidFileAttributes},
                      AttributeCase{"", plat::kInvalidFileAttributes}));

TEST_F(Files, ReadsInPiecesToTheEnd) {
  plat::UniqueFile file(plat::FileOpenRead("c:\\mvx\\NAMES.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(sim::OpenHandles().files, 1u);

  std::string content;
  // Five does not divide the 18 bytes of content, so the loop meets a short read of 3 before the
  // read that returns 0.
  char buffer[5];
  uint32_t got = 0;
  int reads = 0;
  do {
    ASSERT_TRUE(plat::FileRead(file.get(), buffer, sizeof buffer, &got));
    // Checked before the append, which would otherwise copy from beyond the buffer.
    ASSERT_LE(got, sizeof buffer);
    content.append(buffer, got);
    // Bounds the loop: if reads never came back with 0, the test would fail at the tenth instead
    // of running forever.
    ASSERT_LT(++reads, 10);
  } while (got != 0);
  EXPECT_EQ(content, "COMPANY ABC Acme\r\n");
  EXPECT_EQ(reads, 5);  // 5 + 5 + 5 + 3, then 0 at the end

  // Past the end a read keeps succeeding with nothing.
  ASSERT_TRUE(plat::FileRead(file.get(), buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  file.reset();
  EXPECT_EQ(sim::OpenHandles().files, 0u);
}

// Replacing a file affects later opens only. The handle opened first still delivers the old 18
// bytes, while one opened after the replacement reads the single new byte.
TEST_F(Files, AnOpenFileKeepsTheContentItWasOpenedWith) {
  plat::UniqueFile file(plat::FileOpenRead("C:\\MVX\\NAMES.TXT"));
  ASSERT_TRUE(file);
  sim::FileAdd("C:\\MVX\\NAMES.TXT", Bytes("X"));
  char buffer[64];
  uint32_t got = 0;
  ASSERT_TRUE(plat::FileRead(file.get(), buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "COMPANY ABC Acme\r\n");

  plat::UniqueFile again(plat::FileOpenRead("C:\\MVX\\NAMES.TXT"));
  ASSERT_TRUE(plat::FileRead(again.get(), buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "X");
}

struct OpenFailureCase {
  const char* path;
  plat::Win32Error error;
};

class FileOpenFailure : public Files, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(FileOpenFailure, SetsTheLastError) {
  // Cleared first, so an error left by an earlier call cannot pass for the one expected here.
  plat::LastErrorSet(plat::kErrorSuccess);
  EXPECT_EQ(plat::FileOpenRead(GetParam().path), nullptr);
  EXPECT_EQ(plat::LastErrorGet(), GetParam().error);
  EXPECT_EQ(sim::OpenHandles().files, 0u);
}

// A missing name in an existing directory and a missing directory give different errors. Opening a
// directory is denied rather than reported as not found, and a null path is refused as a
// parameter.
INSTANTIATE_TEST_SUITE_P(Paths, FileOpenFailure,
                         ::testing::Values(OpenFailureCase{"C:\\MVX\\OTHER.TXT",
                                                           plat::kErrorFileNotFound},
                                           OpenFailureCase{"C:\\NOWHERE\\NAMES.TXT",
                                                           plat::kErrorPathNotFound},
                                           OpenFailureCase{"C:\\MVX", plat::kErrorAccessDenied},
                                           OpenFailureCase{nullptr,
                                                           plat::kErrorInvalidParameter}));

TEST_F(Files, ClosedHandlesAreRefused) {
  plat::File file = plat::FileOpenRead("C:\\MVX\\NAMES.TXT");
  ASSERT_NE(file, nullptr);
  plat::FileClose(file);
  char buffer[4];
  // Starts nonzero so that the check for 0 proves the failed read wrote the count.
  uint32_t got = 99;
  EXPECT_FALSE(plat::FileRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle);
  plat::FileClose(file);  // a second close is harmless
  EXPECT_EQ(sim::OpenHandles().files, 0u);
}

TEST_F(Files, AFileReplacesADirectoryOfTheSameNameAndBack) {
  sim::FileAdd("D:\\Empty\\Dir", Bytes("now a file"));
  EXPECT_EQ(plat::FileAttributes("D:\\Empty\\Dir"), plat::kFileAttributeNormal);
  sim::DirectoryAdd("D:\\Empty\\Dir");
  EXPECT_EQ(plat::FileAttributes("D:\\Empty\\Dir"), plat::kFileAttributeDirectory);
}

struct DirectorySizeCase {
  const char* name;
  uint32_t size;      // room offered
  // Carries two meanings: the length without the terminating NUL when the path was copied, or the
  // room needed including the NUL when it was not.
  uint32_t result;    // expected return
  bool copied;        // the directory is in the buffer
};

class SystemDirectorySize : public ::testing::TestWithParam<DirectorySizeCase> {
 protected:
  sim::ScopedWorld world_;
};

// "C:\WINNT\system32" is 17 characters.
TEST_P(SystemDirectorySize, ReturnsLengthOrSizeNeeded) {
  const DirectorySizeCase& c = GetParam();
  char buffer[64];
  // The filler makes a write beyond the offered room visible to the loop at the end.
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_LE(c.size, sizeof buffer);
  EXPECT_EQ(plat::SystemDirectory(c.size == 0 ? nullptr : buffer, c.size), c.result);
  if (c.copied) {
    EXPECT_STREQ(buffer, "C:\\WINNT\\system32");
  }
  // Nothing is written past the room offered.
  for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
}

// The boundary lies between 17 and 18: 17 bytes hold the characters but not the NUL, so the call
// answers 18; with 18 bytes it copies and answers 17.
INSTANTIATE_TEST_SUITE_P(Sizes, SystemDirectorySize,
                         ::testing::Values(DirectorySizeCase{"NoBuffer", 0, 18, false},
                                           DirectorySizeCase{"OneByte", 1, 18, false},
                                           DirectorySizeCase{"NoRoomForNul", 17, 18, false},
                                           DirectorySizeCase{"Exact", 18, 17, true},
                                           DirectorySizeCase{"Ample", 64, 17, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemDirectory, FollowsTheSettingsAndFailsWhenThereIsNone) {
  sim::ScopedWorld world;
  sim::SystemSettings settings = sim::SystemCurrent();
  // The setting comes back exactly as configured, trailing backslash included, which makes 17
  // characters.
  settings.systemDirectory = "D:\\NT40\\SYSTEM32\\";
  sim::SystemConfigure(settings);
  char buffer[260];
  EXPECT_EQ(plat::SystemDirectory(buffer, sizeof buffer), 17u);
  EXPECT_STREQ(buffer, "D:\\NT40\\SYSTEM32\\");

  settings.systemDirectory.clear();
  sim::SystemConfigure(settings);
  EXPECT_EQ(plat::SystemDirectory(buffer, sizeof buffer), 0u);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorPathNotFound);

  // The directory is still unset here, so two errors are possible. Getting the parameter error
  // shows that a null buffer with a nonzero size is rejected before the setting is looked at.
  EXPECT_EQ(plat::SystemDirectory(nullptr, 10), 0u);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidParameter);
}

TEST(FileSystem, ANewWorldStartsEmpty) {
  sim::WorldCreate();
  sim::FileAdd("C:\\A.TXT", Bytes("a"));
  plat::File stale = plat::FileOpenRead("C:\\A.TXT");
  ASSERT_NE(stale, nullptr);
  // Replaces the world while a file is still open. The handle count starts again at 0 and the old
  // handle no longer reads.
  sim::WorldCreate();
  EXPECT_EQ(plat::FileAttributes("C:\\A.TXT"), plat::kInvalidFileAttributes);
  EXPECT_EQ(sim::OpenHandles().files, 0u);
  char c;
  uint32_t got = 0;
  EXPECT_FALSE(plat::FileRead(stale, &c, 1, &got));
  sim::WorldDestroy();
}

}  // namespace

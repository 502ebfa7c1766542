// The control channel: lines as they arrive in pieces, a FIFO that never
// ends between writers, the last line of a file without its newline, and a
// line too long for a script cut so that the parser refuses it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/script.h"
#include "snmp/control_channel.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a scratch directory whose name carries the process id, so test processes
// running side by side do not share files. Tests in one process reuse the path, which TearDown
// removes in between.
class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mvxsnmp-control-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ControlChannelTest, AFifoGivesWholeLinesAsTheyArriveAndNeverEnds) {
  const fs::path fifo = dir_ / "control";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  mvxsnmp::ControlChannel channel;
  std::string error;
  // The channel must be opened before the writer: a blocking O_WRONLY open of a FIFO waits until
  // some reader has it open, and this thread is the only one here.
  ASSERT_TRUE(channel.Open(fifo.string(), &error)) << error;
  std::vector<std::string> lines;
  {
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // The cuts fall inside words: the second piece ends "event fans=1" and begins "show System",
    // and the last newline alone makes the empty third line.
    for (const char* piece : {"event fa", "ns=1\nsho", "w System\n\n"})
      ASSERT_EQ(write(writer, piece, strlen(piece)), static_cast<ssize_t>(strlen(piece)));
    close(writer);  // the writer goes; the channel stays open
  }
  // The count ends this loop, because Read still returns true once the writer has closed.
  while (channel.Read(&lines) && lines.size() < 3) {
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"event fans=1", "show System", ""}));
  lines.clear();
  EXPECT_TRUE(channel.Read(&lines)) << "no writer is no end";
  EXPECT_TRUE(lines.empty());
}

TEST_F(ControlChannelTest, ALineTooLongIsCutSoThatTheParserRefusesItAndTheNextIsKept) {
  const fs::path file = dir_ / "commands";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed before
  // Open.
  std::ofstream(file) << "start\n" << std::string(4 * mvxhost::kMaxScriptLineBytes, 'x') << "\nstop\nquit";
  mvxsnmp::ControlChannel channel;
  std::string error;
  ASSERT_TRUE(channel.Open(file.string(), &error)) << error;
  std::vector<std::string> lines;
  int reads = 0;
  while (channel.Read(&lines)) ASSERT_LT(++reads, 1000);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "start");
  // One byte over the limit is kept, so the cut line still counts as too long; the rest is dropped
  // up to the newline.
  EXPECT_EQ(lines[1], std::string(mvxhost::kMaxScriptLineBytes + 1, 'x'));
  EXPECT_EQ(lines[2], "stop");
  EXPECT_EQ(lines[3], "quit");
  mvxhost::ParseError parseError;
  EXPECT_FALSE(mvxhost::ParseLine(lines[1], 2, &parseError).has_value());
  EXPECT_FALSE(parseError.message.empty()) << "the parser refuses it";
}

TEST_F(ControlChannelTest, AMissingFileIsNamedWithTheReason) {
  mvxsnmp::ControlChannel channel;
  std::string error;
  EXPECT_FALSE(channel.Open((dir_ / "none").string(), &error));
  // Only the tail is matched, since the directory varies with the process id.
  EXPECT_NE(error.find("none: No such file or directory"), std::string::npos) << error;
}

}  // namespace

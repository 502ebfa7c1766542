// Events as people read them: the message text with its insertion strings,
// and entries whose code has no message.
#include "host/event_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "mvxmgmt/mgmtsrvc/event_codes.h"

namespace mvxhost {
namespace {


// Checks how logged events become text: the message with its strings filled in, the listing
// WriteEvents prints, and virtual times turned into dates. Event fixes the time, source, type and
// category, so a case differs only in code, strings and data, and the expected listings can be
// written out literally.
sim::LoggedEvent Event(uint32_t id, std::vector<std::string> strings, std::vector<uint8_t> data = {}) {
  sim::LoggedEvent e;
  e.timeMs = 1500;
  e.source = "Lumenar Agents";
  e.type = 1;
  e.category = 6;
  e.id = id;
  e.strings = std::move(strings);
  e.data = std::move(data);
  return e;
}

TEST(EventView, InsertionStringsFillTheMessage) {
  // A string the message has no place for is dropped, and a code without a message gives an empty
  // text.
  const std::tuple<uint32_t, std::vector<std::string>, std::string> cases[] = {
      {mvx::evt::kCommandFileStartFailed, {"C:\\MVX\\prepare.cmd"},
       "The shutdown command file C:\\MVX\\prepare.cmd could not be started. The raw data holds the system error."},
      // A missing string leaves its place holder.
      {mvx::evt::kCommandFileStartFailed, {},
       "The shutdown command file %1 could not be started. The raw data holds the system error."},
      {mvx::evt::kDriverOpenFailed, {"ignored"},
       "The health agent could not open the health driver \\Device\\MvxHlth."},
      {0x12345678, {"x"}, ""},
  };
  for (const auto& [id, strings, text] : cases) EXPECT_EQ(EventMessageFor(Event(id, strings)), text) << id;
}

TEST(EventView, EntriesShowTimeMachineTypeCodeAndData) {
  sim::LoggedEvent remote = Event(mvx::evt::kDriverOpenFailed, {}, {0x34, 0x00, 0x00, 0xC0});
  remote.machine = "CONSOLE1";
  std::ostringstream out;
  // The empty clock start keeps the times in milliseconds. The first entry has no message, so its
  // strings are listed raw with their quotes escaped; the second shows its message and its data
  // bytes in stored order. An entry without a machine name prints as local.
  WriteEvents({Event(0x12345678, {"first", "second \"q\""}), remote}, "", out);
  EXPECT_EQ(out.str(),
            "  #1  1500 ms  local  error  0x12345678 (unknown code)  category 6  \"Lumenar Agents\"\n"
            "      string \"first\"\n"
            "      string \"second \\\"q\\\"\"\n"
            "  #2  1500 ms  CONSOLE1  error  0xC4350607 MVX_DRIVER_OPEN_FAILED  category 6  \"Lumenar Agents\"\n"
            "      The health agent could not open the health driver \\Device\\MvxHlth.\n"
            "      data 34 00 00 c0\n");
}

// Virtual times as dates where the machine says when it starts: across a
// day, a month, a year and a leap day, with the part of a second.
TEST(EventView, VirtualTimesAreDatesFromTheMachinesClockStart) {
  // A start that is empty or no date falls back to milliseconds, and the fraction appears only
  // when it is not zero. 1996 has a 29 February and 1900 has none; 31 days from 31 January 2000
  // pass through a February of 29 days and end on 2 March.
  struct Case {
    uint64_t ms;
    const char* start;
    const char* text;
  } const cases[] = {
      {60000, "", "60000 ms"},
      {0, "1995-03-15T13:00:00", "1995-03-15T13:00:00"},
      {61500, "1995-03-15T13:00:00", "1995-03-15T13:01:01.500"},
      {11 * 3600000ull, "1995-03-15T13:00:00", "1995-03-16T00:00:00"},
      {3600000ull, "1994-12-31T23:30:00", "1995-01-01T00:30:00"},
      {86400000ull, "1996-02-28T12:00:00", "1996-02-29T12:00:00"},
      {86400000ull, "1900-02-28T12:00:00", "1900-03-01T12:00:00"},
      {31ull * 86400000, "2000-01-31T00:00:00", "2000-03-02T00:00:00"},
      {5, "not a date", "5 ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(VirtualTimeText(c.ms, c.start), c.text) << c.ms << " from " << c.start;
  // Event sets 1500 ms, so the listing must begin one and a half seconds after the clock start.
  sim::LoggedEvent e = Event(mvx::evt::kDriverOpenFailed, {});
  std::ostringstream out;
  WriteEvents({e}, "1995-03-15T13:00:00", out);
  EXPECT_THAT(out.str(), ::testing::StartsWith("  #1  1995-03-15T13:00:01.500  local  error  0xC4350607"));
}

}  // namespace
}  // namespace mvxhost

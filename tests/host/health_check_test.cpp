// The plugin's thresholds and option values: ranges in the Monitoring
// Plugins form, the check names and the threshold labels.
#include <gtest/gtest.h>

#include <string>

#include "host/health_check.h"

namespace {

using mvxhost::HealthObject;
using mvxhost::ParseRange;
using mvxhost::PluginState;

// Each form is tried at its ends and beyond them, since the ends belong to the range: 10 is quiet
// under "10:20" but alerts under "@10:20", which turns the test round.
TEST(HealthCheckRange, AlertsWhereTheRangeFormSays) {
  struct Case {
    const char* range;
    double value;
    bool alerts;
  } const cases[] = {
      // "10": outside 0..10.
      {"10", -1, true}, {"10", 0, false}, {"10", 10, false}, {"10", 10.5, true},
      // "10:": below 10.
      {"10:", 9.99, true}, {"10:", 10, false}, {"10:", 1e9, false},
      // "~:10": above 10, no lower end.
      {"~:10", -1e9, false}, {"~:10", 10, false}, {"~:10", 11, true},
      // "10:20": outside 10..20, the ends inside.
      {"10:20", 9, true}, {"10:20", 10, false}, {"10:20", 20, false}, {"10:20", 21, true},
      // "@10:20": inside 10..20.
      {"@10:20", 9, false}, {"@10:20", 10, true}, {"@10:20", 20, true}, {"@10:20", 21, false},
      // "0": anything above zero.
      {"0", 0, false}, {"0", 1, true},
      // Fractions and negative ends.
      {"-5:-1", -3, false}, {"-5:-1", 0, true}, {"0.5", 0.6, true},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto r = ParseRange(c.range, &error);
    ASSERT_TRUE(r.has_value()) << c.range << ": " << error;
    EXPECT_EQ(r->Alerts(c.value), c.alerts) << c.range << " with " << c.value;
    // The parsed range keeps its spelling as given, including any "@" or "~".
    EXPECT_EQ(r->text, c.range);
  }
}

TEST(HealthCheckRange, RefusesWhatIsNoRange) {
  // Refused are texts with no number, a number with something left over, a start above its end and
  // a second colon. "nan" and "inf" are refused too, although the standard number parsers accept
  // them; a NaN end would compare false with every value. Each refusal must quote the expected
  // form.
  for (const char* bad : {"", "@", "x", "10:x", "x:10", "20:10", ":", "~", "1e", "10::20", "nan", "inf"}) {
    std::string error;
    EXPECT_FALSE(ParseRange(bad, &error).has_value()) << bad;
    EXPECT_NE(error.find("[@]START:END"), std::string::npos) << bad << ": " << error;
  }
}

TEST(HealthCheckOptions, ChecksAndThresholdsNameWhatIsAllowed) {
  std::vector<HealthObject> objects;
  std::string error;
  // The repeated name is kept once, so three names give two objects.
  ASSERT_TRUE(mvxhost::ParseChecks("fans,thermal,fans", &objects, &error)) << error;
  EXPECT_EQ(objects, (std::vector<HealthObject>{HealthObject::Fans, HealthObject::Thermal}));
  EXPECT_FALSE(mvxhost::ParseChecks("fans,temperature", &objects, &error));
  EXPECT_NE(error.find("temperature is no health object (health, critical-log,"), std::string::npos) << error;
  // A trailing comma counts as an empty name and fails the whole list.
  EXPECT_FALSE(mvxhost::ParseChecks("fans,", &objects, &error));
  EXPECT_NE(error.find("an empty name"), std::string::npos) << error;

  mvxhost::Threshold t;
  // "2:" alerts below 2, so the value 1 shows that the part after the equals sign was read as a
  // range.
  ASSERT_TRUE(mvxhost::ParseThreshold("critical_entries=2:", &t, &error)) << error;
  EXPECT_EQ(t.label, "critical_entries");
  EXPECT_TRUE(t.range.Alerts(1));
  // A health object's name is not a threshold label: fans is valid for ParseChecks, but here the
  // label has to be fans_failed.
  EXPECT_FALSE(mvxhost::ParseThreshold("fans=1", &t, &error));
  EXPECT_NE(error.find("one of critical_entries, corrected_errors, fans_failed, utilisation, not fans"),
            std::string::npos)
      << error;
  EXPECT_FALSE(mvxhost::ParseThreshold("fans_failed", &t, &error));
  EXPECT_NE(error.find("LABEL=RANGE"), std::string::npos) << error;
  // The label is valid here, so the error has to come from the range, whose start 3 lies above its
  // end 1.
  EXPECT_FALSE(mvxhost::ParseThreshold("fans_failed=3:1", &t, &error));
  EXPECT_NE(error.find("starts after it ends"), std::string::npos) << error;
}

TEST(HealthCheckState, TheWorseStateWins) {
  using S = PluginState;
  // The order of severity is Ok, Unknown, Warning, Critical, which is not the numeric order:
  // Unknown has the highest value, 3, yet loses to Warning with 1 and Critical with 2. Taking the
  // larger number would therefore give the wrong state.
  EXPECT_EQ(mvxhost::Worse(S::Ok, S::Unknown), S::Unknown);
  EXPECT_EQ(mvxhost::Worse(S::Unknown, S::Warning), S::Warning);
  EXPECT_EQ(mvxhost::Worse(S::Critical, S::Warning), S::Critical);
  EXPECT_EQ(mvxhost::Worse(S::Critical, S::Unknown), S::Critical);
  EXPECT_EQ(mvxhost::Worse(S::Ok, S::Ok), S::Ok);
  // The exit statuses of the Monitoring Plugins.
  EXPECT_EQ(static_cast<int>(S::Ok), 0);
  EXPECT_EQ(static_cast<int>(S::Warning), 1);
  EXPECT_EQ(static_cast<int>(S::Critical), 2);
  EXPECT_EQ(static_cast<int>(S::Unknown), 3);
}

}  // namespace

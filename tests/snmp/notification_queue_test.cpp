// Notifications kept while the master is away: in order, bounded, the oldest
// dropped and counted when full.
#include <gtest/gtest.h>

#include <vector>

#include "snmp/notification_queue.h"

namespace {

std::vector<uint32_t> Drain(mvxsnmp::NotificationQueue& q) {
  std::vector<uint32_t> ids;
  for (; !q.empty(); q.pop()) ids.push_back(q.front().id);
  return ids;
}

sim::LoggedEvent Event(uint32_t id) {
  sim::LoggedEvent e;
  e.id = id;
  return e;
}

TEST(NotificationQueue, KeepsTheLatestInOrderAndCountsWhatItDrops) {
  struct Case {
    size_t limit;
    uint32_t pushed;
    std::vector<uint32_t> kept;
    uint64_t dropped;
  };
  const Case cases[] = {
      {5, 3, {1, 2, 3}, 0},
      {3, 3, {1, 2, 3}, 0},
      {3, 7, {5, 6, 7}, 4},
      {1, 4, {4}, 3},
      {0, 2, {2}, 1},  // at least one is kept
  };
  for (const Case& c : cases) {
    mvxsnmp::NotificationQueue q(c.limit);
    uint64_t told = 0;
    for (uint32_t id = 1; id <= c.pushed; ++id) told += q.Push(Event(id)) ? 1 : 0;
    EXPECT_EQ(told, c.dropped) << "limit " << c.limit << ": each drop is told";
    EXPECT_EQ(q.dropped(), c.dropped) << "limit " << c.limit;
    EXPECT_EQ(Drain(q), c.kept) << "limit " << c.limit;
  }
}

// A notification sent and then dropped from the full queue is not taken
// for the one after it: the numbers tell them apart.
TEST(NotificationQueue, EachHasTheNextNumberWhateverIsDropped) {
  mvxsnmp::NotificationQueue q(2);
  q.Push(Event(1));
  q.Push(Event(2));
  const uint64_t sent = q.frontNumber();
  q.Push(Event(3));  // the one sent goes
  EXPECT_NE(q.frontNumber(), sent);
  EXPECT_EQ(q.front().id, 2u);
  EXPECT_EQ(q.frontNumber(), sent + 1);
  q.pop();
  EXPECT_EQ(q.frontNumber(), sent + 2);
  EXPECT_EQ(q.front().id, 3u);
}

TEST(NotificationQueue, TheCountGoesOnAcrossOutages) {
  mvxsnmp::NotificationQueue q(2);
  for (uint32_t id = 1; id <= 3; ++id) q.Push(Event(id));
  EXPECT_EQ(Drain(q), (std::vector<uint32_t>{2, 3}));
  for (uint32_t id = 4; id <= 7; ++id) q.Push(Event(id));
  EXPECT_EQ(Drain(q), (std::vector<uint32_t>{6, 7}));
  EXPECT_EQ(q.dropped(), 3u);
}

}  // namespace

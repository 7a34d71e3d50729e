// The consumer object: its identity, its background threads and their periods, and Close.

#include "streams/consumer/listener.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/id_names.h"
#include "listener_fixture.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/streams_service.h"
#include "standin/table/table_service.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/positions.h"
#include "streams/consumer/result_set.h"
#include "streams/consumer/subscriptions.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;
using standin::TableCall;
using testing::ElementsAre;

class ListenerObjectTest : public test::ListenerTest {
 protected:
  void AssignFirst(Listener& listener) {
    QuorelTopicFeed handle("/apps/s1", "t", 0, false);
    QuorelTopicFeed* const one[] = {&handle};
    ASSERT_EQ(listener.subscriptions().SubscribeFeeds(one, 0), 0);
  }
  // Polls without waiting until `count` messages were handed out in all.
  void Consume(Listener& listener, uint32_t count) {
    uint32_t taken = 0;
    ASSERT_TRUE(test::Eventually([&] {
      ListenerResultSet set({}, listener);
      EXPECT_EQ(listener.poller().Poll(set, 0), 0);
      taken += set.numMessages();
      return taken >= count;
    }));
    EXPECT_EQ(taken, count);
  }
  // The group's committed offset of partition 0 of "t", read by a consumer of its own; -1 when
  // none was committed.
  int64_t Committed(const std::string& group) {
    Listener* reader = Make({{"group.id", group}, {"enable.auto.commit", "false"}});
    QuorelTopicFeed handle("/apps/s1", "t", 0, false);
    int64_t offset = -1;
    const int found = reader->positions().QueryCommitted(handle, &offset, nullptr);
    Close(reader);
    return found == 0 ? offset : -1;
  }
  size_t CursorWrites() { return log().Count(TableCall(JsonUpdateAndGetProc)); }
};

TEST_F(ListenerObjectTest, AConsumerWithoutAClientIdTakesItsUserName) {
  Listener* plain = Make();
  EXPECT_EQ(plain->clientId(), apiCommonGetUserName(getuid()));
  EXPECT_EQ(plain->clientIdHash(), QuorelConfig::HashClientId(plain->clientId()));
  Listener* named = Make({{"client.id", "reader"}});
  EXPECT_EQ(named->clientId(), "reader");
  EXPECT_NE(plain->listenerId(), named->listenerId());
  EXPECT_EQ(plain->pid(), getpid());
}

TEST_F(ListenerObjectTest, OnlyAGroupMemberHeartbeats) {
  MakeTopic("t", 1);
  Listener* alone = Make({{"enable.auto.commit", "false"}});
  const std::string_view names[] = {"/apps/s1:t"};
  ASSERT_EQ(alone->subscriptions().SubscribeTopics(names, nullptr), 0);
  for (int second = 0; second < 3; ++second) clock_.Advance(Seconds(1));
  EXPECT_EQ(log().Count(StreamCall(ListenerHeartbeatProc)), 0u);

  Listener* member = Make({{"group.id", "g"}});
  ASSERT_EQ(member->subscriptions().SubscribeTopics(names, nullptr), 0);
  // Without asynchronous call-backs the subscription goes out with the next poll.
  ListenerResultSet set(ListenerResultSet::Limits{}, *member);
  ASSERT_EQ(member->poller().Poll(set, 0), 0);
  ASSERT_TRUE(clock_.AdvanceUntil(
      Millis(200), [&] { return log().Count(StreamCall(ListenerHeartbeatProc)) > 0; }));
}

// The unknown-topic refresher looks again every tenth of "metadata.max.age.ms", and at least
// every 10 s.
TEST_F(ListenerObjectTest, ASubscribedTopicMadeLaterIsFoundAtTheUnknownTopicPeriod) {
  for (const auto& [age, period] :
       std::vector<std::pair<int64_t, int64_t>>{{100000, 10000}, {500000, 50000}}) {
    const std::string topic = "late" + std::to_string(age);
    test::LogCapture log(Module::StreamsListener, TraceLevel::kDebug);
    Listener* listener = Make({{"metadata.max.age.ms", std::to_string(age)}});
    // The metadata refresher's first pass, before the subscription: a later one would find the
    // topic on its own road.
    ASSERT_TRUE(
        test::Eventually([&] { return log.Contains("streamName (null), work item type 2"); }));
    const std::string full = "/apps/s1:" + topic;
    const std::string_view names[] = {full};
    ASSERT_EQ(listener->subscriptions().SubscribeTopics(names, nullptr), 0);
    EXPECT_TRUE(Assigned(*listener).empty());
    MakeTopic(topic, 1);
    clock_.Advance(Millis(period - 100));
    EXPECT_TRUE(Assigned(*listener).empty()) << age;
    ASSERT_TRUE(clock_.AdvanceUntil(Millis(50), [&] { return !Assigned(*listener).empty(); }))
        << age;
    EXPECT_THAT(Assigned(*listener), ElementsAre(topic + ":0"));
    Close(listener);
  }
}

// Close commits what was consumed after the commits in flight have ended, trying up to ten times
// within its time-out, and not again after a refusal.
TEST_F(ListenerObjectTest, TheFinalCommitOfCloseTriesTenTimesButNotPastARefusal) {
  MakeTopic("t", 1);
  Plant(0, 0, {"a", "b", "c"});
  struct Case {
    std::string group;
    int failures;
    int code;
    size_t writes;      // Cursor writes that Close makes.
    int64_t committed;  // What the group finds afterwards.
  };
  for (const Case& each :
       std::vector<Case>{{"g1", 3, EIO, 4, 3}, {"g2", 10, EIO, 10, -1}, {"g3", 1, EACCES, 1, -1}}) {
    Listener* listener = Make({{"group.id", each.group},
                               {"auto.offset.reset", "earliest"},
                               {"auto.commit.interval.ms", "100000000"}});
    AssignFirst(*listener);
    Consume(*listener, 3);
    faults().Add(TableCall(JsonUpdateAndGetProc), standin::Fault().Answer(each.code),
                 each.failures);
    const size_t before = CursorWrites();
    Close(listener);
    EXPECT_EQ(CursorWrites() - before, each.writes) << each.group;
    faults().Clear();
    EXPECT_EQ(Committed(each.group), each.committed) << each.group;
  }
}

TEST_F(ListenerObjectTest, WithoutAutoCommitCloseCommitsNothing) {
  MakeTopic("t", 1);
  Plant(0, 0, {"a"});
  Listener* listener =
      Make({{"group.id", "g"}, {"auto.offset.reset", "earliest"}, {"enable.auto.commit", "false"}});
  AssignFirst(*listener);
  Consume(*listener, 1);
  const size_t before = CursorWrites();
  Close(listener, -1);
  EXPECT_EQ(CursorWrites(), before);
  EXPECT_EQ(Committed("g"), -1);
}

// Without asynchronous subscription call-backs only a poll sends a group's subscription work; a
// member that closes sends its unsubscription itself, so that the group hands its partitions on
// at once rather than after the member has been silent for 3 s.
TEST_F(ListenerObjectTest, ClosingSendsTheGroupsUnsubscription) {
  MakeTopic("t", 4);
  const Settings member = {{"group.id", "g"}, {"enable.auto.commit", "false"}};
  Listener* first = Make(member);
  Listener* second = Make(member);
  const std::string_view names[] = {"/apps/s1:t"};
  ASSERT_EQ(first->subscriptions().SubscribeTopics(names, nullptr), 0);
  ASSERT_EQ(second->subscriptions().SubscribeTopics(names, nullptr), 0);
  // A second of the group's time at a time: every member heartbeats once, then polls (which runs
  // the work the replies brought) until the assignment is as expected or a real second passed.
  const auto settle = [&](const std::vector<Listener*>& members, size_t each, int seconds) {
    const auto poll = [&] {
      bool done = true;
      for (Listener* listener : members) {
        ListenerResultSet set({}, *listener);
        (void)listener->poller().Poll(set, 0);
        done = done && Assigned(*listener).size() == each;
      }
      return done;
    };
    for (int step = 0; step < seconds; ++step) {
      (void)poll();  // Sends the subscriptions still queued, which start the heartbeats.
      const size_t beats = log().Count(StreamCall(ListenerHeartbeatProc));
      clock_.Advance(Seconds(1));
      if (!test::Eventually([&] {
            return log().Count(StreamCall(ListenerHeartbeatProc)) >= beats + members.size();
          })) {
        return false;
      }
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (std::chrono::steady_clock::now() < limit) {
        if (poll()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return false;
  };
  ASSERT_TRUE(settle({first, second}, 2, 10));
  const MonoTime closed = Clock::Now();
  Close(first);
  ASSERT_TRUE(settle({second}, 4, 2));
  EXPECT_LT(Clock::Now() - closed, Seconds(3));
}

}  // namespace
}  // namespace vorn::fs

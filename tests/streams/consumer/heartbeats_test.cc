// A consumer's heartbeats to its meta servers: what a group member's join heartbeat sends and how
// its answers reach the join call-back, and how failed heartbeats lead to finding the streams
// again.

#include "streams/consumer/heartbeats.h"

#include <gmock/gmock.h>

#include <deque>
#include <mutex>

#include "listener_fixture.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/group_coordinator.h"
#include "standin/streams/streams_service.h"
#include "streams/consumer/group_join.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/core/meta_server.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;
using testing::ElementsAre;
using testing::IsEmpty;

// What the join call-back was told: +status for OnJoin, -status for OnRejoin.
class RecordingJoin : public QuorelJoinCallback {
 public:
  void OnJoin(const JoinGroupInfo& info) override { Note(info, 1); }
  void OnRejoin(const JoinGroupInfo& info) override { Note(info, -1); }

  std::vector<int> told() const {
    const std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  void Note(const JoinGroupInfo& info, int sign) {
    const std::lock_guard lock(mutex_);
    told_.push_back(sign * info.joinstatus());
  }

  mutable std::mutex mutex_;
  std::vector<int> told_;
};

JoinGroupInfo Info(JoinStatusCode status, int64_t generation = 0) {
  JoinGroupInfo info;
  info.set_joinstatus(status);
  if (generation != 0) info.set_generation(generation);
  return info;
}

class HeartbeatsTest : public test::ListenerTest {
 protected:
  HeartbeatsTest() {
    // The test clock stands still: the heartbeat thread sends nothing after its first pass.
    listener_ = Make({{"group.id", "g1"},
                      {"enable.auto.commit", "false"},
                      {"streams.consumer.default.stream", "/apps/s1"}});
    // Every heartbeat passes here: its generation is noted, and it meets the next scripted fault.
    faults().Add(StreamCall(ListenerHeartbeatProc),
                 [wire = wire_](const standin::Request& request) {
                   HeartbeatRequest sent;
                   const std::lock_guard lock(wire->mutex);
                   if (sent.ParseFromString(request.body) && sent.hbtype() == HB_JOIN) {
                     wire->generations.push_back(sent.has_generation() ? sent.generation() : -1);
                   }
                   if (wire->scripted.empty()) return standin::Fault();
                   standin::Fault next = wire->scripted.front();
                   wire->scripted.pop_front();
                   return next;
                 });
  }

  // The next `times` heartbeats meet `fault`.
  void Script(const standin::Fault& fault, int times = 1) {
    const std::lock_guard lock(wire_->mutex);
    for (int i = 0; i < times; ++i) wire_->scripted.push_back(fault);
  }

  standin::GroupCoordinator& groups() { return stream_service().groups(); }

  // Runs one heartbeat of `item` to its end.
  void Beat(MetaServerHBWorkItem& item) {
    {
      const MutexLock lock(listener_->lock_);
      ASSERT_TRUE(item.EnqueuHeartbeat());
    }
    ASSERT_TRUE(test::Eventually([&] {
      const MutexLock lock(listener_->lock_);
      return !item.enqueued();
    }));
  }

  JoinerHBWorkItem& Joiner() { return *listener_->joinerHeartbeat_; }

  std::vector<int64_t> generations() {
    const std::lock_guard lock(wire_->mutex);
    return wire_->generations;
  }

  Listener* listener_ = nullptr;
  std::shared_ptr<RecordingJoin> join_ = std::make_shared<RecordingJoin>();
  // What the heartbeats carried and what they meet; it outlives the fixture's members.
  struct Wire {
    std::mutex mutex;
    std::vector<int64_t> generations;
    std::deque<standin::Fault> scripted;
  };
  const std::shared_ptr<Wire> wire_ = std::make_shared<Wire>();
};

TEST_F(HeartbeatsTest, AJoinedMemberHeartbeatsItsGenerationAndHearsOfJoinAndRejoin) {
  groups().ScriptJoinInfos({Info(LEADER_ELECTED, 7), Info(MEMBER_RUNNING),
                            Info(REBALANCE_IN_PROGRESS), Info(ILLEGAL_GENERATION)});
  JoinGroupDesc desc;  // No group id: the configured one is used.
  const JoinGroupResponse joined = listener_->groupJoin().Join(desc, join_);
  ASSERT_EQ(joined.joinstatus(), STATUS_OK);
  EXPECT_EQ(listener_->listenerId(), joined.memberid());
  ASSERT_NE(listener_->joinerHeartbeat_, nullptr);

  for (int i = 0; i < 5; ++i) Beat(Joiner());
  // Generation 0 until LEADER_ELECTED told 7; a heartbeat without news calls nothing.
  EXPECT_THAT(generations(), ElementsAre(0, 7, 7, 7, 7));
  EXPECT_THAT(join_->told(),
              ElementsAre(LEADER_ELECTED, -REBALANCE_IN_PROGRESS, -ILLEGAL_GENERATION));

  // A server that no longer knows the member makes the application join again.
  Script(standin::Fault().Answer(ENOENT));
  Beat(Joiner());
  EXPECT_EQ(join_->told().back(), -UNKNOWN_MEMBER_ID);
  EXPECT_EQ(Joiner().missedHeartbeats(), 1);
}

TEST_F(HeartbeatsTest, ASecondJoinKeepsTheHeartbeatAndAFailedJoinChangesNothing) {
  const std::string first_id = listener_->listenerId();
  JoinGroupDesc other;
  other.set_groupid("");  // Set, though empty: sent as it is.
  faults().Add(StreamCall(QuorelJoinGroupProc), standin::Fault().Answer(EACCES));
  EXPECT_NE(listener_->groupJoin().Join(other, join_).joinstatus(), STATUS_OK);
  EXPECT_EQ(listener_->listenerId(), first_id);
  EXPECT_EQ(listener_->joinerHeartbeat_, nullptr);

  ASSERT_EQ(listener_->groupJoin().Join(JoinGroupDesc(), join_).joinstatus(), STATUS_OK);
  MetaServerHBWorkItem* heartbeat = listener_->joinerHeartbeat_.get();
  const JoinGroupResponse again = listener_->groupJoin().Join(JoinGroupDesc(), join_);
  ASSERT_EQ(again.joinstatus(), STATUS_OK);
  EXPECT_EQ(listener_->listenerId(), again.memberid());
  EXPECT_EQ(listener_->joinerHeartbeat_.get(), heartbeat);
}

TEST_F(HeartbeatsTest, TenFailedJoinHeartbeatsOnlyCount) {
  ASSERT_EQ(listener_->groupJoin().Join(JoinGroupDesc(), join_).joinstatus(), STATUS_OK);
  Script(standin::Fault().Answer(EIO), 11);
  for (int i = 0; i < 11; ++i) Beat(Joiner());
  EXPECT_EQ(Joiner().missedHeartbeats(), 11);
  EXPECT_THAT(join_->told(), IsEmpty());
  Beat(Joiner());  // Answered again.
  EXPECT_EQ(Joiner().missedHeartbeats(), 0);
}

TEST_F(HeartbeatsTest, TheEleventhFailedJoinHeartbeatFindsTheMovedMetaServer) {
  ASSERT_EQ(listener_->groupJoin().Join(JoinGroupDesc(), join_).joinstatus(), STATUS_OK);
  Beat(Joiner());
  RpcBinding* const before = Joiner().binding();
  // The stream's first tablet, which holds the empty key, names the meta server: the master of
  // its container. That server goes down, and another copy of the container becomes master.
  const uint32_t cid = cluster_.tables().Tablets(stream_fid_).front().fid.cid;
  standin::Node& old_master = cluster_.MasterOf(cid);
  old_master.Stop();
  cluster_.catalog().FailServer(old_master.id());
  const standin::NodeId new_master = cluster_.MasterOf(cid).id();
  ASSERT_NE(new_master, old_master.id());

  for (int i = 0; i < 10; ++i) Beat(Joiner());
  EXPECT_EQ(Joiner().missedHeartbeats(), 10);
  EXPECT_EQ(Joiner().binding(), before) << "ten failures only count";
  Beat(Joiner());  // The eleventh looks the meta server up again.
  EXPECT_NE(Joiner().binding(), before);
  const size_t answered = cluster_.log().Count(StreamCall(ListenerHeartbeatProc).On(new_master));
  Beat(Joiner());
  EXPECT_EQ(Joiner().missedHeartbeats(), 0);
  EXPECT_EQ(cluster_.log().Count(StreamCall(ListenerHeartbeatProc).On(new_master)), answered + 1);
  EXPECT_THAT(join_->told(), IsEmpty());
  old_master.Start();
}

TEST_F(HeartbeatsTest, AClosedMemberSendsNoJoinHeartbeat) {
  ASSERT_EQ(listener_->groupJoin().Join(JoinGroupDesc(), join_).joinstatus(), STATUS_OK);
  const size_t sent = generations().size();
  // A heartbeat queued before the close runs after it.
  const auto set_closed = [&](bool closed) {
    const MutexLock lock(listener_->lock_);
    listener_->closed_ = closed;
  };
  set_closed(true);
  {
    const MutexLock lock(listener_->lock_);
    EXPECT_TRUE(Joiner().EnqueuHeartbeat());
  }
  const bool ended = test::Eventually([&] {
    const MutexLock lock(listener_->lock_);
    return !Joiner().enqueued();
  });
  set_closed(false);  // The fixture's close does the rest.
  ASSERT_TRUE(ended);
  EXPECT_EQ(generations().size(), sent);
}

// A group member's subscriber heartbeat of /apps/s1, which a failure makes rediscover the stream.
class SubscriberHeartbeatTest : public HeartbeatsTest {
 protected:
  SubscriberHeartbeatTest() {
    MakeTopic("t", 2);
    auto entry = std::make_shared<ListenerTopicEntry>("/apps/s1:t", kTopicGroupSubscribed);
    Result<std::shared_ptr<SubscrWorkQueue>> queue =
        SubscrWorkQueue::Create(*listener_, "/apps/s1");
    EXPECT_OK(queue.status());
    Result<RpcBinding*> binding = FindMetaServerBinding(listener_->streams(), "/apps/s1");
    EXPECT_OK(binding.status());
    VorClient* core = nullptr;
    EXPECT_OK(listener_->streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& info) {
      core = &info.client();
      return Status::Ok();
    }));
    const MutexLock lock(listener_->lock_);
    listener_->subscribedByList_ = true;
    listener_->topicMap_[entry->fullName()] = entry;
    listener_->subscrWorkQueues_["/apps/s1"] = *queue;
    heartbeat_ = SubscriberHBWorkItem::Create(*listener_, *binding, *core);
    heartbeat_->AddStream(*queue);
  }

  int32_t Pending() {
    const MutexLock lock(listener_->lock_);
    return listener_->pendingSubscrWorkItems_;
  }

  std::shared_ptr<SubscriberHBWorkItem> heartbeat_;
};

TEST_F(SubscriberHeartbeatTest, TheEleventhFailureRediscoversAndIsLoggedEverySixtieth) {
  test::LogCapture log(Module::StreamsListener, TraceLevel::kError);
  Script(standin::Fault().Answer(EIO), 71);
  for (int i = 0; i < 10; ++i) Beat(*heartbeat_);
  EXPECT_EQ(Pending(), 0);
  Beat(*heartbeat_);
  EXPECT_EQ(Pending(), 1);  // A rediscovery of the stream's topics waits for the next poll.
  for (int i = 0; i < 60; ++i) Beat(*heartbeat_);
  EXPECT_EQ(Pending(), 61);
  const std::string text = log.Text();
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("Running full rediscovery", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);  // The 11th and the 71st.
}

TEST_F(SubscriberHeartbeatTest, ASuccessResetsTheCountAndNewsBecomeUpdateWork) {
  Script(standin::Fault().Answer(EIO), 10);
  for (int i = 0; i < 10; ++i) Beat(*heartbeat_);
  // News of t, named by the stream table's id, and of a stream the consumer does not know.
  HeartbeatResponse news;
  SubscriptionResponse& stream = *news.add_subscrresponses();
  stream_fid_.CopyTo(stream.mutable_fid());
  TopicSubscription& topic = *stream.add_subscriptions();
  topic.set_topic("t");
  topic.set_assignseqnum(3);
  topic.add_feedids(1);
  SubscriptionResponse& unknown = *news.add_subscrresponses();
  Fid(1, 2, 3).CopyTo(unknown.mutable_fid());
  unknown.add_subscriptions()->set_topic("t");
  Script(standin::Fault().AnswerWith(news));
  Beat(*heartbeat_);
  EXPECT_EQ(heartbeat_->missedHeartbeats(), 0);
  EXPECT_EQ(Pending(), 1);  // One update item for the stream.
  {
    const MutexLock lock(listener_->lock_);
    const auto entry = listener_->topicMap_.at("/apps/s1:t");
    ASSERT_NE(entry->hasUpdateWorkItem, nullptr);
    EXPECT_EQ(entry->hasUpdateWorkItem->updateSeq_, 3);
  }
  Script(standin::Fault().Answer(EIO));
  Beat(*heartbeat_);
  EXPECT_EQ(heartbeat_->missedHeartbeats(), 1);  // Counting starts again.
  EXPECT_EQ(Pending(), 1);
}

TEST_F(SubscriberHeartbeatTest, AnItemWhoseLastStreamGoesLivesUntilItsHeartbeatEnds) {
  const auto held = std::make_shared<standin::HeldReplies>();
  Script(standin::Fault().Answer(EIO).HoldIn(held));
  std::weak_ptr<SubscriberHBWorkItem> watched = heartbeat_;
  {
    const MutexLock lock(listener_->lock_);
    ASSERT_TRUE(heartbeat_->EnqueuHeartbeat());
  }
  ASSERT_TRUE(held->Await());  // The heartbeat is on its way.
  {
    const MutexLock lock(listener_->lock_);
    heartbeat_->RemoveStream(*listener_->subscrWorkQueues_.at("/apps/s1"));
    EXPECT_TRUE(listener_->subscriberHeartbeats_.empty());
  }
  heartbeat_.reset();
  EXPECT_FALSE(watched.expired());
  held->Release();
  ASSERT_TRUE(test::Eventually([&] { return watched.expired(); }));
}

}  // namespace
}  // namespace vorn::fs

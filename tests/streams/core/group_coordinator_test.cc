#include "standin/streams/group_coordinator.h"

#include <gmock/gmock.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/arena.h"
#include "proto/quorelserver.pb.h"
#include "rowfmt/doc/document.h"
#include "standin/table/shared.h"
#include "standin/table/table_service.h"
#include "stream_fixture.h"
#include "streams/core/meta_server.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/stream_requests.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A member of the group "g1" as the stand-in sees one: its subscriptions, acknowledgements and
// heartbeats through the client's request senders.
class GroupCoordinatorTest : public test::StreamTest {
 protected:
  GroupCoordinatorTest() : StreamTest({std::string("\x03p002", 5)}) { MakeTopic("orders", 4, 7); }

  Result<TopicSubscription> Subscribe(const std::string& listener, const std::string& topic,
                                      const std::string& group = "g1") {
    SubscriptionRequest request;
    request.set_listenerid(listener);
    request.set_listenergrpid(group);
    request.set_clientid("client-" + listener);
    request.add_subscribetopics(topic);
    SubscriptionResponse reply;
    VORN_TRY(QuorelSubscriptionRequest(streams(), "/apps/s1", request, &reply));
    if (reply.subscriptions_size() != 1) return Status(EPROTO);
    return reply.subscriptions(0);
  }

  Result<TopicSubscription> Unsubscribe(const std::string& listener) {
    SubscriptionRequest request;
    request.set_listenerid(listener);
    request.set_listenergrpid("g1");
    request.add_unsubscribetopics("orders");
    SubscriptionResponse reply;
    VORN_TRY(QuorelSubscriptionRequest(streams(), "/apps/s1", request, &reply));
    if (reply.subscriptions_size() != 1) return Status(EPROTO);
    return reply.subscriptions(0);
  }

  Status Ack(const std::string& listener, int64_t seq) {
    SubscriptionUpdateAck ack;
    ack.set_listenerid(listener);
    ack.set_listenergrpid("g1");
    TopicSubscription& one = *ack.add_subscriptions();
    one.set_topic("orders");
    one.set_assignseqnum(seq);
    return QuorelSubscriptionAck(streams(), "/apps/s1", ack);
  }

  Status Beat(const std::string& listener, HeartbeatResponse* reply,
              HeartbeatType type = HB_SUBSCRIPTION) {
    HeartbeatRequest request;
    request.set_listenerid(listener);
    request.set_listenergrpid("g1");
    request.set_hbtype(type);
    if (type == HB_SUBSCRIPTION) stream_fid_.CopyTo(request.add_streamfids());
    VORN_ASSIGN(RpcBinding* const binding, FindMetaServerBinding(streams(), "/apps/s1"));
    return streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& stream) {
      return QuorelHeartbeat(stream.client(), binding, request, reply);
    });
  }

  // What a subscription heartbeat of `listener` announces of the topic; none when nothing.
  std::optional<TopicSubscription> Announced(const std::string& listener) {
    HeartbeatResponse reply;
    EXPECT_OK(Beat(listener, &reply));
    for (const SubscriptionResponse& stream : reply.subscrresponses()) {
      EXPECT_EQ(Fid::From(stream.fid()), stream_fid_);
      for (const TopicSubscription& one : stream.subscriptions()) {
        if (one.topic() == "orders") return one;
      }
    }
    return std::nullopt;
  }

  static std::vector<int32_t> Feeds(const TopicSubscription& one) {
    return {one.feedids().begin(), one.feedids().end()};
  }

  // The assignment row of the topic and group, read through the client's document get as the
  // group listing reads it: "nF" and the owner of each partition.
  std::map<std::string, std::string> AssignmentRow(const std::string& group) {
    const std::string key = QuorelKeyFormat::EncodeTopicAssignKey("orders", 7, group);
    std::map<std::string, std::string> fields;
    EXPECT_OK(GetStreamInodeAndDefaults(
        streams(), "/apps/s1", true, [&](TopicMetaRows& rows, const StreamDefaults&) {
          Arena arena;
          const std::string_view ids[] = {key};
          const std::string_view families[] = {"partitionAssigns"};
          JsonRecord* record = nullptr;
          int* errors = nullptr;
          (void)jsonGet(rows.stream().inode(), arena, ids, families, &errors, &record, false);
          const JsonValue* family =
              record != nullptr ? record->getValue("partitionAssigns") : nullptr;
          if (family == nullptr || family->GetType() != DocType::kMap) return Status::Ok();
          for (const DocKeyValue* field : family->GetDocument()->fields().live()) {
            const DocValue& value = field->value;
            // The count is an int, as the servers write it.
            fields[std::string(field->key)] = value.HasBytes() ? std::string(value.GetBytes())
                                              : value.GetType() == DocType::kInt
                                                  ? std::to_string(value.INT64Value())
                                                  : "not an int";
          }
          return Status::Ok();
        }));
    return fields;
  }

  standin::GroupCoordinator& groups() { return stream_service().groups(); }
};

TEST_F(GroupCoordinatorTest, APartitionMovesOnlyAfterItsOldOwnerAcknowledged) {
  ASSERT_OK_AND_ASSIGN(const TopicSubscription a, Subscribe("A", "orders"));
  EXPECT_EQ(a.topicuniq(), 7);
  EXPECT_TRUE(a.has_newtopic());
  EXPECT_THAT(Feeds(a), ElementsAre(0, 1, 2, 3));
  EXPECT_TRUE(Announced("A")) << "announced until acknowledged";
  ASSERT_OK(Ack("A", a.assignseqnum()));
  EXPECT_FALSE(Announced("A"));

  ASSERT_OK_AND_ASSIGN(const TopicSubscription b, Subscribe("B", "orders"));
  EXPECT_GT(b.assignseqnum(), a.assignseqnum());
  EXPECT_THAT(Feeds(b), IsEmpty()) << "A still holds them all";
  ASSERT_OK(Ack("B", b.assignseqnum()));
  const std::optional<TopicSubscription> shrunk = Announced("A");
  ASSERT_TRUE(shrunk);
  EXPECT_THAT(Feeds(*shrunk), ElementsAre(0, 2));
  EXPECT_GT(shrunk->assignseqnum(), a.assignseqnum());
  EXPECT_FALSE(Announced("B"));
  EXPECT_EQ(Announced("A")->assignseqnum(), shrunk->assignseqnum()) << "same news again";

  ASSERT_OK(Ack("A", shrunk->assignseqnum() - 1));
  EXPECT_FALSE(Announced("B")) << "an older number acknowledges nothing";
  ASSERT_OK(Ack("A", shrunk->assignseqnum()));
  const std::optional<TopicSubscription> grown = Announced("B");
  ASSERT_TRUE(grown);
  EXPECT_THAT(Feeds(*grown), ElementsAre(1, 3));
  EXPECT_GT(grown->assignseqnum(), shrunk->assignseqnum());
  ASSERT_OK(Ack("B", grown->assignseqnum()));

  EXPECT_EQ(AssignmentRow("g1"), (std::map<std::string, std::string>{{"nF", "4"},
                                                                     {"p000", "A:client-A"},
                                                                     {"p001", "B:client-B"},
                                                                     {"p002", "A:client-A"},
                                                                     {"p003", "B:client-B"}}));
}

TEST_F(GroupCoordinatorTest, AMemberSilentForThreeSecondsLosesItsPartitions) {
  ASSERT_OK_AND_ASSIGN(const TopicSubscription a, Subscribe("A", "orders"));
  ASSERT_OK(Ack("A", a.assignseqnum()));
  ASSERT_OK_AND_ASSIGN(const TopicSubscription b, Subscribe("B", "orders"));
  ASSERT_OK(Ack("B", b.assignseqnum()));
  clock_.Advance(std::chrono::milliseconds(2900));
  EXPECT_FALSE(Announced("B")) << "A is not late yet";
  clock_.Advance(std::chrono::milliseconds(200));
  const std::optional<TopicSubscription> all = Announced("B");
  ASSERT_TRUE(all);
  EXPECT_THAT(Feeds(*all), ElementsAre(0, 1, 2, 3));

  // Back again, A is told it holds nothing, and waits for B to let go of its share.
  const std::optional<TopicSubscription> none = Announced("A");
  ASSERT_TRUE(none);
  EXPECT_THAT(Feeds(*none), IsEmpty());
  EXPECT_EQ(groups().Holders(stream_fid_, "g1", "orders"),
            (std::map<std::string, std::vector<int32_t>>{{"A", {}}, {"B", {1, 3}}}));
}

TEST_F(GroupCoordinatorTest, AnUnsubscriptionFreesThePartitionsAtOnce) {
  ASSERT_OK_AND_ASSIGN(const TopicSubscription a, Subscribe("A", "orders"));
  ASSERT_OK(Ack("A", a.assignseqnum()));
  ASSERT_OK_AND_ASSIGN(const TopicSubscription b, Subscribe("B", "orders"));
  ASSERT_OK(Ack("B", b.assignseqnum()));
  ASSERT_OK_AND_ASSIGN(const TopicSubscription gone, Unsubscribe("A"));
  EXPECT_EQ(gone.topic(), "orders");
  EXPECT_THAT(Feeds(gone), IsEmpty());
  EXPECT_GT(gone.assignseqnum(), b.assignseqnum());
  const std::optional<TopicSubscription> all = Announced("B");
  ASSERT_TRUE(all);
  EXPECT_THAT(Feeds(*all), ElementsAre(0, 1, 2, 3));
  EXPECT_GT(all->assignseqnum(), gone.assignseqnum());
}

TEST_F(GroupCoordinatorTest, MissingTopicsAndUnknownListeners) {
  ASSERT_OK_AND_ASSIGN(const TopicSubscription missing, Subscribe("A", "nosuch"));
  EXPECT_EQ(missing.err(), static_cast<uint32_t>(ENOENT));
  HeartbeatResponse reply;
  EXPECT_EQ(Beat("A", &reply).code(), ENOENT) << "subscribed to nothing that exists";
  EXPECT_EQ(Beat("stranger", &reply).code(), ENOENT);
  EXPECT_EQ(Beat("stranger", &reply, HB_JOIN).code(), ENOENT);

  // Without a group a consumer holds every partition alone, beside a group's members.
  ASSERT_OK_AND_ASSIGN(const TopicSubscription b, Subscribe("B", "orders"));
  ASSERT_OK_AND_ASSIGN(const TopicSubscription alone, Subscribe("C", "orders", ""));
  EXPECT_THAT(Feeds(b), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(Feeds(alone), ElementsAre(0, 1, 2, 3));

  // A stream that is gone answers for itself beside the news of the others.
  HeartbeatRequest request;
  request.set_listenerid("B");
  request.set_listenergrpid("g1");
  request.set_hbtype(HB_SUBSCRIPTION);
  FidMsg& gone = *request.add_streamfids();
  stream_fid_.CopyTo(&gone);
  gone.set_uniq(gone.uniq() + 1);
  stream_fid_.CopyTo(request.add_streamfids());
  ASSERT_OK_AND_ASSIGN(RpcBinding* const binding, FindMetaServerBinding(streams(), "/apps/s1"));
  ASSERT_OK(streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& stream) {
    return QuorelHeartbeat(stream.client(), binding, request, &reply);
  }));
  ASSERT_EQ(reply.subscrresponses_size(), 2);
  EXPECT_EQ(reply.subscrresponses(0).status(), ENOENT);
  EXPECT_EQ(reply.subscrresponses(0).fid().uniq(), gone.uniq());
  EXPECT_EQ(reply.subscrresponses(1).status(), 0);
  EXPECT_EQ(reply.subscrresponses(1).subscriptions_size(), 1) << "B has not acknowledged";
}

TEST_F(GroupCoordinatorTest, ASubscriptionCarriesTheTopicsTag) {
  QuorelTopicMetaEntryTag tag;
  tag.add_srccolumnfamilymap()->set_name("cf1");
  groups().SetTopicTag(stream_fid_, "orders", tag);
  ASSERT_OK_AND_ASSIGN(const TopicSubscription a, Subscribe("A", "orders"));
  ASSERT_TRUE(a.has_tag());
  EXPECT_EQ(a.tag().srccolumnfamilymap(0).name(), "cf1");
}

TEST_F(GroupCoordinatorTest, ATopicMadeAfterItsGroupFirstSubscribedIsNew) {
  ASSERT_OK_AND_ASSIGN(const TopicSubscription old, Subscribe("A", "orders"));
  EXPECT_FALSE(old.newtopic()) << "made before the group subscribed";
  // Looked for before it exists, then made.
  ASSERT_OK_AND_ASSIGN(const TopicSubscription missing, Subscribe("A", "later"));
  EXPECT_NE(missing.err(), 0u);
  MakeTopic("later", 2, 3);
  ASSERT_OK_AND_ASSIGN(const TopicSubscription later, Subscribe("A", "later"));
  EXPECT_TRUE(later.newtopic());
  ASSERT_OK_AND_ASSIGN(const TopicSubscription again, Subscribe("B", "later"));
  EXPECT_TRUE(again.newtopic()) << "new to the group, for each member";
  // A group that comes later finds both topics old; one made again is new to both.
  ASSERT_OK_AND_ASSIGN(const TopicSubscription other, Subscribe("C", "later", "g2"));
  EXPECT_FALSE(other.newtopic());
  MakeTopic("orders", 4, 8);
  ASSERT_OK_AND_ASSIGN(const TopicSubscription remade, Subscribe("C", "orders", "g2"));
  EXPECT_TRUE(remade.newtopic());
}

TEST_F(GroupCoordinatorTest, JoinHeartbeatsPlayTheScriptInOrder) {
  JoinGroupInfo elected;
  elected.set_joinstatus(LEADER_ELECTED);
  elected.set_generation(7);
  JoinGroupInfo rebalance;
  rebalance.set_joinstatus(REBALANCE_IN_PROGRESS);
  groups().ScriptJoinInfos({elected, rebalance});

  QuorelConfig config;
  ASSERT_OK(config.SetConfigParam("streams.consumer.default.stream", "/apps/s1"));
  Status err;
  QuorelClient joiner(&config, QuorelMagic::kConsumer, IdentitySource(), &err);
  ASSERT_OK(err);
  JoinGroupRequest request;
  request.mutable_joindesc()->set_groupid("g1");
  JoinGroupResponse joined;
  QuorelJoinGroupRequest(joiner, request, &joined);
  ASSERT_EQ(joined.joinstatus(), STATUS_OK);

  HeartbeatResponse reply;
  ASSERT_OK(Beat(joined.memberid(), &reply, HB_JOIN));
  EXPECT_EQ(reply.joininfo().joinstatus(), LEADER_ELECTED);
  EXPECT_EQ(reply.joininfo().generation(), 7);
  reply.Clear();
  ASSERT_OK(Beat(joined.memberid(), &reply, HB_JOIN));
  EXPECT_EQ(reply.joininfo().joinstatus(), REBALANCE_IN_PROGRESS);
  reply.Clear();
  ASSERT_OK(Beat(joined.memberid(), &reply, HB_JOIN));
  EXPECT_FALSE(reply.has_joininfo()) << "the script is played out";
}

}  // namespace
}  // namespace vorn::fs

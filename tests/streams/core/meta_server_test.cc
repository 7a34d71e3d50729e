/*
 * Drives subscription, acknowledgement and join requests through a client into a test cluster,
 * then reads the request log to see which server and tablet each one reached. The stream has two
 * tablets, and these requests must carry the fid of the first one, which holds the empty key. The
 * client remembers where a stream is, so tests that move or remake the table expect one ESTALE
 * before the next request succeeds. A second fixture runs two users' clients on one thread and
 * checks the credentials on each logged request.
 */
#include "streams/core/meta_server.h"

#include <gmock/gmock.h>

#include <set>

#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/streams_service.h"
#include "stream_fixture.h"
#include "streams/core/partition_offsets.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/stream_requests.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;
using testing::ElementsAre;

class MetaServerTest : public test::StreamTest {
 protected:
  // One split key gives the stream two tablets. The key is the start of the row keys of partition
  // 0, so the message rows lie in the second tablet and the first one keeps what sorts before
  // them, the empty key included.
  MetaServerTest() : StreamTest({std::string("\x03p000", 5)}) { MakeTopic("orders", 3, 7); }

  Status Subscribe(QuorelClient& client, SubscriptionResponse* reply) {
    SubscriptionRequest request;
    request.add_subscribetopics("orders");
    return QuorelSubscriptionRequest(client, "/apps/s1", request, reply);
  }

  // Looks the tablet up afresh on each call, so after a move or a change of stream_fid_ it gives
  // the present tablet and not one remembered from before.
  Fid FirstTablet() { return cluster_.tables().Tablets(stream_fid_).front().fid; }
};

TEST_F(MetaServerTest, ASubscriptionGoesToTheServerOfTheEmptyKeysTabletAfterItMoved) {
  // The first tablet on a server that does not hold the other one.
  const Fid second = cluster_.tables().Tablets(stream_fid_).back().fid;
  const standin::NodeId elsewhere = cluster_.MasterOf(second.cid).id();
  const uint32_t volume = cluster_.catalog().VolumeOfContainer(second.cid)->id;
  standin::ContainerRecord container = cluster_.catalog().CreateContainer(volume);
  // The new container may have its master on the very server the test wants to avoid, so the
  // master is moved off it in that case.
  if (container.master == elsewhere) {
    ASSERT_TRUE(cluster_.catalog().MoveMaster(container.id));
    // The record is a copy taken before the move, so it has to be read again for container.master
    // to name the new server.
    container = *cluster_.catalog().containers.Find(container.id);
  }
  ASSERT_NE(container.master, elsewhere);
  ASSERT_OK(cluster_.tables().Move(FirstTablet(), container.id).status());
  // The client still has the tablet where it was: one request meets ESTALE, the next one finds it.
  SubscriptionResponse reply;
  EXPECT_EQ(Subscribe(streams(), &reply).code(), ESTALE);
  // Drops the request that met ESTALE, so the count of one below covers the second attempt alone.
  log().Clear();
  ASSERT_OK(Subscribe(streams(), &reply));
  const auto sent = log().Messages<SubscriptionRequest>(StreamCall(ListenerSubscriptionProc));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Fid::From(sent[0].tabletfid()), FirstTablet());
  EXPECT_EQ(log().Last(StreamCall(ListenerSubscriptionProc)).node,
            cluster_.MasterOf(FirstTablet().cid).id());
  ASSERT_EQ(reply.subscriptions_size(), 1);
  EXPECT_EQ(reply.subscriptions(0).topicuniq(), 7);
  EXPECT_THAT(reply.subscriptions(0).feedids(), ElementsAre(0, 1, 2));
  // value_or turns a failed lookup into an empty Fid, which then shows as a mismatch here.
  EXPECT_EQ(Result<Fid>(GetMetaServerTablet(streams(), "/apps/s1")).value_or(Fid()), FirstTablet());
  EXPECT_OK(FindMetaServerBinding(streams(), "/apps/s1"));

  SubscriptionUpdateAck ack;
  ack.set_listenerid("l1");
  ASSERT_OK(QuorelSubscriptionAck(streams(), "/apps/s1", ack));
  const auto acks = log().Messages<SubscriptionUpdateAck>(StreamCall(ListenerSubscrUpdateAckProc));
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Fid::From(acks[0].tabletfid()), FirstTablet());
  EXPECT_EQ(log().Last(StreamCall(ListenerSubscrUpdateAckProc)).node,
            cluster_.MasterOf(FirstTablet().cid).id());
}

TEST_F(MetaServerTest, EstaleEvictsTheStreamAndTheNextRequestFindsTheNewTable) {
  SubscriptionResponse reply;
  ASSERT_OK(Subscribe(streams(), &reply));
  // The request has given its own reference back, so the one use left is the cache's.
  EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 1);

  // The path stays the same but the table behind it is a new one, so the client's cached stream
  // names a table that is gone. Uniquifier 9 in place of 7 lets the last reply prove that it came
  // from the new table.
  RemoveStream("/apps/s1");
  stream_fid_ = MakeStream("/apps/s1");
  MakeTopic("orders", 2, 9);
  EXPECT_EQ(Subscribe(streams(), &reply).code(), ESTALE);
  EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 0) << "evicted";
  ASSERT_OK(Subscribe(streams(), &reply));
  EXPECT_EQ(reply.subscriptions(0).topicuniq(), 9);
  EXPECT_EQ(Fid::From(reply.fid()), stream_fid_);
}

TEST_F(MetaServerTest, AJoinGoesThroughTheDefaultStreamOrNowhere) {
  JoinGroupRequest request;
  JoinGroupResponse reply;
  // The outcome of a join is read from joinstatus in the reply. With no default stream set there
  // is no tablet to ask, and the log shows that no stream request was sent.
  QuorelJoinGroupRequest(streams(), request, &reply);
  EXPECT_EQ(reply.joinstatus(), STREAM_UNAVAILABLE);
  EXPECT_EQ(log().Count(StreamCall()), 0u);

  QuorelConfig config;
  ASSERT_OK(config.SetConfigParam("streams.consumer.default.stream", "/apps/none"));
  Status err;
  QuorelClient other(&config, QuorelMagic::kConsumer, IdentitySource(), &err);
  ASSERT_OK(err);
  reply.Clear();
  QuorelJoinGroupRequest(other, request, &reply);
  EXPECT_EQ(reply.joinstatus(), STREAM_UNAVAILABLE);
  EXPECT_EQ(log().Count(StreamCall()), 0u);

  // A third client is built after the setting changes, so this join runs with a default stream
  // that exists.
  ASSERT_OK(config.SetConfigParam("streams.consumer.default.stream", "/apps/s1"));
  QuorelClient joined(&config, QuorelMagic::kConsumer, IdentitySource(), &err);
  reply.Clear();
  QuorelJoinGroupRequest(joined, request, &reply);
  EXPECT_EQ(reply.joinstatus(), STATUS_OK);
  EXPECT_FALSE(reply.memberid().empty());
  const auto joins = log().Messages<JoinGroupRequest>(StreamCall(QuorelJoinGroupProc));
  ASSERT_EQ(joins.size(), 1u);
  // The caller left the tablet out of its request; the fid seen by the server was filled in on the
  // way.
  EXPECT_EQ(Fid::From(joins[0].metatabletfid()), FirstTablet());

  // Pairs the errno the server answers with the join status the caller must see for it.
  struct Case {
    int answer;
    JoinStatusCode status;
  };
  // ENOSYS last: the request loop asks again after it, so it stays the answer.
  for (const Case& c : {Case{EACCES, STREAM_AUTHORIZATION_FAILED}, Case{EINVAL, ARGUMENTS_INVALID},
                        Case{EIO, RPC_FAILURE}, Case{ENOSYS, FUNCTION_UNAVAILABLE}}) {
    // A count of 1 uses the fault up on this case's request, so it cannot answer the next case as
    // well.
    faults().Add(StreamCall(QuorelJoinGroupProc), standin::Fault().Answer(c.answer),
                 c.answer == ENOSYS ? standin::kAlways : 1);
    reply.Clear();
    QuorelJoinGroupRequest(joined, request, &reply);
    EXPECT_EQ(reply.joinstatus(), c.status) << c.answer;
  }
}

constexpr uint32_t kAnn = 54001, kBob = 54002;

// A secure cluster whose ticket may act for other users, as a gateway's does.
class StreamIdentityTest : public test::StreamTest {
 protected:
  StreamIdentityTest() : StreamTest({}, {.secure = true}) {
    cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70}});
    cluster_.catalog().users.Put({.id = kBob, .name = "vorn-bob", .gids = {80}});
    cluster_.Login({.can_impersonate = true});
    MakeTopic("orders", 2);
  }

  // The lambda holds the ids by value, so it can be called long after As has returned, and it
  // gives the same identity to whichever client asks.
  static IdentitySource As(uint32_t uid, uint32_t gid) {
    return [uid, gid](VorClient&) -> Result<Identity> {
      return Identity(ThreadUserRecord{.uid = uid, .egid = gid, .gids = {gid}});
    };
  }

  // The users that the requests since the last clear name, each one that carries a user.
  std::set<uint32_t> Users() {
    std::set<uint32_t> users;
    for (const standin::Request& request : log().Requests()) {
      // Requests without credentials are passed over, so an expected set of one uid makes no claim
      // about them.
      if (request.creds.has_value()) users.insert(request.creds->uid);
    }
    return users;
  }
};

// Two rounds make each user follow the other: Bob comes after Ann in the first, and Ann after Bob
// in the second. A user remembered per thread or with the shared feed would show up as the wrong
// uid.
TEST_F(StreamIdentityTest, HandlesOfTwoUsersUsedInTurnOnOneThreadSendEachItsOwnUser) {
  Status err;
  QuorelClient ann(nullptr, QuorelMagic::kAdmin, As(kAnn, 70), &err);
  ASSERT_OK(err);
  QuorelClient bob(nullptr, QuorelMagic::kAdmin, As(kBob, 80), &err);
  ASSERT_OK(err);
  QuorelTopicFeed feed("/apps/s1", "orders", 1, false);
  feed.Normalize();
  QuorelTopicFeed* const feeds[] = {&feed};
  for (int round = 0; round < 2; ++round) {
    for (auto [client, uid] : {std::pair(&ann, kAnn), std::pair(&bob, kBob)}) {
      // Cleared on every turn, otherwise the set would still hold the user of the turn before.
      log().Clear();
      SubscriptionRequest request;
      request.add_subscribetopics("orders");
      SubscriptionResponse reply;
      ASSERT_OK(QuorelSubscriptionRequest(*client, "/apps/s1", request, &reply));
      int64_t offset = 0;
      ASSERT_OK(EndOffsetsSync(*client, feeds, &offset, 10000));
      EXPECT_THAT(Users(), ElementsAre(uid)) << round;
    }
  }
}

}  // namespace
}  // namespace vorn::fs

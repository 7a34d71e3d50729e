#include "streams/core/meta_server.h"

#include <gmock/gmock.h>

#include "proto/quorelserver.pb.h"
#include "standin/streams/streams_service.h"
#include "stream_fixture.h"
#include "streams/core/stream_requests.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;
using testing::ElementsAre;

class MetaServerTest : public test::StreamTest {
 protected:
  MetaServerTest() : StreamTest({std::string("\x03p000", 5)}) { MakeTopic("orders", 3, 7); }

  Status Subscribe(QuorelClient& client, SubscriptionResponse* reply) {
    SubscriptionRequest request;
    request.add_subscribetopics("orders");
    return QuorelSubscriptionRequest(client, "/apps/s1", request, reply);
  }

  Fid FirstTablet() { return cluster_.tables().Tablets(stream_fid_).front().fid; }
};

TEST_F(MetaServerTest, ASubscriptionGoesToTheTabletOfTheEmptyKey) {
  SubscriptionResponse reply;
  ASSERT_OK(Subscribe(streams(), &reply));
  const auto sent = log().Messages<SubscriptionRequest>(StreamCall(ListenerSubscriptionProc));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Fid::From(sent[0].tabletfid()), FirstTablet());
  ASSERT_EQ(reply.subscriptions_size(), 1);
  EXPECT_EQ(reply.subscriptions(0).topicuniq(), 7);
  EXPECT_THAT(reply.subscriptions(0).feedids(), ElementsAre(0, 1, 2));
  EXPECT_EQ(Result<Fid>(GetMetaServerTablet(streams(), "/apps/s1")).value_or(Fid()), FirstTablet());
  EXPECT_OK(FindMetaServerBinding(streams(), "/apps/s1"));

  SubscriptionUpdateAck ack;
  ack.set_listenerid("l1");
  ASSERT_OK(QuorelSubscriptionAck(streams(), "/apps/s1", ack));
  const auto acks = log().Messages<SubscriptionUpdateAck>(StreamCall(ListenerSubscrUpdateAckProc));
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Fid::From(acks[0].tabletfid()), FirstTablet());
}

TEST_F(MetaServerTest, EstaleEvictsTheStreamAndTheNextRequestFindsTheNewTable) {
  SubscriptionResponse reply;
  ASSERT_OK(Subscribe(streams(), &reply));
  EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 1);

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

  ASSERT_OK(config.SetConfigParam("streams.consumer.default.stream", "/apps/s1"));
  QuorelClient joined(&config, QuorelMagic::kConsumer, IdentitySource(), &err);
  reply.Clear();
  QuorelJoinGroupRequest(joined, request, &reply);
  EXPECT_EQ(reply.joinstatus(), STATUS_OK);
  EXPECT_FALSE(reply.memberid().empty());
  const auto joins = log().Messages<JoinGroupRequest>(StreamCall(QuorelJoinGroupProc));
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(Fid::From(joins[0].metatabletfid()), FirstTablet());

  struct Case {
    int answer;
    JoinStatusCode status;
  };
  // ENOSYS last: the request loop asks again after it, so it stays the answer.
  for (const Case& c : {Case{EACCES, STREAM_AUTHORIZATION_FAILED}, Case{EINVAL, ARGUMENTS_INVALID},
                        Case{EIO, RPC_FAILURE}, Case{ENOSYS, FUNCTION_UNAVAILABLE}}) {
    faults().Add(StreamCall(QuorelJoinGroupProc), standin::Fault().Answer(c.answer),
                 c.answer == ENOSYS ? standin::kAlways : 1);
    reply.Clear();
    QuorelJoinGroupRequest(joined, request, &reply);
    EXPECT_EQ(reply.joinstatus(), c.status) << c.answer;
  }
}

TEST_F(MetaServerTest, EachClientsRequestsCarryItsOwnUser) {
  const auto as = [](uint32_t uid) -> IdentitySource {
    return [uid](VorClient&) -> Result<Identity> {
      return Identity(ThreadUserRecord{.uid = uid, .gids = {uid}});
    };
  };
  Status err;
  QuorelClient a(nullptr, QuorelMagic::kAdmin, as(2001), &err);
  ASSERT_OK(err);
  QuorelClient b(nullptr, QuorelMagic::kAdmin, as(2002), &err);
  ASSERT_OK(err);
  SubscriptionResponse reply;
  for (int round = 0; round < 2; ++round) {
    log().Clear();
    ASSERT_OK(Subscribe(a, &reply));
    const auto by_a = log().Messages<SubscriptionRequest>(StreamCall(ListenerSubscriptionProc));
    ASSERT_EQ(by_a.size(), 1u);
    EXPECT_EQ(by_a[0].creds().uid(), 2001u);
    log().Clear();
    ASSERT_OK(Subscribe(b, &reply));
    const auto by_b = log().Messages<SubscriptionRequest>(StreamCall(ListenerSubscriptionProc));
    ASSERT_EQ(by_b.size(), 1u);
    EXPECT_EQ(by_b[0].creds().uid(), 2002u);
  }
  EXPECT_FALSE(Identity::Current() && Identity::Current()->uid == 2002u)
      << "the thread's own identity is put back";
}

}  // namespace
}  // namespace vorn::fs

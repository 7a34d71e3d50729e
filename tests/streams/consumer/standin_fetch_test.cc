// The stand-in's message fetch, as a consumer's fetcher meets it: the responses and payload blocks
// of a request, the news about drained partitions, and main requests held until rows come.

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "base/iov_array.h"
#include "consumer_fixture.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/message_fetch.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/stream_requests.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::SizeIs;

constexpr int32_t kUniq = 1;

class StandinFetchTest : public test::ConsumerTest {
 protected:
  explicit StandinFetchTest(standin::ClusterOptions options = {})
      : ConsumerTest(std::move(options)) {}

  standin::MessageFetch& service() { return stream_service().message_fetch(); }

  static std::string Key(int partition, int64_t offset) {
    return ConsumerTest::Key("t", partition, offset);
  }
  static std::string Prefix(int partition) {
    std::string_view prefix;
    const std::string key = Key(partition, 0);
    EXPECT_TRUE(QuorelKeyFormat::DecodeSeqPrefix(key, nullptr, nullptr, nullptr, &prefix));
    return std::string(prefix);
  }

  // A request for the partitions from their offsets: a helper's unless `main`.
  MessageFetchRequest Request(std::vector<std::pair<int, int64_t>> from, bool main = false) {
    MessageFetchRequest request;
    request.set_maxbytes(262144);
    request.set_listenerid("L1");
    request.set_waitfordata(main);
    request.set_mainrequest(main);
    const Fid tablet = cluster_.tables().Tablets(stream_fid_)[0].fid;
    for (const auto& [partition, offset] : from) {
      ScanRequest& scan = *request.add_requests();
      tablet.CopyTo(scan.mutable_tablet());
      scan.set_startkey(Key(partition, offset));
      scan.set_endkey(*QuorelKeyFormat::EncodeMsgKey("t", partition, kUniq));
      scan.set_prefetchbytes(65536);
      scan.set_msgfetch(true);
      scan.set_isstream(true);
    }
    return request;
  }

  struct Fetched {
    Status status;
    MessageFetchResponse reply;
    std::vector<size_t> blocks;  // The sizes of the payload's blocks.
  };
  Fetched Fetch(MessageFetchRequest request) {
    Fetched fetched;
    fetched.status = streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& stream) {
      VORN_ASSIGN(RpcBinding * binding, GetMasterServerId(stream.client(), stream_fid_));
      IovArray payload(true);
      const Status sent =
          QuorelMessageFetchRPC(stream.client(), binding, request, &fetched.reply, &payload);
      for (const iovec& block : payload.iovs()) fetched.blocks.push_back(block.iov_len);
      return sent;
    });
    return fetched;
  }

  static std::vector<std::string> Prefixes(
      const google::protobuf::RepeatedPtrField<MessageFetchResponse_FeedInfo>& feeds) {
    std::vector<std::string> prefixes;
    for (const MessageFetchResponse_FeedInfo& feed : feeds) prefixes.push_back(feed.seqprefix());
    return prefixes;
  }
};

// The size of a response's rows as its block must have it.
uint64_t Described(const ScanResponse& response) {
  uint64_t size = 0;
  for (const ScanRow& row : response.rows()) {
    size += row.keylen();
    for (const FamilyValueIndex& family : row.families()) size += family.cflen();
  }
  return size;
}

TEST_F(StandinFetchTest, EachEntryGetsItsResponseAndOnlyResponsesWithRowsABlock) {
  Plant(0, 0, {"a", "b"});
  Plant(2, 0, {"c"});
  Plant(2, 2, {"d"});
  const Fetched fetched = Fetch(Request({{0, 0}, {1, 0}, {2, 0}}));
  ASSERT_OK(fetched.status);
  ASSERT_THAT(fetched.reply.responses(), SizeIs(3));
  EXPECT_EQ(fetched.reply.responses(0).rows_size(), 1);
  EXPECT_EQ(fetched.reply.responses(1).rows_size(), 0);
  EXPECT_EQ(fetched.reply.responses(2).rows_size(), 2);
  EXPECT_THAT(fetched.blocks, ElementsAre(Described(fetched.reply.responses(0)),
                                          Described(fetched.reply.responses(2))));
  for (const ScanResponse& response : fetched.reply.responses()) {
    EXPECT_EQ(response.status(), 0);
    EXPECT_FALSE(response.has_nextkey()) << "the partition's rows end in the tablet";
  }
  // The partition without rows ran dry; the others go on.
  EXPECT_THAT(Prefixes(fetched.reply.inactivefeeds()), ElementsAre(Prefix(1)));
  EXPECT_EQ(Fid::From(fetched.reply.inactivefeeds(0).tablefid()), stream_fid_);
}

TEST_F(StandinFetchTest, ADrainedPartitionIsReportedIdleOnceAndActiveWhenRowsArrive) {
  Plant(0, 0, {"a"});
  EXPECT_THAT(Prefixes(Fetch(Request({{1, 0}})).reply.inactivefeeds()), ElementsAre(Prefix(1)));
  const Fetched again = Fetch(Request({{0, 0}}));
  EXPECT_TRUE(again.reply.inactivefeeds().empty()) << "said once";
  EXPECT_TRUE(again.reply.activefeeds().empty());

  Plant(1, 0, {"b"});
  const Fetched woke = Fetch(Request({{0, 1}}));
  EXPECT_THAT(Prefixes(woke.reply.activefeeds()), ElementsAre(Prefix(1)));
  EXPECT_EQ(Fid::From(woke.reply.activefeeds(0).tablefid()), stream_fid_);
  EXPECT_TRUE(Fetch(Request({{0, 1}})).reply.activefeeds().empty()) << "said once";
}

// The partition's rows go on in the upper half of a split tablet, while the lower half gets rows of
// the partition before it only.
TEST_F(StandinFetchTest, ADrainedPartitionIsFoundActiveByRowsInALaterTablet) {
  EXPECT_THAT(Prefixes(Fetch(Request({{1, 0}})).reply.inactivefeeds()), ElementsAre(Prefix(1)));
  ASSERT_OK(cluster_.tables().SplitAt(cluster_.tables().Tablets(stream_fid_)[0].fid, Key(1, 5)));
  Plant(0, 0, {"a"});
  EXPECT_TRUE(Fetch(Request({{0, 0}})).reply.activefeeds().empty());

  Plant(1, 5, {"b"});
  EXPECT_THAT(Prefixes(Fetch(Request({{0, 1}})).reply.activefeeds()), ElementsAre(Prefix(1)));
}

TEST_F(StandinFetchTest, AServerThatLostItsStateAsksForEveryPartitionAgain) {
  ASSERT_OK(Fetch(Request({{1, 0}})).status);
  service().ForgetListeners();
  Plant(0, 0, {"a"});
  EXPECT_FALSE(Fetch(Request({{0, 0}})).reply.reactivateall()) << "not on a helper's reply";
  service().ForgetListeners();
  const Fetched main = Fetch(Request({}, true));
  EXPECT_TRUE(main.reply.reactivateall());
  EXPECT_FALSE(Fetch(Request({}, true)).reply.reactivateall());
}

TEST_F(StandinFetchTest, OnePartitionCanFailWhileTheOthersAreRead) {
  Plant(0, 0, {"a"});
  Plant(1, 0, {"b"});
  service().FailPartition(Prefix(0), ESTALE);
  const Fetched fetched = Fetch(Request({{0, 0}, {1, 0}}));
  ASSERT_OK(fetched.status);
  EXPECT_EQ(fetched.reply.responses(0).status(), ESTALE);
  EXPECT_EQ(fetched.reply.responses(0).rows_size(), 0);
  EXPECT_EQ(fetched.reply.responses(1).rows_size(), 1);
  EXPECT_THAT(fetched.blocks, ElementsAre(Described(fetched.reply.responses(1))));
  EXPECT_EQ(Fetch(Request({{0, 0}})).reply.responses(0).status(), 0) << "once";
}

TEST_F(StandinFetchTest, AWaitingMainRequestIsHeldUntilRowsArriveAndNoLonger) {
  using std::chrono::steady_clock;
  // Nothing comes: the hold runs out, for a request with partitions and one without.
  for (const bool with_partition : {true, false}) {
    const steady_clock::time_point sent = steady_clock::now();
    const Fetched idle = Fetch(with_partition ? Request({{0, 0}}, true) : Request({}, true));
    ASSERT_OK(idle.status);
    EXPECT_GE(steady_clock::now() - sent, standin::MessageFetch::kLongestHold);
  }

  // Rows arrive while it is held: the reply comes at once, with them.
  Fetched woke;
  std::thread fetching([&] { woke = Fetch(Request({{0, 0}}, true)); });
  ASSERT_TRUE(service().AwaitHeld(1));
  const steady_clock::time_point planted = steady_clock::now();
  Plant(0, 0, {"a"});
  fetching.join();
  EXPECT_LT(steady_clock::now() - planted, standin::MessageFetch::kLongestHold / 2);
  ASSERT_OK(woke.status);
  EXPECT_EQ(woke.reply.responses(0).rows_size(), 1);
  EXPECT_THAT(woke.blocks, ElementsAre(Described(woke.reply.responses(0))));

  // A helper's request, and a main one that does not ask to wait, are answered at once.
  EXPECT_EQ(service().held(), 0u);
  MessageFetchRequest no_wait = Request({{1, 0}}, true);
  no_wait.set_waitfordata(false);
  const steady_clock::time_point sent = steady_clock::now();
  ASSERT_OK(Fetch(no_wait).status);
  ASSERT_OK(Fetch(Request({{1, 0}})).status);
  EXPECT_LT(steady_clock::now() - sent, standin::MessageFetch::kLongestHold);
}

TEST_F(StandinFetchTest, AHeldRequestLeavesItsConnectionServing) {
  std::thread fetching([&] { (void)Fetch(Request({}, true)); });
  ASSERT_TRUE(service().AwaitHeld(1));
  Plant(0, 0, {"a"});  // Not a partition it asked about: it stays held.
  const Fetched other = Fetch(Request({{0, 0}}));
  EXPECT_EQ(other.reply.responses(0).rows_size(), 1);
  EXPECT_EQ(service().held(), 1u);
  fetching.join();
}

TEST_F(StandinFetchTest, APayloadThatItsRowsDoNotAccountForIsEinval) {
  Plant(0, 0, {"a"});
  Plant(1, 0, {"b"});
  for (const int by : {1, -1}) {
    faults().Add(standin::StreamCall(MessageFetchProc),
                 standin::Fault().Edit<MessageFetchResponse>([by](MessageFetchResponse& reply) {
                   ScanRow& row = *reply.mutable_responses(1)->mutable_rows(0);
                   row.set_keylen(row.keylen() + by);
                 }),
                 1);
    const Fetched fetched = Fetch(Request({{0, 0}, {1, 0}}));
    EXPECT_EQ(fetched.status.code(), EINVAL) << by;
    EXPECT_TRUE(fetched.blocks.empty());
  }
  const Fetched fine = Fetch(Request({{0, 0}, {1, 0}}));
  ASSERT_OK(fine.status);
  EXPECT_THAT(fine.blocks,
              ElementsAre(Described(fine.reply.responses(0)), Described(fine.reply.responses(1))));
}

class SecureStandinFetchTest : public StandinFetchTest {
 protected:
  SecureStandinFetchTest() : StandinFetchTest({.secure = true}) {}
};

TEST_F(SecureStandinFetchTest, ThePayloadTravelsAsOneSealedBlock) {
  Plant(0, 0, {"a"});
  Plant(1, 0, {"bb", "cc"});
  faults().Add(standin::StreamCall(MessageFetchProc),
               standin::Fault().Edit<MessageFetchResponse>(
                   [](MessageFetchResponse& reply) { EXPECT_TRUE(reply.has_msgfetchkey()); }),
               standin::kAlways);
  const Fetched fetched = Fetch(Request({{0, 0}, {1, 0}}));
  ASSERT_OK(fetched.status);
  EXPECT_THAT(fetched.blocks, ElementsAre(Described(fetched.reply.responses(0)),
                                          Described(fetched.reply.responses(1))));
}

}  // namespace
}  // namespace vorn::fs

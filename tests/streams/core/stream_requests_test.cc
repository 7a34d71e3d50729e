#include "streams/core/stream_requests.h"

#include <gmock/gmock.h>

#include "base/iov_array.h"
#include "client/process_settings.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/streams_service.h"
#include "stream_fixture.h"
#include "streams/core/quorel_key_format.h"
#include "support/log_capture.h"
#include "table/core/table.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;

// Three tablets: partition 1's rows run from the first into the third.
class StreamRequestsTest : public test::StreamTest {
 protected:
  // 15 rows of 2 messages take offsets 0 to 29, so the splits at offsets 10 and 20 both fall
  // inside the planted range.
  StreamRequestsTest()
      : StreamTest({*QuorelKeyFormat::EncodeMsgKey("t", 1, 1, 10, false),
                    *QuorelKeyFormat::EncodeMsgKey("t", 1, 1, 20, false)}) {
    // The base constructor has already made the stream, so stream_fid_ is set by the time the
    // messages are planted.
    stream_service().PlantMessages(
        stream_fid_, {.topic = "t", .partition = 1, .first = 0, .rows = 15, .per_row = 2});
  }

  Status Stat(std::string_view start, std::string_view end, TopicFeedStatInfo* info) {
    return streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& stream) {
      return QuorelTopicFeedStat(stream.client(), stream.table(), start, end, info);
    });
  }

  const std::string start_ = *QuorelKeyFormat::EncodeMsgKey("t", 1, 1, 0, false);
  // Built without an offset, this key sorts after the partition's message rows, which makes start_
  // to end_ cover the whole partition.
  const std::string end_ = *QuorelKeyFormat::EncodeMsgKey("t", 1, 1);
};

TEST_F(StreamRequestsTest, StatisticsOfARangeAreMergedOverItsTablets) {
  TopicFeedStatInfo info;
  ASSERT_OK(Stat(start_, end_, &info));
  // One call for each of the three tablets.
  EXPECT_EQ(log().Count(StreamCall(TopicFeedStatProc)), 3u);
  EXPECT_EQ(info.statsum1(), 15) << "rows, added up";
  EXPECT_EQ(info.statsum2(), 30) << "messages, added up";
  EXPECT_EQ(info.firstseq(), 0) << "the first tablet's";
  EXPECT_EQ(info.lastseq(), 29);
  // The earliest and latest times of the whole range, merged from different tablets: 1000 to 1014
  // spans 15 values, as many as there are rows.
  EXPECT_EQ(info.timerange().mints(), 1000);
  EXPECT_EQ(info.timerange().maxts(), 1014);
  // Sums and bounds are merged, but the tablet's identity cannot be; the last tablet asked
  // supplies it.
  EXPECT_EQ(Fid::From(info.fid()), cluster_.tables().Tablets(stream_fid_).back().fid);
  EXPECT_FALSE(info.master().empty());
  EXPECT_EQ(info.servers_size(), info.serverports_size());

  log().Clear();
  // `info` still holds the last offset 29 from the call above, so the check below also shows that
  // an empty range clears the result.
  ASSERT_OK(Stat(end_, start_, &info));
  EXPECT_EQ(log().Count(StreamCall(TopicFeedStatProc)), 0u) << "an empty range asks nothing";
  EXPECT_FALSE(info.has_lastseq());
}

TEST_F(StreamRequestsTest, AMovedTabletIsLookedUpAgainAndAnUnchangedStaleOneEndsIt) {
  TopicFeedStatInfo info;
  ASSERT_OK(Stat(start_, end_, &info));  // Caches the tablets.
  log().Clear();
  // Two ERANGE answers cost two repeats on top of the three tablets, hence 5 calls, and the merged
  // result must not count a tablet twice.
  faults().Add(StreamCall(TopicFeedStatProc), standin::Fault().Answer(ERANGE), 2);
  ASSERT_OK(Stat(start_, end_, &info));
  EXPECT_EQ(log().Count(StreamCall(TopicFeedStatProc)), 5u);
  EXPECT_EQ(info.lastseq(), 29);

  // A tablet that really moved answers ESTALE under its old id, and is found where it went.
  const Fid middle = cluster_.tables().Tablets(stream_fid_)[1].fid;
  // The client still has the old id cached from the calls above, so it asks there first, gets
  // ESTALE and looks the tablet up again: 3 + 1 calls.
  ASSERT_OK(cluster_.tables().Move(middle, middle.cid).status());
  log().Clear();
  ASSERT_OK(Stat(start_, end_, &info));
  EXPECT_EQ(info.lastseq(), 29);
  EXPECT_EQ(info.statsum2(), 30);
  EXPECT_EQ(log().Count(StreamCall(TopicFeedStatProc)), 4u) << "the moved one asked twice";

  // Here the tablet has not moved. The new lookup yields the same id, so asking again would gain
  // nothing and ESTALE goes to the caller.
  faults().Add(StreamCall(TopicFeedStatProc), standin::Fault().Answer(ESTALE), 1);
  EXPECT_EQ(Stat(start_, end_, &info).code(), ESTALE);
}

TEST_F(StreamRequestsTest, ATabletsStatisticsComeBackAsTheServerGaveThem) {
  ASSERT_OK(streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& stream) {
    const Fid first = cluster_.tables().Tablets(stream_fid_).front().fid;
    TopicFeedStatResponse reply;
    EXPECT_OK(QuorelStatFeedsOnTablet(stream.client(), stream.table(), first, &reply));
    EXPECT_EQ(reply.feedstats_size(), 1);
    EXPECT_EQ(reply.feedstats(0).feedid(), 1u);
    // The same answer that the range statistics repeat is final here: the caller named one tablet
    // and gets its error.
    faults().Add(StreamCall(TopicFeedStatProc), standin::Fault().Answer(ERANGE), 1);
    log().Clear();
    EXPECT_EQ(QuorelStatFeedsOnTablet(stream.client(), stream.table(), first, &reply).code(),
              ERANGE);
    EXPECT_EQ(log().Count(StreamCall(TopicFeedStatProc)), 1u) << "no retry";
    return Status::Ok();
  }));
}

TEST_F(StreamRequestsTest, CallsOnTheCallersBindingSendOnceOrNotAtAll) {
  ASSERT_OK(streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& stream) {
    HeartbeatRequest heartbeat;
    HeartbeatResponse beat;
    // A null binding leaves no server to send to. Both calls report ENOENT, and the log count
    // below proves that neither reached the service.
    EXPECT_EQ(QuorelHeartbeat(stream.client(), nullptr, heartbeat, &beat).code(), ENOENT);
    MessageFetchRequest fetch;
    MessageFetchResponse fetched;
    IovArray payload(true);
    EXPECT_EQ(QuorelMessageFetchRPC(stream.client(), nullptr, fetch, &fetched, &payload).code(),
              ENOENT);
    EXPECT_EQ(
        log().Count(StreamCall(ListenerHeartbeatProc)) + log().Count(StreamCall(MessageFetchProc)),
        0u);

    Result<RpcBinding*> master = GetMasterServerId(stream.client(), stream.fid());
    EXPECT_OK(master);
    // The fault stays in place for good, so a hidden retry would show up as a second logged call
    // and not as a success.
    faults().Add(StreamCall(ListenerHeartbeatProc), standin::Fault().Answer(EBUSY),
                 standin::kAlways);
    EXPECT_EQ(QuorelHeartbeat(stream.client(), *master, heartbeat, &beat).code(), EBUSY);
    EXPECT_EQ(log().Count(StreamCall(ListenerHeartbeatProc)), 1u) << "sent once";
    // The test puts no credentials in the request, so those in the logged message were added by
    // the call.
    EXPECT_TRUE(log().Messages<HeartbeatRequest>(StreamCall(ListenerHeartbeatProc))[0].has_creds());
    return Status::Ok();
  }));
}

TEST_F(StreamRequestsTest, AFetchThatTakesTheSlowCallThresholdIsLoggedWithItsFirstTablet) {
  // The threshold is a setting of the process, not of this client, so the old value is kept and
  // put back at the end.
  const int64_t threshold = slowOpsTraceThreshold.exchange(500);
  ASSERT_OK(streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& stream) {
    const Fid tablet = cluster_.tables().Tablets(stream_fid_).front().fid;
    Result<RpcBinding*> master = GetMasterServerId(stream.client(), tablet);
    EXPECT_OK(master);
    MessageFetchRequest fetch;
    ScanRequest& scan = *fetch.add_requests();
    tablet.CopyTo(scan.mutable_tablet());
    scan.set_startkey(start_);
    scan.set_endkey(end_);
    scan.set_msgfetch(true);
    // Runs one fetch that seems to take `taking` and returns what was logged meanwhile. The fault
    // moves the test clock while the call is under way, so no real time is spent; clearing earlier
    // faults first keeps the delays from adding up.
    const auto fetched = [&](const MessageFetchRequest& request, Duration taking) {
      faults().Clear();
      faults().Add(StreamCall(MessageFetchProc),
                   standin::Fault().Before([this, taking] { clock_.Advance(taking); }));
      test::LogCapture trace(Module::Client, TraceLevel::kError);
      // Each run sends a copy, so whatever the call does to its request stays out of the one the
      // next run starts from.
      MessageFetchRequest sent = request;
      MessageFetchResponse reply;
      IovArray payload(true);
      EXPECT_OK(QuorelMessageFetchRPC(stream.client(), *master, sent, &reply, &payload));
      // One payload buffer per request in the message: 1 for `fetch`, 0 for the empty request.
      EXPECT_EQ(payload.niovs(), request.requests_size());
      return trace.Text();
    };
    // 499 ms stays just under the threshold of 500 and logs nothing; 700 ms is over it. The
    // pattern leaves the last two digits open, so a little extra clock time does no harm.
    EXPECT_THAT(fetched(fetch, Millis(499)), testing::Not(testing::HasSubstr("MessageFetchRPC")));
    EXPECT_THAT(fetched(fetch, Millis(700)),
                testing::ContainsRegex("MessageFetchRPC to  server .* for tablet " +
                                       tablet.ToString() + " took 7[0-9]{2} ms"));
    // Without any request in the message there is no first tablet to name, and the log line has to
    // cope with that.
    EXPECT_THAT(fetched(MessageFetchRequest(), Millis(600)),
                testing::ContainsRegex("for unspecified tablettook 6[0-9]{2} ms"));
    return Status::Ok();
  }));
  slowOpsTraceThreshold = threshold;
}

}  // namespace
}  // namespace vorn::fs

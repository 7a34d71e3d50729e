#include "table/core/bulk_requests.h"

#include "proto/quorelserver.pb.h"
#include "standin/streams/streams_service.h"
#include "support/cluster_test.h"
#include "table/core/table_client.h"

namespace vorn::fs {
namespace {

using testing::SizeIs;

class BulkRequestsTest : public test::ClusterTest {
 protected:
  BulkRequests& bulk() { return client().Attached<TableClient>().bulk(); }
  static standin::Match Events() { return standin::StreamCall(LogCompactionEventProc); }
};

TEST_F(BulkRequestsTest, ACompactionEventReachesTheMasterOfTheStreamsContainer) {
  const Fid stream = cluster_.tables().MakeTable("/s");
  ASSERT_OK(bulk().AddLogCompactionEvent(stream, CompactionDisable, std::nullopt, 0));
  ASSERT_OK(bulk().AddLogCompactionEvent(stream, CompactionEnable, "topic", 7));

  EXPECT_EQ(log().Count(Events()), 2u);
  EXPECT_EQ(log().Last(Events()).node, cluster_.MasterOf(stream.cid).id());
  EXPECT_TRUE(log().Last(Events()).creds.has_value());
  const auto events = cluster_.streams().CompactionEvents();
  ASSERT_THAT(events, SizeIs(2));
  EXPECT_EQ(events[0].stream, stream);
  EXPECT_EQ(events[0].event.SerializeAsString(), std::string("\x08\x00", 2));
  EXPECT_EQ(events[1].event.topicname(), "topic");
  EXPECT_EQ(events[1].event.topicuniq(), 7);
}

TEST_F(BulkRequestsTest, AnUnknownSettingSendsNothingAndTheServersAnswerIsReturned) {
  const Fid stream = cluster_.tables().MakeTable("/s");
  EXPECT_EQ(bulk().AddLogCompactionEvent(stream, static_cast<CompactionConfig>(3), std::nullopt, 0),
            EINVAL);
  EXPECT_EQ(log().Count(Events()), 0u);

  faults().Add(Events(), standin::Fault().Answer(ERANGE), 1);
  EXPECT_EQ(bulk().AddLogCompactionEvent(stream, CompactionDisable, std::nullopt, 0), ERANGE);
  EXPECT_EQ(log().Count(Events()), 1u);
}

}  // namespace
}  // namespace vorn::fs

// The stream producer's natives, from a JVM against the stand-in.

#include "api/jni/java_test.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/stream_puts.h"
#include "standin/streams/streams_service.h"

namespace vorn::test {
namespace {

class StreamProducerNatives : public JavaTest {
 protected:
  StreamProducerNatives() { cluster_.files().MakeDirectory("/apps"); }
};

TEST_F(StreamProducerNatives, JavaSendsRecordsInBulkAndHearsOfEachInChunks) {
  ASSERT_TRUE(RunJava("StreamProducerChecks.sendsInBulk")) << output_;
  EXPECT_GT(cluster_.streams().puts().stored(), 0u);
}

// Through an idempotent producer: the Java flag reaches the native one, which asks an id for the
// partition it sends to and, closing, for each of the other three, to end it.
TEST_F(StreamProducerNatives, OnePartitionsRecordsComeBackInChunksThoughACallBackThrows) {
  ASSERT_TRUE(RunJava("StreamProducerChecks.chunksOfOnePartitionReachACallBackThatThrows"))
      << output_;
  EXPECT_EQ(cluster_.log().Count(standin::StreamCall(fs::InitPIDProc)), 4u);
  EXPECT_EQ(cluster_.streams().puts().repeated(), 0u);
}

TEST_F(StreamProducerNatives, ACallThatDoesNotFitItsArraysSendsNothing) {
  ASSERT_TRUE(RunJava("StreamProducerChecks.refusedCalls")) << output_;
  // Only the one record with a good header was stored.
  EXPECT_EQ(cluster_.streams().puts().stored(), 1u);
}

TEST_F(StreamProducerNatives, TopicNamesBeyondAsciiReachTheMetadataListenerWhole) {
  ASSERT_TRUE(RunJava("StreamProducerChecks.metadataOfNamesBeyondAscii")) << output_;
}

}  // namespace
}  // namespace vorn::test

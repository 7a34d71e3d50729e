// The stream consumer's natives and call-back adapters, from a JVM against the stand-in.

#include "api/jni/java_test.h"

namespace vorn::test {
namespace {

class StreamConsumerNatives : public JavaTest {
 protected:
  StreamConsumerNatives() { cluster_.files().MakeDirectory("/apps"); }
};

TEST_F(StreamConsumerNatives, RecordsComeBackOnceEachWithTheirHeadersAndPartitions) {
  ASSERT_TRUE(RunJava("StreamConsumerChecks.readsRecordsWithHeaders")) << output_;
}

TEST_F(StreamConsumerNatives, CommitsKeepTheirMetadataAndReportToTheCallBack) {
  ASSERT_TRUE(RunJava("StreamConsumerChecks.commitsWithMetadataAndReports")) << output_;
}

TEST_F(StreamConsumerNatives, RefreshersReportTopicsWithTheirCountsOrZero) {
  ASSERT_TRUE(RunJava("StreamConsumerChecks.refreshersReportTopics")) << output_;
}

TEST_F(StreamConsumerNatives, APausedPartitionGivesNothingUntilItIsResumed) {
  ASSERT_TRUE(RunJava("StreamConsumerChecks.pausesResumesAndUnsubscribes")) << output_;
}

TEST_F(StreamConsumerNatives, BadArgumentsGiveEinvalAndATraceLine) {
  ASSERT_TRUE(RunJava("StreamConsumerChecks.refusesWhatItCannotUse")) << output_;
  EXPECT_THAT(output_, testing::HasSubstr("Creating QuorelTopicFeed for /s: failed with 22"));
  EXPECT_THAT(output_, testing::HasSubstr("Received null string for topic subscription 1/2"));
  EXPECT_THAT(output_, testing::HasSubstr("Timout for Listener::Poll cannot be -ve"));
  EXPECT_THAT(output_, testing::HasSubstr("Could not parse JoinGroupDesc byte array"));
  EXPECT_THAT(output_, testing::HasSubstr("listener cannot be null"));
}

}  // namespace
}  // namespace vorn::test

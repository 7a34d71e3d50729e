// The stream administration natives, from a JVM against the stand-in.

#include <map>
#include <sstream>

#include "api/jni/java_test.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/streams_service.h"
#include "standin/table/table_service.h"

namespace vorn::test {
namespace {

using testing::ElementsAre;

std::string Unhex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// The "<name> <hex>" lines of the output, by name.
std::map<std::string, std::string> Printed(const std::string& output) {
  std::map<std::string, std::string> printed;
  std::istringstream lines(output);
  std::string name, hex;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    if (words >> name >> hex && hex.find_first_not_of("0123456789abcdef") == std::string::npos) {
      printed[name] = Unhex(hex);
    }
  }
  return printed;
}

class StreamAdminNatives : public JavaTest {
 protected:
  StreamAdminNatives() { cluster_.files().MakeDirectory("/apps"); }
};

TEST_F(StreamAdminNatives, JavaCreatesStreamsAndManagesTheirTopics) {
  ASSERT_TRUE(RunJava("StreamAdminChecks.streamsAndTopics")) << output_;
  const std::optional<fs::Fid> fid = cluster_.files().Find("/apps/js");
  ASSERT_TRUE(fid.has_value());
  const std::optional<standin::table::TableRecord> table = cluster_.tables().Find(*fid);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->tablets.size(), 5u);
  EXPECT_EQ(table->families.front().schfamily().ttl(), 60000);
  EXPECT_EQ(cluster_.tables().Find(*cluster_.files().Find("/apps/empty"))->tablets.size(), 2u);
  EXPECT_FALSE(cluster_.files().Find("/apps/bad").has_value());

  const std::map<std::string, std::string> printed = Printed(output_);
  fs::QuorelTopicMetaEntry orders, plain;
  ASSERT_TRUE(orders.ParseFromString(printed.at("orders")));
  EXPECT_EQ(orders.topicuniq(), 1);
  EXPECT_EQ(orders.updateseq(), 2);
  EXPECT_THAT(orders.feedids(), ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(orders.timestamptype(), fs::LogAppendTime);
  // The stream's default.
  ASSERT_TRUE(plain.ParseFromString(printed.at("plain")));
  EXPECT_THAT(plain.feedids(), ElementsAre(0, 1, 2, 3));
  fs::TopicFeedStatInfo stat;
  ASSERT_TRUE(stat.ParseFromString(printed.at("stat")));
  EXPECT_EQ(stat.feedid(), 2u);
}

TEST_F(StreamAdminNatives, AZeroHandleDoesNothingAndSaysSo) {
  ASSERT_TRUE(RunJava("StreamAdminChecks.zeroHandle")) << output_;
}

TEST_F(StreamAdminNatives, JavaReadsTheStatisticsOfOneTablet) {
  const std::vector<std::string> families = {"topicMeta", "cursors", "partitionAssigns"};
  const fs::Fid fid = cluster_.tables().MakeTable(
      "/apps/st", {.json = true, .stream = true, .families = families, .json_paths = families});
  const fs::Fid tablet = cluster_.tables().Tablets(fid).front().fid;
  ASSERT_TRUE(RunJava(
      "StreamAdminChecks.tabletStatistics",
      {std::to_string(tablet.cid), std::to_string(tablet.cinum), std::to_string(tablet.uniq)}))
      << output_;
  fs::TopicFeedStatResponse reply;
  EXPECT_TRUE(reply.ParseFromString(Printed(output_).at("tablet")));
  EXPECT_EQ(cluster_.log().Requests(standin::StreamCall(fs::TopicFeedStatProc)).size(), 1u);
}

}  // namespace
}  // namespace vorn::test

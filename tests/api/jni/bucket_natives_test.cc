/*
 * Checks that creating and removing S3 buckets through the Java natives reports its result in a
 * serialized response. One Java run prints a line for each call, with a name, an error value and
 * the response in hex. Outcomes turns these lines into a map by name, which the test compares
 * along with the create request that reached the server.
 */
#include <map>
#include <regex>
#include <sstream>

#include "api/jni/java_test.h"
#include "proto/cldbs3server.pb.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {
namespace {

struct Outcome {
  int error_value = 0;
  // The bytes of a removal are parsed as this type as well. Protobuf goes by field number, so the
  // status and the error string come out of either message.
  fs::S3AddBucketResponse response;  // Removals have the same first two fields.
};

// The lines that BucketChecks printed, among the library's own.
std::map<std::string, Outcome> Outcomes(const std::string& output) {
  static const std::regex kLine(R"(^(\w+) (-?\d+) ([0-9a-f]*)$)");
  std::map<std::string, Outcome> outcomes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // The whole line has to fit the pattern, which drops the other output. The hex part may be
    // empty.
    if (!std::regex_match(line, match, kLine)) continue;
    Outcome outcome;
    outcome.error_value = std::stoi(match[2]);
    const std::string hex = match[3];
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    EXPECT_TRUE(outcome.response.ParseFromString(bytes)) << line;
    // A repeated name replaces the earlier outcome, so the names printed must be distinct for the
    // count below to hold.
    outcomes[match[1]] = outcome;
  }
  return outcomes;
}

using BucketNatives = JavaTest;

TEST_F(BucketNatives, CreateAndRemoveReportThroughTheResponse) {
  cluster_.files().MakeDirectory("/p");
  ASSERT_TRUE(RunJava("BucketChecks.buckets", {"/p", std::string(1024 - 2, 'x')}));
  std::map<std::string, Outcome> outcomes = Outcomes(output_);
  // Guards the lookups that follow: operator[] would make a default outcome for a missing name,
  // and its status of 0 would pass for success.
  ASSERT_EQ(outcomes.size(), 7u) << output_;

  EXPECT_EQ(outcomes["created"].response.status(), 0);
  EXPECT_FALSE(outcomes["created"].response.has_errstring());
  const auto finishes = cluster_.log().Requests(standin::FileCall(fs::S3BucketCreateFinishProc));
  // Several creations were tried but only the first got as far as the finishing request.
  ASSERT_EQ(finishes.size(), 1u);
  const auto finish = finishes[0].As<fs::S3BucketCreateFinishRequest>();
  EXPECT_EQ(finish.bucketname(), "b");
  EXPECT_EQ(finish.accountname(), "");
  EXPECT_TRUE(finish.bucketprops().worm());
  EXPECT_EQ(finish.bucketprops().owneruid(), 42u);

  // A bucket that exists is reported in the response alone, with a message, and the error value
  // stays 0. The refusals below are the reverse: EINVAL in both places and no message.
  EXPECT_EQ(outcomes["again"].response.status(), EEXIST);
  EXPECT_THAT(outcomes["again"].response.errstring(),
              testing::StartsWith("createS3Bucket Failed["));
  EXPECT_EQ(outcomes["again"].error_value, 0);

  for (const char* refused : {"long", "noparent", "unnamed"}) {
    EXPECT_EQ(outcomes[refused].response.status(), EINVAL) << refused;
    EXPECT_FALSE(outcomes[refused].response.has_errstring()) << refused;
    EXPECT_EQ(outcomes[refused].error_value, EINVAL) << refused;
  }

  EXPECT_EQ(outcomes["removed"].response.status(), 0);
  EXPECT_FALSE(outcomes["removed"].response.has_errstring());
  EXPECT_FALSE(cluster_.files().Exists("/p/b"));
  EXPECT_EQ(outcomes["gone"].response.status(), ENOENT);
}

}  // namespace
}  // namespace vorn::test

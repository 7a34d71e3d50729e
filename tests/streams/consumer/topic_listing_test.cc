// Listing a stream's topics, all of them or those whose names match a pattern, with their
// partition counts, through a consumer.

#include "streams/consumer/topic_listing.h"

#include <gmock/gmock.h>

#include <memory>

#include "listener_fixture.h"
#include "streams/consumer/listener.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class TopicListingTest : public test::ListenerTest {
 protected:
  void SetUp() override {
    MakeTopic("t1", 2);
    MakeTopic("t2", 3);
    MakeTopic("tx", 1, 1, true);  // Deleted topics are listed too.
    MakeTopic("u1", 4);
  }

  Listener* MakeWith(std::optional<std::string> defaultStream) {
    Settings settings = {{"enable.auto.commit", "false"}};
    if (defaultStream) settings.emplace_back("streams.consumer.default.stream", *defaultStream);
    return Make(settings);
  }

  int List(Listener& listener, std::optional<std::string_view> name) {
    names_.assign({"stale"});
    counts_.assign({7});
    return listener.topicListing().GetTopicsFromStream(name, &names_, &counts_);
  }

  std::vector<std::string> names_;
  std::vector<int32_t> counts_;
};

TEST_F(TopicListingTest, AStreamPathListsEveryTopicInKeyOrderWithItsPartitions) {
  Listener* listener = MakeWith(std::nullopt);
  ASSERT_EQ(List(*listener, "/apps/s1"), 0);
  EXPECT_THAT(names_, ElementsAre("/apps/s1:t1", "/apps/s1:t2", "/apps/s1:tx", "/apps/s1:u1"));
  EXPECT_THAT(counts_, ElementsAre(2, 3, 1, 4));
}

TEST_F(TopicListingTest, APatternListsTheMatchingTopicsOnly) {
  Listener* listener = MakeWith("/apps/s1");
  struct Case {
    std::optional<std::string_view> name;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"/apps/s1:t.*", {"/apps/s1:t1", "/apps/s1:t2", "/apps/s1:tx"}},
      {"/apps/s1:^t[2x]", {"/apps/s1:t2", "/apps/s1:tx"}},
      // A bare name is a pattern in the default stream, anchored at both ends.
      {"t1", {"/apps/s1:t1"}},
      {"t", {}},
      {std::nullopt, {"/apps/s1:t1", "/apps/s1:t2", "/apps/s1:tx", "/apps/s1:u1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    ASSERT_EQ(List(*listener, c.name), 0);
    EXPECT_EQ(names_, c.listed);
    EXPECT_EQ(counts_.size(), c.listed.size());
  }
}

TEST_F(TopicListingTest, NamesThatCannotBeResolvedFailAndLeaveNothing) {
  Listener* listener = MakeWith(std::nullopt);
  EXPECT_EQ(List(*listener, std::nullopt), EINVAL);
  EXPECT_THAT(names_, IsEmpty());
  EXPECT_THAT(counts_, IsEmpty());
  EXPECT_EQ(List(*listener, "t1"), EINVAL);
  // A path that ends in the separator is no pattern: it names no stream.
  EXPECT_NE(List(*listener, "/apps/s1:"), 0);
  EXPECT_NE(List(*listener, "/apps/none"), 0);
  EXPECT_THAT(names_, IsEmpty());
}

TEST_F(TopicListingTest, AStreamWithoutTopicsListsNone) {
  MakeStream("/apps/empty");
  Listener* listener = MakeWith(std::nullopt);
  EXPECT_EQ(List(*listener, "/apps/empty"), 0);
  EXPECT_THAT(names_, IsEmpty());
  EXPECT_THAT(counts_, IsEmpty());
}

}  // namespace
}  // namespace vorn::fs

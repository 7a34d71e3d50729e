// Subscribing by topic list, pattern and assignment, one way at a time, over the stand-in.

#include "streams/consumer/subscriptions.h"

#include <gmock/gmock.h>

#include "listener_fixture.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/quorel_topic_feed.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Drives a consumer's subscriptions in three ways, by topic list, by pattern and by explicit
// partitions, and reads the outcome back as subscribed names and assigned partitions. Pattern
// parsing is checked first without a consumer; the other tests make topics in /apps/s1 and then
// subscribe to them. Once one way is in use the other two answer EINVAL, and Unsubscribe opens the
// choice again.
class SubscriptionsTest : public test::ListenerTest {
 protected:
  std::vector<std::string> SubscriptionList(Listener& listener) {
    std::vector<std::string> names;
    // Expects success, so this helper fits only while a topic list or a pattern is in force; with
    // neither, the call answers EINVAL.
    EXPECT_EQ(listener.subscriptions().GetSubscriptionList(&names), 0);
    std::sort(names.begin(), names.end());
    return names;
  }
  int Topics(Listener& listener, std::vector<std::string_view> names,
             std::shared_ptr<ListenerRebalanceCallback> callback = nullptr) {
    return listener.subscriptions().SubscribeTopics(names, std::move(callback));
  }
  // A negative mode unassigns; other modes go on to SubscribeFeeds, where 1 adds to the assignment
  // and 0 replaces it. The handles are owned here and end with the call, and raw merely borrows
  // them.
  int Assign(Listener& listener, std::vector<int> partitions, int mode, std::string topic = "t") {
    std::vector<std::unique_ptr<QuorelTopicFeed>> handles;
    std::vector<QuorelTopicFeed*> raw;
    for (int partition : partitions) {
      handles.push_back(std::make_unique<QuorelTopicFeed>("/apps/s1", topic, partition, false));
      raw.push_back(handles.back().get());
    }
    return mode < 0 ? listener.subscriptions().UnsubscribeFeeds(raw)
                    : listener.subscriptions().SubscribeFeeds(raw, mode);
  }
};

TEST(RegexSubscriptionTest, APatternNeedsAStreamAndATopicPartAndMatchesWholeRowKeys) {
  // The stream ends at the first colon, so "/a/b:c:d" leaves "c:d" as the topic part. A leading
  // "^" is dropped, because the row key pattern gets its own anchors.
  for (const auto& [text, topic] : std::vector<std::pair<std::string, std::string>>{
           {"/apps/s1:ab.*", "ab.*"}, {"/apps/s1:^ab", "ab"}, {"/a/b:c:d", "c:d"}}) {
    RegexSubscription pattern(text);
    ASSERT_EQ(pattern.ParseAndValidate(), 0) << text;
    EXPECT_EQ(pattern.rowKeyPattern(),
              "^" + QuorelKeyFormat::EncodeTopicMetaKey(topic, /*bracketed=*/true) + "$");
  }
  RegexSubscription split("/apps/s1:ab.*");
  ASSERT_EQ(split.ParseAndValidate(), 0);
  EXPECT_EQ(split.stream(), "/apps/s1");
  EXPECT_EQ(split.topicPattern(), "ab.*");
  for (const std::string& text :
       {std::string("apps:x"), std::string("/apps/s1:"), std::string("/apps/:x"),
        std::string("/apps/s1:.."), std::string("/apps/s1:."), std::string("/apps/s1"),
        std::string("/"), "/apps/s1:" + std::string(256, 'a')}) {
    RegexSubscription pattern(text);
    EXPECT_EQ(pattern.ParseAndValidate(), EINVAL) << text;
  }
  // The limit counts the topic part alone: 255 characters pass, and the 256 in the list above
  // fail.
  RegexSubscription longest("/apps/s1:" + std::string(255, 'a'));
  EXPECT_EQ(longest.ParseAndValidate(), 0);
}

TEST_F(SubscriptionsTest, ATopicListReplacesTheOldOneAndSkipsInvalidNames) {
  MakeTopic("t", 2);
  MakeTopic("u", 1);
  Listener* listener = Make();
  auto callback = std::make_shared<test::RecordingRebalance>();
  ASSERT_EQ(Topics(*listener, {"/apps/s1:t"}, callback), 0);
  EXPECT_THAT(Assigned(*listener), ElementsAre("t:0", "t:1"));
  // The nested matcher stands for one call that carries both partitions, not two calls with one
  // each.
  EXPECT_THAT(callback->assigned, ElementsAre(ElementsAre("t:0", "t:1")));

  // Of the five names only "/apps/s1:u" is usable, and its second mention adds nothing. The
  // invalid ones do not fail the call, which still returns 0.
  ASSERT_EQ(
      Topics(*listener, {"no/slash:x", "/apps/s1:u", "/apps/s1:..", "/apps/s1:a b", "/apps/s1:u"},
             callback),
      0);
  EXPECT_THAT(SubscriptionList(*listener), ElementsAre("/apps/s1:u"));
  EXPECT_THAT(Assigned(*listener), ElementsAre("u:0"));
  EXPECT_THAT(callback->revoked, ElementsAre(ElementsAre("t:0", "t:1")));

  // Only invalid names: nothing subscribed, and still the old list is gone.
  ASSERT_EQ(Topics(*listener, {"/apps/s1:..", "bad"}), 0);
  // The helper expects 0 here too: a topic list that came out empty is still a subscription to
  // list, unlike the state after Unsubscribe.
  EXPECT_THAT(SubscriptionList(*listener), IsEmpty());
  EXPECT_THAT(Assigned(*listener), IsEmpty());
}

TEST_F(SubscriptionsTest, OneWayAtATimeUntilUnsubscribe) {
  MakeTopic("t", 1);
  Listener* listener = Make();
  Subscriptions& subscriptions = listener->subscriptions();
  const auto regex = [&] { return subscriptions.SubscribeRegex("/apps/s1:t.*", {}, nullptr); };
  const auto topics = [&] { return Topics(*listener, {"/apps/s1:t"}); };
  const auto assign = [&] { return Assign(*listener, {0}, 1); };
  struct Case {
    std::function<int()> first;
    std::vector<std::function<int()>> refused;
  };
  // Each way goes first once and the other two are then refused, which makes six refusals in all.
  for (const Case& each : std::vector<Case>{
           {topics, {regex, assign}}, {regex, {topics, assign}}, {assign, {topics, regex}}}) {
    ASSERT_EQ(each.first(), 0);
    for (const auto& later : each.refused) EXPECT_EQ(later(), EINVAL);
    EXPECT_EQ(each.first(), 0);  // The same way replaces.
    // Needed before the next round, whose first call would otherwise be refused as a second way.
    ASSERT_EQ(subscriptions.Unsubscribe(), 0);
    EXPECT_THAT(Assigned(*listener), IsEmpty());
  }
  // Without a topic list or a pattern there is no subscription to list.
  std::vector<std::string> names;
  EXPECT_EQ(subscriptions.GetSubscriptionList(&names), EINVAL);
}

TEST_F(SubscriptionsTest, APatternSubscribesTheMatchingTopicsThatTheBlacklistLeaves) {
  for (const char* topic : {"ab1", "ab2", "xab"}) MakeTopic(topic, 1);
  Listener* listener = Make();
  Subscriptions& subscriptions = listener->subscriptions();
  // Both ab1 and ab2 match and the blacklist takes ab2 away. The topic xab stays out because the
  // pattern must match from the start of the name.
  ASSERT_EQ(
      subscriptions.SubscribeRegex("/apps/s1:ab.*", std::string_view("/apps/s1:ab2"), nullptr), 0);
  EXPECT_THAT(SubscriptionList(*listener), ElementsAre("/apps/s1:ab1"));
  EXPECT_THAT(Assigned(*listener), ElementsAre("ab1:0"));

  // A pattern or a blacklist that does not parse changes nothing: the excluded topic is not read.
  for (const auto& [pattern, blacklist] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"/apps/s1:.*", "/apps/s1:"}, {"/apps/s1:", std::nullopt}, {"/apps/s1:.*", ".."}}) {
    // Left unset when the case has no blacklist; otherwise it views the string held by the case,
    // which lasts through the loop's pass.
    std::optional<std::string_view> excluded;
    if (blacklist) excluded = *blacklist;
    EXPECT_EQ(subscriptions.SubscribeRegex(pattern, excluded, nullptr), EINVAL) << pattern;
    EXPECT_THAT(SubscriptionList(*listener), ElementsAre("/apps/s1:ab1"));
    EXPECT_THAT(Assigned(*listener), ElementsAre("ab1:0"));
  }

  // A second pattern replaces the first.
  ASSERT_EQ(subscriptions.SubscribeRegex("/apps/s1:x.*", {}, nullptr), 0);
  EXPECT_THAT(SubscriptionList(*listener), ElementsAre("/apps/s1:xab"));
}

// Topic t has three partitions, but only those named are assigned. The steps lead from {0, 1} to
// {0}, back to {0, 1}, then to {0}, {0, 2} and at last {1}.
TEST_F(SubscriptionsTest, AssignedPartitionsAddOnceAndAnUnassignedOneCanComeBack) {
  MakeTopic("t", 3);
  Listener* listener = Make();
  ASSERT_EQ(Assign(*listener, {0, 1}, 1), 0);
  // Partition 1 is already assigned, so naming it again succeeds and leaves no duplicate.
  ASSERT_EQ(Assign(*listener, {1}, 1), 0);
  EXPECT_THAT(Assigned(*listener), ElementsAre("t:0", "t:1"));

  ASSERT_EQ(Assign(*listener, {1}, -1), 0);
  EXPECT_THAT(Assigned(*listener), ElementsAre("t:0"));
  ASSERT_EQ(Assign(*listener, {1}, 1), 0);  // Assignable again.
  EXPECT_THAT(Assigned(*listener), ElementsAre("t:0", "t:1"));

  // Taken away, it stays away when another partition of the topic comes.
  ASSERT_EQ(Assign(*listener, {1}, -1), 0);
  ASSERT_EQ(Assign(*listener, {2}, 1), 0);
  EXPECT_THAT(Assigned(*listener), ElementsAre("t:0", "t:2"));

  // Mode 0 replaces the assignment; partitions of unknown topics are passed over.
  ASSERT_EQ(Assign(*listener, {1}, 0), 0);
  EXPECT_THAT(Assigned(*listener), ElementsAre("t:1"));
  EXPECT_EQ(Assign(*listener, {0}, -1, "nothere"), 0);
  EXPECT_THAT(Assigned(*listener), ElementsAre("t:1"));
}

}  // namespace
}  // namespace vorn::fs

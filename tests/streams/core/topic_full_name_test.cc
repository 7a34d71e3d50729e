/*
 * Pins down how a full name splits into stream path and topic, and which names are refused. The
 * split holds lengths, so the caller passes the same string again to get the parts.
 */
#include "streams/core/topic_full_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::fs {
namespace {

TEST(TopicFullName, SplitsAtTheFirstColonAfterTheLastSlash) {
  const Result<TopicFullName> split = CheckFullPathIsValid("/apps/s1:t1");
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->stream_length, 8u);
  EXPECT_EQ(split->topic_length, 2u);
  EXPECT_EQ(split->stream("/apps/s1:t1"), "/apps/s1");
  EXPECT_EQ(split->topic("/apps/s1:t1"), "t1");
  EXPECT_TRUE(CheckFullPathIsValid("/s:a-b_c.1").ok());
  // 255 characters is the longest topic name taken; 256 is refused below.
  EXPECT_TRUE(CheckFullPathIsValid("/s:" + std::string(255, 'x')).ok());
}

TEST(TopicFullName, RefusesWhatBreaksTheRules) {
  // In "/a:b/c" the colon comes before the last slash, so it separates nothing.
  const std::string refused[] = {
      "",         "/",      "/apps/s1:",     "/:t1",  "apps/s1:t1",
      "/apps/s1", "/a:b/c", "/s:.",          "/s:..", "/s:" + std::string(256, 'x'),
      "/s:a b",   "/s:a:b", "/s:caf\xc3\xa9"};
  for (const std::string& name : refused) {
    EXPECT_EQ(CheckFullPathIsValid(name).code(), EINVAL) << name;
  }
}

TEST(TopicFullName, TheFlagTakesBadCharactersAndSaysSo) {
  bool bad = false;
  const Result<TopicFullName> split = CheckFullPathIsValid("/s:a:b", &bad);
  ASSERT_TRUE(split.ok());
  EXPECT_TRUE(bad);
  EXPECT_EQ(split->topic("/s:a:b"), "a:b");
  // The flag is written on success too: the true left by the call above is reset.
  EXPECT_TRUE(CheckFullPathIsValid("/s:ab", &bad).ok());
  EXPECT_FALSE(bad);
  // The flag excuses characters, not the reserved name "..".
  EXPECT_EQ(CheckFullPathIsValid("/s:..", &bad).code(), EINVAL);
}

TEST(TopicFullName, TopicNamesAlone) {
  EXPECT_TRUE(IsValidTopicName("a-b_c.1"));
  const std::string refused[] = {"", ".", "..", "a b", "a:b", std::string(256, 'a')};
  for (const std::string& name : refused) {
    EXPECT_FALSE(IsValidTopicName(name)) << name;
  }
}

}  // namespace
}  // namespace vorn::fs

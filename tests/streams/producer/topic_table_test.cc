#include "streams/producer/topic_table.h"

#include <gmock/gmock.h>

#include <string>

namespace vorn::fs {
namespace {

TopicEntryRef Entry(const std::string& name) {
  return std::make_shared<ProducerTopicEntry>(name, Fid());
}

TEST(TopicTable, ATopicWithoutRecordsForSixtyPassesLeaves) {
  ProducerTopicTable table;
  bool inserted = false;
  const TopicEntryRef quiet = table.InsertOrGet(Entry("/s:quiet"), &inserted);
  const TopicEntryRef busy = table.InsertOrGet(Entry("/s:busy"), &inserted);
  for (int pass = 1; pass < 60; ++pass) {
    if (pass == 30) busy->MarkUsed();
    EXPECT_TRUE(table.TakeIdle().empty()) << pass;
  }
  EXPECT_THAT(table.TakeIdle(), testing::ElementsAre(quiet));
  EXPECT_EQ(table.Find("/s:quiet"), nullptr);
  EXPECT_EQ(table.Find("/s:busy"), busy);
}

TEST(TopicTable, BeyondAThousandTopicsTwoPassesAreEnough) {
  ProducerTopicTable table;
  bool inserted = false;
  for (int i = 0; i <= 1000; ++i) table.InsertOrGet(Entry("/s:t" + std::to_string(i)), &inserted);
  EXPECT_TRUE(table.TakeIdle().empty());
  EXPECT_EQ(table.TakeIdle().size(), 1001u);
}

TEST(TopicTable, TheFirstEntryOfANameStays) {
  ProducerTopicTable table;
  bool inserted = false;
  const TopicEntryRef first = table.InsertOrGet(Entry("/s:t"), &inserted);
  EXPECT_TRUE(inserted);
  const TopicEntryRef later = Entry("/s:t");
  EXPECT_EQ(table.InsertOrGet(later, &inserted), first);
  EXPECT_FALSE(inserted);
  EXPECT_FALSE(table.RemoveIfSame(later));
  EXPECT_TRUE(table.RemoveIfSame(first));
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace vorn::fs

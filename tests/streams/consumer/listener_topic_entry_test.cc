// The consumer's topic entries: how a full name splits, which partition handles metadata adds on
// either road, and the change-data description that change records are written with.

#include "streams/consumer/listener_topic_entry.h"

#include <gmock/gmock.h>

#include <string>

#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_topic_feed.h"
#include "table/core/cf_id_path_map.h"

namespace vorn::fs {
namespace {

QuorelTopicMetaEntry Meta(int partitions, int32_t uniq = 7, int64_t updateSeq = 3) {
  QuorelTopicMetaEntry meta;
  meta.set_topicuniq(uniq);
  meta.set_updateseq(updateSeq);
  for (int id = 0; id < partitions; ++id) {
    meta.add_feedids(id);
    meta.add_lastseqs(100 + id);
  }
  return meta;
}

QuorelTopicMetaEntryTag Tag(std::initializer_list<std::tuple<int, const char*, const char*>> cfs,
                            int version = 1) {
  QuorelTopicMetaEntryTag tag;
  for (const auto& [id, name, path] : cfs) {
    ColumnFamily* family = tag.add_srccolumnfamilymap();
    family->set_id(id);
    family->set_name(name);
    if (path != nullptr) family->set_jsonpath(path);
  }
  if (version > 0) tag.mutable_cdcinfo()->set_version(version);
  return tag;
}

std::vector<int32_t> Ids(const ListenerTopicEntry& entry) {
  std::vector<int32_t> ids;
  for (const auto& feed : entry.feeds) ids.push_back(feed->partition());
  return ids;
}

TEST(ListenerTopicEntryTest, AFullNameSplitsAtTheFirstColonOfItsLastComponent) {
  struct Case {
    std::string name;
    std::string stream;  // Empty: the name does not parse.
    std::string topic;
  };
  const std::vector<Case> cases = {
      {"/s/p:t", "/s/p", "t"},
      {"/s/p:a.b_c-9", "/s/p", "a.b_c-9"},
      {"/s/p:a:b", "", ""},  // The topic part would hold a colon.
      {"/s/p:..", "", ""},
      {"/s/p:.", "", ""},
      {"/s/p:a b", "", ""},
      {"/s/p:" + std::string(256, 'x'), "", ""},
      {"/s/p:" + std::string(255, 'x'), "/s/p", std::string(255, 'x')},
      {"/s/:t", "", ""},  // Nothing between the last '/' and the colon.
      {"s/p:t", "", ""},
      {"/", "", ""},
      {"/a:b/c:t", "/a:b/c", "t"},
  };
  for (const Case& each : cases) {
    ListenerTopicEntry entry(each.name, kTopicSubscribed);
    EXPECT_EQ(entry.streamName(), each.stream) << each.name;
    EXPECT_EQ(entry.topicName(), each.topic) << each.name;
    EXPECT_EQ(entry.parsed(), !each.stream.empty()) << each.name;
    EXPECT_EQ(entry.fullName(), each.name);
  }
}

TEST(ListenerTopicEntryTest, TheSubscriptionRoadAddsOnlyPartitionsItHasNotSeen) {
  ListenerTopicEntry entry("/s:t", kTopicSubscribed);
  entry.UpdateTopic(Meta(2), false);
  ASSERT_THAT(Ids(entry), testing::ElementsAre(0, 1));
  QuorelTopicFeed* first = entry.feeds[0].get();
  EXPECT_EQ(first->full_name(), "/s:t");
  EXPECT_EQ(first->start_offset(), 101);  // After the last offset the statistics gave.
  EXPECT_EQ(entry.topic_uniq(), 7);
  EXPECT_EQ(entry.update_seq(), 3);

  entry.UpdateTopic(Meta(4, 7, 5), false);
  EXPECT_THAT(Ids(entry), testing::ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(entry.feeds[0].get(), first);  // Kept, not made again.
  EXPECT_EQ(entry.update_seq(), 5);

  // A partition the caller took away does not come back with the next metadata.
  std::erase_if(entry.feeds, [](const auto& feed) { return feed->partition() == 1; });
  entry.UpdateTopic(Meta(5), false);
  EXPECT_THAT(Ids(entry), testing::ElementsAre(0, 2, 3, 4));
}

TEST(ListenerTopicEntryTest, TheAssignmentRoadAddsTheAssignedPartitionsOnce) {
  ListenerTopicEntry entry("/s:t", kTopicAssigned);
  entry.explicitFeeds = {2, 0, 9};
  entry.UpdateTopic(Meta(4), false);
  EXPECT_THAT(Ids(entry), testing::ElementsAre(0, 2));  // 9 is not in the metadata.
  entry.explicitFeeds.push_back(3);
  entry.UpdateTopic(Meta(4), false);
  EXPECT_THAT(Ids(entry), testing::ElementsAre(0, 2, 3));
}

TEST(ListenerTopicEntryTest, APartitionWhoseStatisticsFailedKnowsNoNewestOffset) {
  ListenerTopicEntry entry("/s:t", kTopicSubscribed);
  const uint32_t unanswered[] = {1};
  entry.UpdateTopic(Meta(3), false, unanswered);
  ASSERT_EQ(entry.feeds.size(), 3u);
  EXPECT_EQ(entry.feeds[0]->start_offset(), 101);
  EXPECT_EQ(entry.feeds[1]->start_offset(), -1);
  EXPECT_EQ(entry.feeds[2]->start_offset(), 103);
}

TEST(ListenerTopicEntryTest, AResetOrADeletedTopicForgetsPartitionsAndDescription) {
  for (const bool deleted : {false, true}) {
    ListenerTopicEntry entry("/s:t", kTopicSubscribed);
    QuorelTopicMetaEntry meta = Meta(2);
    *meta.mutable_tag() = Tag({{1, "cf1", nullptr}});
    entry.UpdateTopic(meta, false);
    ASSERT_EQ(entry.cdc_version(), 1);
    meta.set_isdeleted(deleted);
    entry.UpdateTopic(meta, !deleted);
    EXPECT_TRUE(entry.feeds.empty()) << deleted;
    EXPECT_EQ(entry.topic_uniq(), 0);
    EXPECT_EQ(entry.update_seq(), 0);
    EXPECT_EQ(entry.cdc_version(), 0);
    EXPECT_EQ(entry.change_data_maps().binary->Lookup(1), nullptr);
    // Metadata afterwards brings every partition back.
    entry.UpdateTopic(Meta(2), false);
    EXPECT_THAT(Ids(entry), testing::ElementsAre(0, 1));
  }
}

TEST(ListenerTopicEntryTest, TheChangeDataDescriptionNamesFamiliesAndKeepsReplacedTexts) {
  ListenerTopicEntry entry("/s:t", kTopicSubscribed);
  EXPECT_EQ(entry.cdc_version(), -1);
  QuorelTopicMetaEntry meta = Meta(1);
  *meta.mutable_tag() = Tag({{1, "cf1", nullptr}, {2, "cf2", "a.b"}}, 3);
  entry.UpdateTopic(meta, false);
  ChangeDataMaps maps = entry.change_data_maps();
  ASSERT_NE(maps.binary->Lookup(1), nullptr);
  EXPECT_EQ(*maps.binary->Lookup(1), "cf1");
  EXPECT_EQ(*maps.json->Lookup(2), "a.b");
  EXPECT_EQ(maps.json->Lookup(1), nullptr);
  EXPECT_TRUE(entry.cdcIsJson);
  EXPECT_EQ(entry.cdcCfCount, 2);
  EXPECT_EQ(entry.cdc_version(), 3);

  // A fetcher may be writing a record with the old texts while metadata renames a family or the
  // topic is reset: the texts it holds stay readable until the entry goes.
  const std::string* oldName = maps.binary->Lookup(1);
  const std::string* oldPath = maps.json->Lookup(2);
  *meta.mutable_tag() = Tag({{1, "renamed", nullptr}, {2, "cf2", "c"}}, 0);
  entry.UpdateTopic(meta, false);
  EXPECT_EQ(*entry.change_data_maps().binary->Lookup(1), "renamed");
  EXPECT_EQ(*entry.change_data_maps().json->Lookup(2), "c");
  EXPECT_EQ(entry.cdc_version(), 3);  // A tag without change-data information keeps it.
  EXPECT_THAT(entry.toStringCDCFields(), testing::HasSubstr("oldCfNames_:[cf1, \b\b]"));
  EXPECT_THAT(entry.toStringCDCFields(), testing::HasSubstr("oldCfJsonPaths_:[a.b, \b\b]"));
  entry.ResetCDCFields();
  EXPECT_EQ(*oldName, "cf1");
  EXPECT_EQ(*oldPath, "a.b");
  EXPECT_EQ(*maps.binary->Lookup(1), "renamed");  // The maps of before the reset are whole.
  EXPECT_EQ(entry.change_data_maps().binary->Lookup(1), nullptr);
  EXPECT_THAT(entry.toStringCDCFields(), testing::HasSubstr("oldCfNames_:\n"));

  // Metadata without a tag marks no change-data topic but leaves the maps.
  *meta.mutable_tag() = Tag({{4, "cf4", nullptr}});
  entry.UpdateTopic(meta, false);
  meta.clear_tag();
  entry.UpdateTopic(meta, false);
  EXPECT_EQ(entry.cdc_version(), 0);
  EXPECT_EQ(*entry.change_data_maps().binary->Lookup(4), "cf4");
}

TEST(ListenerTopicEntryTest, TheTextFormListsTheFieldsInOrder) {
  auto entry = std::make_shared<ListenerTopicEntry>("/s:t", kTopicGroupSubscribed);
  entry->UpdateTopic(Meta(2), false);
  const std::string text = entry->toStringCDCFields();
  EXPECT_THAT(text, testing::StartsWith("streamName(/s:t) topicName_(t) feeds count(2) "
                                        "explicitFeeds count(0) needToFreeMem(1) updateSeqNum(3) "
                                        "topicUniq(7) refCount(1) isOnUnknownList(0) "
                                        "TopicSubscriptionType(1) hasUpdateWorkItem("));
  EXPECT_THAT(text, testing::EndsWith(") cdcVersion_(0)"));
}

}  // namespace
}  // namespace vorn::fs

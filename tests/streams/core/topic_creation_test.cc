/*
 * Checks how topics are created, matched to an existing one by their source table, and given more
 * source column families, all through an admin client. The evidence is mostly the stored entry
 * read back afterwards: its update sequence rises with a write and stays put when a call finds
 * nothing to change. Refusals are told apart by code, such as EEXIST for another source and ENOENT
 * for a missing topic.
 */
#include "streams/core/topic_creation.h"

#include <gmock/gmock.h>

#include "admin_fixture.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_admin.h"

namespace vorn::fs {
namespace {

using ::testing::ElementsAre;

class TopicCreationTest : public test::AdminTest {
 protected:
  // Hides the base's Read, which takes the full name, so that the tests below can name the topic
  // alone.
  QuorelTopicMetaEntry Read(const std::string& topic) {
    return AdminTest::Read("/apps/s1:" + topic);
  }

  static ColumnFamily Family(int32_t id, const char* name) {
    ColumnFamily family;
    family.set_id(id);
    family.set_name(name);
    return family;
  }

  // The table path is the same for each uuid, so two descriptions made here differ in nothing but
  // the uuid that decides ownership.
  TableUpstreamDesc Upstream(const char* uuid) {
    TableUpstreamDesc upstream;
    upstream.set_tablepath("/src/t");
    upstream.set_tableuuid(uuid);
    return upstream;
  }
};

TEST_F(TopicCreationTest, AChangeLogTopicIsReusedByItsSourceUuid) {
  const std::vector<ColumnFamily> first = {Family(1, "a"), Family(2, "b")};
  const TableUpstreamDesc upstream = Upstream("uuid-1");
  QuorelTopicMetaEntry entry;
  ASSERT_OK(MatchOrCreateTopicInternal(admin(),
                                       {.stream = "/apps/s1",
                                        .topic = "log",
                                        .partitions = 2,
                                        .families = first,
                                        .upstream = &upstream},
                                       &entry));
  EXPECT_EQ(entry.updateseq(), 1);
  // The same uuid and families: nothing to write, the stored entry handed out.
  ASSERT_OK(MatchOrCreateTopicInternal(
      admin(), {.stream = "/apps/s1", .topic = "log", .families = first, .upstream = &upstream},
      &entry));
  // The second call also leaves out the partition count, and that does not count as a difference
  // either.
  EXPECT_EQ(Read("log").updateseq(), 1);
  EXPECT_EQ(entry.updateseq(), 1);
  // A new family is merged in.
  const std::vector<ColumnFamily> more = {Family(1, "a"), Family(3, "c")};
  ASSERT_OK(MatchOrCreateTopicInternal(
      admin(), {.stream = "/apps/s1", .topic = "log", .families = more, .upstream = &upstream},
      nullptr));
  const QuorelTopicMetaEntry merged = Read("log");
  EXPECT_EQ(merged.updateseq(), 2);
  std::vector<int32_t> ids;
  for (const ColumnFamily& family : merged.tag().srccolumnfamilymap()) ids.push_back(family.id());
  EXPECT_THAT(ids, ElementsAre(1, 2, 3));
  // Another source table may not take it over.
  const TableUpstreamDesc other = Upstream("uuid-2");
  EXPECT_EQ(MatchOrCreateTopicInternal(
                admin(), {.stream = "/apps/s1", .topic = "log", .upstream = &other}, &entry),
            EEXIST);
  // The merge above passed no entry, so `entry` still held sequence 1. Reading 2 now shows that
  // the refused call filled it in with the stored topic.
  EXPECT_EQ(entry.updateseq(), 2);
  // With use_existing a missing topic is reported and not created.
  EXPECT_EQ(
      MatchOrCreateTopicInternal(
          admin(),
          {.stream = "/apps/s1", .topic = "missing", .upstream = &other, .use_existing = true},
          &entry),
      ENOENT);
}

TEST_F(TopicCreationTest, AChangeDescriptionWithoutFamiliesSurvivesAnEdit) {
  const TableUpstreamDesc upstream = Upstream("uuid-1");
  CDCInfo cdc;
  cdc.set_version(1);
  cdc.set_prevdatatype(CDT_NONE);
  cdc.set_newdatatype(CDT_ROW);
  ASSERT_OK(MatchOrCreateTopicInternal(
      admin(), {.stream = "/apps/s1", .topic = "cdc", .upstream = &upstream, .cdc = &cdc},
      nullptr));
  EXPECT_TRUE(CDCInfoEquals(Read("cdc").tag().cdcinfo(), cdc));
  // The edit passes a partition count and a timestamp type but no tag, so the tag read back must
  // have been carried over from the stored row.
  ASSERT_OK(admin().EditTopic("/apps/s1:cdc", true, 3, NoTimestampType));
  const QuorelTopicMetaEntry edited = Read("cdc");
  EXPECT_EQ(edited.feedids_size(), 3);
  ASSERT_TRUE(edited.tag().has_cdcinfo());
  EXPECT_TRUE(CDCInfoEquals(edited.tag().cdcinfo(), cdc));
  EXPECT_EQ(edited.tag().upstreamdesc().tableuuid(), "uuid-1");
}

TEST_F(TopicCreationTest, AProducerCreatesOnlyWhereTheStreamAllowsIt) {
  EXPECT_EQ(CreateTopicInternal(admin(), "/apps/s1", "implicit", 1, NoTimestampType, true, nullptr),
            EPERM);
  // A refusal has to leave nothing behind, so the topic must still be missing.
  QuorelTopicMetaEntry entry;
  EXPECT_EQ(admin().GetTopicMetaEntry("/apps/s1:implicit", &entry), ENOENT);
}

TEST_F(TopicCreationTest, MergingFamiliesByFullName) {
  // Families are kept for change-log topics, which name their source.
  const TableUpstreamDesc upstream = Upstream("uuid-1");
  ASSERT_OK(MatchOrCreateTopicInternal(
      admin(), {.stream = "/apps/s1", .topic = "t1", .upstream = &upstream}, nullptr));
  const std::vector<ColumnFamily> families = {Family(1, "a")};
  ASSERT_OK(MergeTopicEntryColumnFamily(admin(), "/apps/s1:t1", families));
  EXPECT_EQ(Read("t1").tag().srccolumnfamilymap_size(), 1);
  // Taken after the first merge, so that the repeated merge can be compared with it whatever
  // number it reached.
  const int64_t seq = Read("t1").updateseq();
  ASSERT_OK(MergeTopicEntryColumnFamily(admin(), "/apps/s1:t1", families));
  EXPECT_EQ(Read("t1").updateseq(), seq);  // Unchanged: nothing written.
  // In turn: no leading slash, an empty topic name, and a space in the topic name.
  for (const char* bad : {"apps/s1:t1", "/apps/s1:", "/apps/s1:a b"}) {
    EXPECT_EQ(MergeTopicEntryColumnFamily(admin(), bad, families), EINVAL) << bad;
  }
  // An empty list is an error even for a good topic, unlike a list whose families are stored
  // already, which succeeds without a write.
  EXPECT_EQ(MergeTopicEntryColumnFamily(admin(), "/apps/s1:t1", {}), EINVAL);
  EXPECT_EQ(MergeTopicEntryColumnFamily(admin(), "/apps/s1:none", families), ENOENT);
}

}  // namespace
}  // namespace vorn::fs

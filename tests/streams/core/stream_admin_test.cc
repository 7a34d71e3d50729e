#include <gmock/gmock.h>

#include <set>
#include <thread>
#include <vector>

#include "admin_fixture.h"
#include "base/arena.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "standin/net/fault.h"
#include "standin/table/shared.h"
#include "standin/table/table_service.h"
#include "streams/core/partition_offsets.h"
#include "streams/core/quorel_admin.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_creation.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using standin::TableCall;
using ::testing::ElementsAre;

class StreamAdminTest : public test::AdminTest {
 protected:
  // Copies the partition ids in stored order, so that a test can compare both the ids and their
  // order.
  static std::vector<int32_t> Feeds(const QuorelTopicMetaEntry& entry) {
    return {entry.feedids().begin(), entry.feedids().end()};
  }
};

TEST_F(StreamAdminTest, CreateStreamMakesTheTableFamiliesAndEntries) {
  QuorelStreamDescriptor descriptor;
  descriptor.mutable_quorelattr()->set_defaultpartitions(4);
  descriptor.set_ttl(60);
  descriptor.set_compressionalgo(FCT_LZ4);
  ASSERT_OK(admin().CreateStream("/apps/s2", &descriptor));
  // The path appears only with the last request.
  EXPECT_TRUE(FileCall(DirConnectProc).Fits(log().Last())) << log().Last().procedure;
  EXPECT_EQ(log().Count(FileCall(DirConnectProc)), 1u);
  const std::optional<Fid> fid = files().Find("/apps/s2");
  ASSERT_TRUE(fid.has_value());
  const std::optional<standin::table::TableRecord> table = cluster_.tables().Find(*fid);
  ASSERT_TRUE(table.has_value());
  EXPECT_TRUE(table->attr.isstream());
  EXPECT_TRUE(table->attr.isjson());
  EXPECT_EQ(table->attr.val4(), 0xffffffffu);
  EXPECT_EQ(table->attr.quorelattr().defaultpartitions(), 4);

  // Four default partitions give five tablets: one that starts at the empty key and one for each
  // partition. The escape in the expected keys ends before the "p", which is no hex digit.
  std::vector<std::string> starts;
  for (const auto& [start, tablet] : table->tablets) starts.push_back(start);
  EXPECT_THAT(starts, ElementsAre("", "\x03p000", "\x03p001", "\x03p002", "\x03p003"));

  std::vector<std::string> names;
  for (const ColumnFamilyAttr& family : table->families) names.push_back(family.schfamily().name());
  EXPECT_THAT(names, ElementsAre("default", "topicMeta", "cursors", "partitionAssigns"));
  // The first family holds the messages. It takes the stream's time to live and compression and
  // has no JSON path.
  const ColumnFamilyAttr& messages = table->families[0];
  // The descriptor's 60 is stored multiplied by 1000.
  EXPECT_EQ(messages.schfamily().ttl(), 60000);
  EXPECT_EQ(messages.schfamily().compression(), FCT_LZ4);
  EXPECT_FALSE(messages.has_jsonpath());
  // The descriptor names no permissions, so one expression for a single user is expected
  // everywhere below; its number depends on who runs the test.
  const std::string user = messages.aces(0).expression();
  EXPECT_THAT(user, ::testing::MatchesRegex("u:[0-9]+"));
  for (size_t i = 0; i < table->families.size(); ++i) {
    const ColumnFamilyAttr& family = table->families[i];
    // The other families are each mapped to the path of their own name and stay uncompressed,
    // although the stream asks for LZ4.
    if (i > 0) {
      EXPECT_EQ(family.jsonpath(), family.schfamily().name());
      EXPECT_EQ(family.schfamily().compression(), FCT_OFF);
    }
    ASSERT_EQ(family.aces_size(), 6);
    for (const AccessControlExpression& ace : family.aces()) EXPECT_EQ(ace.expression(), user);
  }
  // The table's entries cover the access types 1 to 8 in order, so index 0 holds type 1.
  ASSERT_EQ(table->aces.aces_size(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(table->aces.aces(i).accesstype(), i + 1);
    EXPECT_EQ(table->aces.aces(i).expression(), user);
  }

  EXPECT_EQ(admin().CreateStream("/apps/s2", &descriptor), EEXIST);

  QuorelStreamDescriptor empty;
  ASSERT_OK(admin().CreateStream("/apps/s3", &empty));
  // Without a partition count the stream is split for one partition: the first tablet plus one
  // more makes 2.
  EXPECT_EQ(cluster_.tables().Find(*files().Find("/apps/s3"))->tablets.size(), 2u);
}

TEST_F(StreamAdminTest, CreateStreamRefusesBadPathsAndDescriptors) {
  // Makes a changed descriptor within a single expression, so that it can stand in the table of
  // cases.
  const auto with = [](const std::function<void(QuorelStreamDescriptor&)>& set) {
    QuorelStreamDescriptor descriptor;
    set(descriptor);
    return descriptor;
  };
  // The first two cases have a bad path (a colon, no leading slash) and an empty descriptor. The
  // others have a good path and one bad setting each, such as 0 or 4096 partitions, just outside
  // the range 1 to 4095 that topics keep to.
  const struct {
    const char* path;
    QuorelStreamDescriptor descriptor;
  } cases[] = {
      {"/apps/s:x", {}},
      {"apps", {}},
      {"/apps/s4", with([](auto& d) { d.mutable_quorelattr()->set_defaultpartitions(0); })},
      {"/apps/s4", with([](auto& d) { d.mutable_quorelattr()->set_defaultpartitions(4096); })},
      {"/apps/s4", with([](auto& d) { d.set_ttl(-1); })},
      {"/apps/s4",
       with([](auto& d) { d.mutable_quorelattr()->set_compactionconfig(CompactionEnable); })},
      {"/apps/s4", with([](auto& d) { d.mutable_quorelattr()->set_mincompactionlag(-1); })},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admin().CreateStream(c.path, &c.descriptor), EINVAL) << c.path;
  }
  EXPECT_EQ(admin().CreateStream("/apps/s4", nullptr), EINVAL);
  // A refused call must leave nothing at the path.
  EXPECT_FALSE(files().Find("/apps/s4").has_value());
}

// Equal expressions, compared without regard to case, collapse into the first; "p" absorbs a
// single user; an empty side gives the other one. Two different users are joined in postfix form,
// with the operator after both operands.
TEST_F(StreamAdminTest, MergeAcesFollowsItsRules) {
  EXPECT_EQ(QuorelAdmin::MergeAces("u:1", "U:1"), "u:1");
  EXPECT_EQ(QuorelAdmin::MergeAces("u:1", "p"), "p");
  EXPECT_EQ(QuorelAdmin::MergeAces("u:1", "u:2"), "u:1 u:2 |");
  EXPECT_EQ(QuorelAdmin::MergeAces("", "u:2"), "u:2");
  EXPECT_EQ(QuorelAdmin::MergeAces("u:2", ""), "u:2");
}

TEST_F(StreamAdminTest, TopicsAreCreatedEditedAndDeleted) {
  ASSERT_OK(admin().CreateTopic("/apps/s1:orders", 3, NoTimestampType));
  QuorelTopicMetaEntry entry = Read("/apps/s1:orders");
  // A name used for the first time starts with topic number 1 and update sequence 1.
  EXPECT_EQ(entry.topicuniq(), 1);
  EXPECT_EQ(entry.updateseq(), 1);
  EXPECT_THAT(Feeds(entry), ElementsAre(0, 1, 2));
  // Creating with no timestamp type stores CreateTime.
  EXPECT_EQ(entry.timestamptype(), CreateTime);
  EXPECT_EQ(admin().CreateTopic("/apps/s1:orders", 3, NoTimestampType), EEXIST);

  // The count is the new total, not the number to add: going from 3 to 5 appends the ids 3 and 4.
  ASSERT_OK(admin().EditTopic("/apps/s1:orders", true, 5, NoTimestampType));
  EXPECT_THAT(Feeds(Read("/apps/s1:orders")), ElementsAre(0, 1, 2, 3, 4));
  // A topic cannot shrink, go beyond 4095 partitions or take an unknown timestamp type.
  EXPECT_EQ(admin().EditTopic("/apps/s1:orders", true, 4, NoTimestampType), EINVAL);
  EXPECT_EQ(admin().EditTopic("/apps/s1:orders", true, 4096, NoTimestampType), EINVAL);
  EXPECT_EQ(admin().EditTopic("/apps/s1:orders", true, 5, 7), EINVAL);
  // Asking for the count the topic already has, with no type, is a success that writes nothing, so
  // the sequence stands still.
  const int64_t before = Read("/apps/s1:orders").updateseq();
  ASSERT_OK(admin().EditTopic("/apps/s1:orders", true, 5, NoTimestampType));
  EXPECT_EQ(Read("/apps/s1:orders").updateseq(), before);  // Nothing to write.
  // The same count with a new type still applies the type.
  ASSERT_OK(admin().EditTopic("/apps/s1:orders", true, 5, LogAppendTime));
  entry = Read("/apps/s1:orders");
  EXPECT_EQ(entry.timestamptype(), LogAppendTime);
  EXPECT_EQ(entry.updateseq(), before + 1);
  // A count of 0 leaves the partitions as they are but, unlike the unchanged count above, still
  // writes the row and raises the sequence. Other tests rely on this to force a write.
  ASSERT_OK(admin().EditTopic("/apps/s1:orders", true, 0, NoTimestampType));
  EXPECT_EQ(Read("/apps/s1:orders").updateseq(), before + 2);

  ASSERT_OK(admin().DeleteTopic("/apps/s1:orders"));
  EXPECT_EQ(admin().DeleteTopic("/apps/s1:orders"), ENOENT);
  EXPECT_EQ(admin().EditTopic("/apps/s1:orders", true, 6, NoTimestampType), ENOENT);
  TopicFeedStatInfo stat;
  EXPECT_EQ(admin().StatTopicFeed("/apps/s1:orders", 0, false, &stat), ENOENT);
  // Deletion keeps the row and marks it, so reading the raw row still works while the calls above
  // answer ENOENT.
  EXPECT_TRUE(Read("/apps/s1:orders").isdeleted());

  // The new topic continues from the deleted row: its number goes from 1 to 2 and the sequence
  // rises by one instead of starting again at 1. Only the partitions start afresh, here as 0 and
  // 1.
  const int64_t deleted_seq = Read("/apps/s1:orders").updateseq();
  ASSERT_OK(admin().CreateTopic("/apps/s1:orders", 2, NoTimestampType));
  entry = Read("/apps/s1:orders");
  EXPECT_EQ(entry.topicuniq(), 2);
  EXPECT_EQ(entry.updateseq(), deleted_seq + 1);
  EXPECT_FALSE(entry.isdeleted());
  EXPECT_THAT(Feeds(entry), ElementsAre(0, 1));
}

TEST_F(StreamAdminTest, EditAppendsAfterTheLargestId) {
  MakeTopic("gaps", 1);
  // Partition ids 0 and 7.
  ASSERT_OK(GetStreamInodeAndDefaults(
      writer(), "/apps/s1", false, [&](TopicMetaRows& rows, const StreamDefaults& d) {
        // Changes the stored row directly, since an edit through the admin would append id 1 and
        // never leave a gap. The callback returns true so that the changed row is written.
        return rows.ChangeTopicRow(
            QuorelKeyFormat::EncodeTopicMetaKey("gaps"), d.topic_meta_family,
            [](const QuorelTopicMetaEntry*, QuorelTopicMetaEntry& next) -> Result<bool> {
              next.add_feedids(7);
              return true;
            });
      }));
  // Four is the number of partitions wanted. Two exist, so two are added after the largest id, 7;
  // the gap from 1 to 6 is not filled.
  ASSERT_OK(admin().EditTopic("/apps/s1:gaps", true, 4, NoTimestampType));
  EXPECT_THAT(Feeds(Read("/apps/s1:gaps")), ElementsAre(0, 7, 8, 9));
}

TEST_F(StreamAdminTest, NamesAndCountsAreChecked) {
  // The longest name accepted has 255 characters; 256 is among the refused ones below.
  const std::string longest(255, 'a');
  EXPECT_OK(admin().CreateTopic("/apps/s1:" + longest, 1, NoTimestampType));
  EXPECT_OK(admin().CreateTopic("/apps/s1:a-b_c.1", 1, NoTimestampType));
  // 4095 partitions is the most a topic can have; 4096 is refused below.
  EXPECT_OK(admin().CreateTopic("/apps/s1:wide", 4095, NoTimestampType));
  for (const std::string& bad :
       std::vector<std::string>{".", "..", "", "a b", "a:b", std::string(256, 'a')}) {
    EXPECT_EQ(admin().CreateTopic("/apps/s1:" + bad, 1, NoTimestampType), EINVAL) << bad;
  }
  EXPECT_EQ(admin().CreateTopic("/apps/s1:wider", 4096, NoTimestampType), EINVAL);
  EXPECT_EQ(admin().CreateTopic("/apps/s1:none", 0, NoTimestampType), EINVAL);
  EXPECT_EQ(admin().CreateTopic("/apps/s1:typed", 1, 4), EINVAL);
  // In this shorter overload the second argument is the timestamp type, not a partition count, so
  // it is the type 0 that is refused.
  EXPECT_EQ(admin().CreateTopic("/apps/s1:typed", 0), EINVAL);
  // The fixture's stream set no default: one partition.
  ASSERT_OK(admin().CreateTopic("/apps/s1:plain", NoTimestampType));
  EXPECT_THAT(Feeds(Read("/apps/s1:plain")), ElementsAre(0));
  TopicFeedStatInfo stat;
  // Partition ids outside 0 to 4095 are bad arguments and give EINVAL, not ENOENT.
  EXPECT_EQ(admin().StatTopicFeed("/apps/s1:plain", -1, false, &stat), EINVAL);
  EXPECT_EQ(admin().StatTopicFeed("/apps/s1:plain", 0x1000, false, &stat), EINVAL);
  // Creating by the stream's file id checks the count too, and the topic it makes below is found
  // under the stream's path.
  EXPECT_EQ(CreateNewTopicWithStreamFid(stream_fid_, "fid", 0, CreateTime,
                                        *QuorelClient::GetDefaultVorClient()),
            EINVAL);
  ASSERT_OK(CreateNewTopicWithStreamFid(stream_fid_, "fid", 2, CreateTime,
                                        *QuorelClient::GetDefaultVorClient()));
  EXPECT_THAT(Feeds(Read("/apps/s1:fid")), ElementsAre(0, 1));
}

// Eight handles first create the same topic and then edit it at once. Only one creation may
// succeed, and no edit may be lost.
TEST_F(StreamAdminTest, RacingWritersEachWinOnce) {
  std::vector<std::unique_ptr<QuorelAdmin>> admins;
  for (int i = 0; i < 8; ++i) {
    Status err;
    admins.push_back(QuorelAdmin::GetAdmin(nullptr, IdentitySource(), &err));
    ASSERT_OK(err);
  }
  // Sized beforehand, so each thread writes its own element without a lock; the results are read
  // only after the threads are joined.
  std::vector<Status> results(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&, i] { results[i] = admins[i]->CreateTopic("/apps/s1:race", 2, NoTimestampType); });
  }
  for (std::thread& thread : threads) thread.join();
  int created = 0, existed = 0;
  for (const Status& result : results) {
    created += result.ok();
    existed += result == EEXIST;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(existed, 7);
  // The seven that lost wrote nothing: the sequence is still that of a single write.
  EXPECT_EQ(Read("/apps/s1:race").updateseq(), 1);

  // The joined threads must be removed first, as joining them a second time below would throw.
  threads.clear();
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&, i] { results[i] = admins[i]->EditTopic("/apps/s1:race", true, 0, NoTimestampType); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Status& result : results) EXPECT_OK(result);
  // Each edit with count 0 writes once, so 1 + 8 = 9. A lower number would mean that one edit had
  // overwritten another.
  EXPECT_EQ(Read("/apps/s1:race").updateseq(), 9);
}

TEST_F(StreamAdminTest, AWriteBetweenTheReadAndTheCheckAndPutIsRetriedFromAFreshRead) {
  ASSERT_OK(admin().CreateTopic("/apps/s1:orders", 1, NoTimestampType));
  // What another writer leaves: the row of a topic edited once, to three partitions.
  ASSERT_OK(admin().CreateTopic("/apps/s1:shadow", 1, NoTimestampType));
  ASSERT_OK(admin().EditTopic("/apps/s1:shadow", true, 3, NoTimestampType));
  const std::string orders = QuorelKeyFormat::EncodeTopicMetaKey("orders");
  const std::string shadow = QuorelKeyFormat::EncodeTopicMetaKey("shadow");
  // Runs after the edit has read the row and before its conditional write is served, which is
  // exactly the gap in which another writer can get in.
  faults().Add(TableCall(JsonUpdateAndGetProc), Fault().Before([&] {
    ASSERT_OK(
        cluster_.tables().shared().store.With(stream_fid_, [&](standin::table::TableRecord& table) {
          // The shadow row is looked up in the tablet that holds the orders key, so both keys have
          // to lie in the same tablet.
          standin::table::Tablet& tablet = *table.TabletFor(orders);
          standin::table::StoredRow scratch;
          // A copy by value, so that the assignment below does not depend on what Own does to the
          // rows the lookup pointed into.
          const standin::table::StoredRow other = *tablet.rows.Find(shadow, scratch);
          tablet.rows.Own(orders) = other;
          return Status::Ok();
        }));
  }));
  // Cleared so that the writes which set up the two topics are not counted below.
  log().Clear();
  ASSERT_OK(admin().EditTopic("/apps/s1:orders", true, 0, LogAppendTime));
  const QuorelTopicMetaEntry entry = Read("/apps/s1:orders");
  // The edit read sequence 1, but the planted row has 2, so the first write is refused. The second
  // attempt reads 2 and writes 3.
  EXPECT_EQ(entry.updateseq(), 3);
  EXPECT_EQ(entry.feedids_size(), 3);  // The other writer's change is kept.
  EXPECT_EQ(entry.timestamptype(), LogAppendTime);
  // One refused write and one that succeeded.
  EXPECT_EQ(log().Requests(TableCall(JsonUpdateAndGetProc)).size(), 2u);
}

// The topic exists, but its stream does not have compaction turned on: the call is refused before
// any event is sent.
TEST_F(StreamAdminTest, CompactionNeedsAStreamThatCompacts) {
  ASSERT_OK(admin().CreateTopic("/apps/s1:orders", 1, NoTimestampType));
  EXPECT_EQ(admin().CompactTopic("/apps/s1:orders"), EINVAL);
  EXPECT_TRUE(stream_service().CompactionEvents().empty());
}

TEST(MergeColumnFamily, MergesByIdAndTellsAChange) {
  const auto family = [](int32_t id, const char* name) {
    ColumnFamily made;
    made.set_id(id);
    made.set_name(name);
    return made;
  };
  QuorelTopicMetaEntryTag stored;
  *stored.add_srccolumnfamilymap() = family(1, "a");
  *stored.add_srccolumnfamilymap() = family(2, "b");
  // A family missing from the list is kept, so {1, 3} merged into {1, 2} gives {1, 2, 3}. An
  // identical list reports no change. A new name for a known id counts as a change but adds no
  // entry.
  const struct {
    std::vector<ColumnFamily> list;
    bool changed;
    std::vector<int32_t> ids;
  } cases[] = {
      {{family(1, "a"), family(3, "c")}, true, {1, 2, 3}},
      {{family(1, "a"), family(2, "b")}, false, {1, 2}},
      {{family(2, "renamed")}, true, {1, 2}},
  };
  for (const auto& c : cases) {
    QuorelTopicMetaEntryTag merged;
    EXPECT_EQ(MergeColumnFamily(c.list, stored, &merged), c.changed);
    std::vector<int32_t> ids;
    for (const ColumnFamily& f : merged.srccolumnfamilymap()) ids.push_back(f.id());
    EXPECT_EQ(ids, c.ids);
  }
}

// The versions differ throughout and must not matter; a column added to one side must.
TEST(CDCInfoEquals, IgnoresTheVersion) {
  CDCInfo a, b;
  a.set_version(1);
  b.set_version(2);
  a.set_newdatatype(CDT_ROW);
  b.set_newdatatype(CDT_ROW);
  a.add_includefields()->set_cfid(3);
  b.add_includefields()->set_cfid(3);
  EXPECT_TRUE(CDCInfoEquals(a, b));
  b.mutable_includefields(0)->add_columns("x");
  EXPECT_FALSE(CDCInfoEquals(a, b));
}

// Fails each kind of creation request in turn. As the path is linked last, an error at any of
// these steps must leave nothing to be found there.
TEST_F(StreamAdminTest, AFailedCreationStepLeavesNoStreamAtThePath) {
  const struct {
    const char* step;
    standin::Match match;
    size_t pass;  // Requests of the step let through first.
  } cases[] = {
      {"table", TableCall(TableCreateProc), 0},
      {"tablet", TableCall(TabletCraftProc), 1},
      {"third family", TableCall(ColumnFamilyCreateProc), 2},
      {"table entries", TableCall(AttrModifyProc), 0},
      {"link", FileCall(DirConnectProc), 0},
  };
  QuorelStreamDescriptor descriptor;
  descriptor.mutable_quorelattr()->set_defaultpartitions(3);
  for (const auto& c : cases) {
    // Removes the faults of the case before, which could otherwise hit this one.
    faults().Clear();
    // A fault with no effect uses up the first requests, so it has to be added before the failing
    // one: with pass at 2, the third family is the one that fails.
    if (c.pass != 0) faults().Add(c.match, Fault(), c.pass);
    faults().Add(c.match, Fault().Answer(EIO));
    EXPECT_EQ(admin().CreateStream("/apps/failed", &descriptor), EIO) << c.step;
    EXPECT_FALSE(files().Find("/apps/failed").has_value()) << c.step;
  }
  faults().Clear();
  // The failed attempts must not stand in the way of a later creation at the same path.
  ASSERT_OK(admin().CreateStream("/apps/failed", &descriptor));
  log().Clear();
  EXPECT_EQ(admin().CreateStream("/apps/failed", &descriptor), EEXIST);
  // An existing path is noticed before any table request is made, so no table is created only to
  // be abandoned.
  EXPECT_TRUE(log().Requests(TableCall()).empty());
  for (const standin::Request& request : log().Requests(FileCall())) {
    EXPECT_THAT(request.procedure, ::testing::AnyOf(LookupProc, PathWalkPlusProc))
        << "only the path's lookup";
  }
}

// The topic is deleted and created again so that its number is 2; an event that always carried 1
// would be caught.
TEST_F(StreamAdminTest, CompactTopicSendsOneEventWithTheTopicsNumber) {
  ASSERT_OK(admin().CreateTopic("/apps/s1:orders", 1, NoTimestampType));
  ASSERT_OK(admin().DeleteTopic("/apps/s1:orders"));
  ASSERT_OK(admin().CreateTopic("/apps/s1:orders", 1, NoTimestampType));
  // The fixture's stream does not compact, so the setting is put straight into the stored table.
  ASSERT_OK(
      cluster_.tables().shared().store.With(stream_fid_, [](standin::table::TableRecord& table) {
        table.attr.mutable_quorelattr()->set_compactionconfig(CompactionEnable);
        ++table.schema_version;
        return Status::Ok();
      }));
  ASSERT_OK(admin().CompactTopic("/apps/s1:orders"));
  const std::vector<standin::CompactionEvent> events = stream_service().CompactionEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event.compactionconfig(), CompactionEnable);
  EXPECT_EQ(events[0].event.topicname(), "orders");
  EXPECT_EQ(events[0].event.topicuniq(), 2);
  ASSERT_OK(admin().DeleteTopic("/apps/s1:orders"));
  EXPECT_EQ(admin().CompactTopic("/apps/s1:orders"), ENOENT);
  // The refused call for the deleted topic sent no second event.
  EXPECT_EQ(stream_service().CompactionEvents().size(), 1u);
}

TEST_F(StreamAdminTest, PartitionStatisticsCoverThePartitionOrOnlyItsTail) {
  ASSERT_OK(admin().CreateTopic("/apps/s1:orders", 2, NoTimestampType));
  // Ten rows of ten messages make 100 messages, with the offsets 0 to 99.
  stream_service().PlantMessages(stream_fid_,
                                 {.topic = "orders", .partition = 1, .rows = 10, .per_row = 10});
  TopicFeedStatInfo stat;
  ASSERT_OK(admin().StatTopicFeed("/apps/s1:orders", 1, false, &stat));
  EXPECT_EQ(stat.feedid(), 1u);
  EXPECT_EQ(stat.lastseq(), 99);
  EXPECT_EQ(stat.statsum2(), 100) << "every message";
  // The end key is the same for both forms below; they differ only in where the range starts. The
  // last two arguments are the partition and the topic's number.
  const std::string end = *QuorelKeyFormat::EncodeMsgKey("orders", 1, 1);
  auto asked = log().Messages<TopicFeedStatRequest>(standin::StreamCall(TopicFeedStatProc));
  ASSERT_FALSE(asked.empty());
  // The full form starts at offset 0, so the sum covers all 100 messages.
  EXPECT_EQ(asked.back().startkey(), *QuorelKeyFormat::EncodeMsgKey("orders", 1, 1, 0, false));
  EXPECT_EQ(asked.back().endkey(), end);

  log().Clear();
  ASSERT_OK(admin().StatTopicFeed("/apps/s1:orders", 1, true, &stat));
  EXPECT_EQ(stat.feedid(), 1u);
  EXPECT_EQ(stat.lastseq(), 99) << "the last offset, though the tail holds no row";
  EXPECT_EQ(stat.statsum2(), 0);
  asked = log().Messages<TopicFeedStatRequest>(standin::StreamCall(TopicFeedStatProc));
  // The tail form needs a single request.
  ASSERT_EQ(asked.size(), 1u);
  // The tail starts one below the largest signed 64-bit number, far above offset 99, so no row
  // falls within the range.
  EXPECT_EQ(asked[0].startkey(),
            *QuorelKeyFormat::EncodeMsgKey("orders", 1, 1, 0x7ffffffffffffffe, false));
  EXPECT_EQ(asked[0].endkey(), end);
}

// The planted row has a topic number but no update sequence, so an edit has nothing to base its
// conditional write on. It must end with EAGAIN rather than retry for ever or treat the topic as
// new.
TEST_F(StreamAdminTest, AStoredRowWithoutItsUpdateSequenceEndsAnEdit) {
  PlantDocument(QuorelKeyFormat::EncodeTopicMetaKey("bare"), [](JsonRecord& record, Arena& arena) {
    JsonRecord* topic = JsonRecord::New(arena);
    topic->EnsureDocument();
    EXPECT_OK(topic->set("topicUniq", int64_t{1}));
    EXPECT_OK(record.set("topicMeta", topic));
  });
  EXPECT_EQ(admin().EditTopic("/apps/s1:bare", true, 0, NoTimestampType), EAGAIN);
}

TEST_F(StreamAdminTest, ARecreatedTopicDoesNotSeeTheOldTopicsMessages) {
  ASSERT_OK(admin().CreateTopic("/apps/s1:orders", 2, NoTimestampType));
  stream_service().PlantMessages(stream_fid_,
                                 {.topic = "orders", .partition = 1, .rows = 10, .per_row = 10});
  QuorelTopicFeed feed("/apps/s1", "orders", 1, false);
  feed.Normalize();
  QuorelTopicFeed* const feeds[] = {&feed};
  // A value that no partition would report, so a call that leaves the offset unset is noticed.
  int64_t offset = -77;
  ASSERT_OK(EndOffsetsSync(admin(), feeds, &offset, 10000));
  EXPECT_EQ(offset, 100);
  ASSERT_OK(admin().DeleteTopic("/apps/s1:orders"));
  ASSERT_OK(admin().CreateTopic("/apps/s1:orders", 2, NoTimestampType));
  EXPECT_EQ(Read("/apps/s1:orders").topicuniq(), 2);
  // The same handle is used again and nothing has removed the planted rows. The end is 0 because
  // the topic's number is now 2, and the old messages belong to number 1.
  ASSERT_OK(EndOffsetsSync(admin(), feeds, &offset, 10000));
  EXPECT_EQ(offset, 0);
}

constexpr uint32_t kAnn = 54001, kBob = 54002;

// A secure cluster whose ticket may act for other users.
class StreamAdminIdentityTest : public test::StreamTest {
 protected:
  StreamAdminIdentityTest() : StreamTest({}, {.secure = true}) {
    cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70}});
    cluster_.catalog().users.Put({.id = kBob, .name = "vorn-bob", .gids = {80}});
    cluster_.Login({.can_impersonate = true});
    // Ann owns this directory, so she can create streams in it as herself.
    files().MakeDirectory("/ann", {.uid = kAnn, .gid = 70});
  }

  // Makes a handle with a fixed identity. The numbers are captured by value, because the handle
  // may ask for its identity after this function has returned.
  static std::unique_ptr<QuorelAdmin> As(uint32_t uid, uint32_t gid) {
    Status err;
    auto admin = QuorelAdmin::GetAdmin(
        nullptr,
        [uid, gid](VorClient&) -> Result<Identity> {
          return Identity(ThreadUserRecord{.uid = uid, .egid = gid, .gids = {gid}});
        },
        &err);
    EXPECT_OK(err);
    return admin;
  }

  // The users that the requests since the last clear name, each one that carries a user.
  std::set<uint32_t> Users() {
    std::set<uint32_t> users;
    for (const standin::Request& request : log().Requests()) {
      if (request.creds.has_value()) users.insert(request.creds->uid);
    }
    return users;
  }
};

TEST_F(StreamAdminIdentityTest, EachHandleActsAsItsOwnUserAndTheStreamsEntriesHold) {
  std::unique_ptr<QuorelAdmin> ann = As(kAnn, 70);
  std::unique_ptr<QuorelAdmin> bob = As(kBob, 80);
  QuorelStreamDescriptor descriptor;
  // Only Ann may administer topics here, which is why Bob's calls on this stream are refused
  // further down.
  descriptor.set_topicperms("u:" + std::to_string(kAnn));
  descriptor.set_consumeperms("p");
  ASSERT_OK(ann->CreateStream("/ann/s2", &descriptor));
  // The two handles take turns in one process, so an identity kept from the other handle's calls
  // would show up in the log.
  for (int round = 0; round < 2; ++round) {
    const std::string topic = "/apps/s1:t" + std::to_string(round);
    for (auto [admin, uid] : {std::pair(ann.get(), kAnn), std::pair(bob.get(), kBob)}) {
      log().Clear();
      const Status created = admin->CreateTopic(topic, 1, NoTimestampType);
      // Ann goes first and creates the topic in each round; Bob then finds it there and gets
      // EEXIST.
      EXPECT_TRUE(created.ok() || created == EEXIST) << created.code();
      EXPECT_OK(admin->EditTopic(topic, true, 0, NoTimestampType));
      QuorelTopicMetaEntry read;
      EXPECT_OK(admin->GetTopicMetaEntry(topic, &read));
      TopicFeedStatInfo stat;
      EXPECT_OK(admin->StatTopicFeed(topic, 0, false, &stat));
      EXPECT_EQ(admin->CompactTopic(topic), EINVAL);  // The stream does not compact.
      EXPECT_THAT(Users(), ElementsAre(uid)) << round;
    }
  }
  for (auto [admin, uid] : {std::pair(ann.get(), kAnn), std::pair(bob.get(), kBob)}) {
    log().Clear();
    // Ann deletes the first topic and Bob the second, although she created both: this stream lets
    // either of them do so.
    EXPECT_OK(admin->DeleteTopic("/apps/s1:t" + std::to_string(uid == kAnn ? 0 : 1)));
    EXPECT_THAT(Users(), ElementsAre(uid));
  }
  ASSERT_OK(ann->CreateTopic("/ann/s2:kept", 1, NoTimestampType));
  EXPECT_EQ(bob->CreateTopic("/ann/s2:taken", 1, NoTimestampType), EACCES);
  EXPECT_EQ(bob->EditTopic("/ann/s2:kept", true, 2, NoTimestampType), EACCES);
  QuorelTopicMetaEntry entry;
  ASSERT_OK(ann->GetTopicMetaEntry("/ann/s2:kept", &entry));
  // Bob's refused edit changed nothing: there is still one partition, and the sequence is that of
  // the creation.
  EXPECT_EQ(entry.feedids_size(), 1);
  EXPECT_EQ(entry.updateseq(), 1);
  // Bob's refused creation left no row behind either.
  EXPECT_EQ(ann->GetTopicMetaEntry("/ann/s2:taken", &entry), ENOENT);

  // A stream whose descriptor names nobody is its creator's alone, for reading too.
  const QuorelStreamDescriptor own;
  ASSERT_OK(ann->CreateStream("/ann/s3", &own));
  ASSERT_OK(ann->CreateTopic("/ann/s3:mine", 1, NoTimestampType));
  EXPECT_EQ(bob->GetTopicMetaEntry("/ann/s3:mine", &entry), EACCES);
  ASSERT_OK(ann->GetTopicMetaEntry("/ann/s3:mine", &entry));
}

}  // namespace
}  // namespace vorn::fs

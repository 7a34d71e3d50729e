#include "streams/core/topic_meta_rows.h"

#include <gmock/gmock.h>

#include <thread>
#include <vector>

#include "base/arena.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "stream_fixture.h"
#include "streams/core/quorel_key_format.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

using standin::TableCall;

const std::vector<std::string> kStreamFamilies = {"topicMeta", "cursors", "partitionAssigns"};

class TopicMetaRowsTest : public test::StreamTest {
 protected:
  // Runs `body` on the stream's rows.
  Status OnRows(const StreamDefaultsBody& body) {
    // The status that `body` returns becomes the result, so a test can let a failure such as
    // EAGAIN out of the callback and check it outside.
    return GetStreamInodeAndDefaults(streams(), "/apps/s1", true, body);
  }

  // Partitions are numbered from 0. Last offsets and tag stay unset, so what a read shows there
  // was added by the read.
  static QuorelTopicMetaEntry Entry(int32_t uniq, int64_t seq, int partitions) {
    QuorelTopicMetaEntry entry;
    entry.set_topicuniq(uniq);
    entry.set_updateseq(seq);
    entry.set_isdeleted(false);
    entry.set_timestamptype(NoTimestampType);
    for (int i = 0; i < partitions; ++i) entry.add_feedids(i);
    return entry;
  }

  const std::string key_ = QuorelKeyFormat::EncodeTopicMetaKey("orders");
};

TEST_F(TopicMetaRowsTest, TheDefaultsComeFromTheStreamsAttributes) {
  ASSERT_OK(OnRows([&](TopicMetaRows&, const StreamDefaults& defaults) {
    // The family is a numeric id found for this stream. The tests pass it on from the defaults,
    // and do not write the number themselves.
    EXPECT_EQ(defaults.topic_meta_family, 2);
    EXPECT_EQ(defaults.default_partitions, 0);
    EXPECT_EQ(defaults.timestamp_type, CreateTime);
    EXPECT_FALSE(defaults.compaction_enabled);
    return Status::Ok();
  }));
}

TEST_F(TopicMetaRowsTest, WritesOnlyWhenTheConditionHoldsAndReadsBack) {
  ASSERT_OK(OnRows([&](TopicMetaRows& rows, const StreamDefaults& defaults) {
    const int32_t family = defaults.topic_meta_family;
    QuorelTopicMetaEntry entry;
    EXPECT_EQ(rows.LookupTopicMetaEntry(key_, "orders", false, &entry).code(), ENOENT);

    bool written = false;
    const QuorelTopicMetaEntry first = Entry(1, 1, 3);
    // A null expected entry means that the row must not exist yet.
    EXPECT_OK(rows.CheckAndPutTopicEntry(key_, family, nullptr, first, &written));
    EXPECT_TRUE(written);
    // Losing the condition is not an error: the call succeeds and `written` alone tells the
    // outcome, so a caller has to look at both.
    EXPECT_OK(rows.CheckAndPutTopicEntry(key_, family, nullptr, first, &written));
    EXPECT_FALSE(written) << "the row exists";

    QuorelTopicMetaEntry read;
    EXPECT_OK(rows.LookupTopicMetaEntry(key_, "orders", false, &read));
    EXPECT_EQ(read.topicuniq(), 1);
    EXPECT_EQ(read.updateseq(), 1);
    EXPECT_FALSE(read.isdeleted());
    EXPECT_EQ(read.timestamptype(), NoTimestampType);
    EXPECT_THAT(read.feedids(), testing::ElementsAre(0, 1, 2));
    // The write stored no last offsets and the read did not ask for them, so each of the three
    // partitions gets -1.
    EXPECT_THAT(read.lastseqs(), testing::ElementsAre(-1, -1, -1)) << "placeholders";
    EXPECT_FALSE(read.has_lcprogress());

    // Its sequence 7 differs from the stored 1, so nothing is replaced. `first` below carries the
    // stored 1, and the write goes through.
    const QuorelTopicMetaEntry stale = Entry(1, 7, 3);
    const QuorelTopicMetaEntry second = Entry(1, 2, 5);
    EXPECT_OK(rows.CheckAndPutTopicEntry(key_, family, &stale, second, &written));
    EXPECT_FALSE(written) << "another update sequence is stored";
    EXPECT_OK(rows.CheckAndPutTopicEntry(key_, family, &first, second, &written));
    EXPECT_TRUE(written);
    EXPECT_OK(rows.LookupTopicMetaEntry(key_, "orders", false, &read));
    EXPECT_EQ(read.updateseq(), 2);
    // The new entry replaces the old one whole: five partitions, not three plus five.
    EXPECT_EQ(read.feedids_size(), 5);
    return Status::Ok();
  }));
}

TEST_F(TopicMetaRowsTest, UnaskedLastOffsetsFollowTheMessageCountSwitch) {
  for (const bool count_in_keys : {false, true}) {
    // Set before the stream is opened, so that the requests of this pass are already answered
    // under the new setting.
    cluster_.tables().settings().message_count_key = count_in_keys;
    ASSERT_OK(OnRows([&](TopicMetaRows& rows, const StreamDefaults& defaults) {
      bool written = false;
      // In the second pass the row is there from the first and this write does nothing. Both
      // passes thus read the same stored row, and the placeholder changes from 0 to -1 through the
      // switch alone.
      EXPECT_OK(rows.CheckAndPutTopicEntry(key_, defaults.topic_meta_family, nullptr,
                                           Entry(1, 1, 2), &written));
      QuorelTopicMetaEntry read;
      EXPECT_OK(rows.LookupTopicMetaEntry(key_, "orders", false, &read));
      const int64_t placeholder = count_in_keys ? -1 : 0;
      EXPECT_THAT(read.lastseqs(), testing::ElementsAre(placeholder, placeholder));
      return Status::Ok();
    }));
  }
}

// Reads that share a memo still read the row each time, and see every change of it and of the
// message-count switch.
TEST_F(TopicMetaRowsTest, ReadsThatShareTheirDecodingSeeEveryChange) {
  // Declared outside both OnRows calls, because the second one checks what the memo kept from the
  // first.
  TopicRowMemo memo;
  QuorelTopicMetaEntry tagged = Entry(1, 1, 2);
  ColumnFamily& source = *tagged.mutable_tag()->add_srccolumnfamilymap();
  source.set_id(3);
  source.set_name("f3");
  source.set_jsonpath("a");
  ASSERT_OK(OnRows([&](TopicMetaRows& plain, const StreamDefaults& defaults) {
    // Works on the same stream as `plain` but with the memo, so `plain` can serve as the reference
    // that decodes without it.
    TopicMetaRows rows(streams(), plain.stream(), &memo);
    const int32_t family = defaults.topic_meta_family;
    bool written = false;
    QuorelTopicMetaEntry read;
    EXPECT_EQ(rows.LookupTopicMetaEntry(key_, "orders", false, &read).code(), ENOENT);
    const QuorelTopicMetaEntry first = Entry(1, 1, 3);
    EXPECT_OK(rows.CheckAndPutTopicEntry(key_, family, nullptr, first, &written));
    // The first read has to decode the row, the second can use what was kept; both must give the
    // same bytes.
    for (int again = 0; again < 2; ++again) {
      EXPECT_OK(rows.LookupTopicMetaEntry(key_, "orders", false, &read));
      EXPECT_EQ(read.SerializeAsString(), [&] {
        QuorelTopicMetaEntry expected = first;
        // A read adds a placeholder per partition, which the written entry lacks, so they are
        // added before comparing.
        for (int i = 0; i < 3; ++i) expected.add_lastseqs(-1);
        return expected.SerializeAsString();
      }());
    }
    // The row changes while its old decoding is in the memo. The next read must show sequence 2
    // and five partitions, not the kept 1 and three.
    EXPECT_OK(rows.CheckAndPutTopicEntry(key_, family, &first, Entry(1, 2, 5), &written));
    EXPECT_OK(rows.LookupTopicMetaEntry(key_, "orders", false, &read));
    EXPECT_EQ(read.updateseq(), 2);
    EXPECT_EQ(read.feedids_size(), 5);

    // A second row under the same memo: what was kept for one key must not be handed out for
    // another, and the tag must survive being kept.
    const std::string other = QuorelKeyFormat::EncodeTopicMetaKey("tagged");
    EXPECT_OK(rows.CheckAndPutTopicEntry(other, family, nullptr, tagged, &written));
    QuorelTopicMetaEntry alone;
    EXPECT_OK(plain.LookupTopicMetaEntry(other, "tagged", false, &alone));
    for (int again = 0; again < 2; ++again) {
      EXPECT_OK(rows.LookupTopicMetaEntry(other, "tagged", false, &read));
      EXPECT_EQ(read.SerializeAsString(), alone.SerializeAsString());
    }
    return Status::Ok();
  }));
  // The switch goes off with the next answer that lacks it; the kept entry then has 0 for a
  // partition whose last offset is not read.
  cluster_.tables().settings().message_count_key = false;
  ASSERT_OK(OnRows([&](TopicMetaRows& plain, const StreamDefaults&) {
    TopicMetaRows rows(streams(), plain.stream(), &memo);
    QuorelTopicMetaEntry read;
    EXPECT_OK(rows.LookupTopicMetaEntry(key_, "orders", false, &read));
    // Each(0) also holds for an empty list, so the size is checked as well.
    EXPECT_THAT(read.lastseqs(), testing::Each(0));
    EXPECT_EQ(read.lastseqs_size(), 5);
    return Status::Ok();
  }));
}

TEST_F(TopicMetaRowsTest, EachRowOfABatchHasItsOwnOutcome) {
  // Stores a plain number where the topic's document belongs, which gives the batch below a row
  // that exists but cannot be decoded.
  PlantDocument(QuorelKeyFormat::EncodeTopicMetaKey("bare"),
                [](JsonRecord& record, Arena&) { ASSERT_OK(record.set("topicMeta", int64_t{1})); });
  ASSERT_OK(OnRows([&](TopicMetaRows& rows, const StreamDefaults& defaults) {
    bool written = false;
    EXPECT_OK(rows.CheckAndPutTopicEntry(key_, defaults.topic_meta_family, nullptr, Entry(4, 1, 1),
                                         &written));
    const std::string keys[] = {QuorelKeyFormat::EncodeTopicMetaKey("none"), key_,
                                QuorelKeyFormat::EncodeTopicMetaKey("bare")};
    QuorelTopicMetaEntry entries[3];
    // Marks the entries whose rows will fail, so the checks can tell an untouched entry from one
    // that was cleared.
    entries[0].set_topicuniq(99);
    entries[2].set_topicuniq(98);
    TopicMetaRead reads[3];
    // The call as a whole succeeds although two of its three rows fail. The code for each row is
    // in `reads`, at the same index as its key.
    EXPECT_OK(rows.LookupTopicMetaEntries(keys, {}, false, entries, reads));
    EXPECT_EQ(reads[0].status, ENOENT);
    EXPECT_EQ(entries[0].topicuniq(), 99) << "untouched";
    EXPECT_EQ(reads[1].status, 0);
    EXPECT_EQ(entries[1].topicuniq(), 4);
    EXPECT_EQ(reads[2].status, EIO) << "a row whose topic field is no document";
    EXPECT_EQ(entries[2].topicuniq(), 98);
    return Status::Ok();
  }));
}

TEST_F(TopicMetaRowsTest, ALookupOfNoRowsIsRefusedWithNothingSent) {
  ASSERT_OK(OnRows([&](TopicMetaRows& rows, const StreamDefaults&) {
    // Opening the stream may itself have sent gets, so the count is compared with this one and not
    // with zero.
    const size_t gets = log().Count(TableCall(GetProc));
    EXPECT_EQ(rows.LookupTopicMetaEntries({}, {}, false, {}, {}).code(), EINVAL);
    EXPECT_EQ(rows.GetTopicMetaEntries({}, {}, true, {}, {}).code(), EINVAL);
    EXPECT_EQ(log().Count(TableCall(GetProc)), gets);
    return Status::Ok();
  }));
}

TEST_F(TopicMetaRowsTest, StoredValuesOutsideTheirRangeStayUnset) {
  PlantDocument(key_, [](JsonRecord& record, Arena& arena) {
    JsonRecord* topic = JsonRecord::New(arena);
    topic->EnsureDocument();
    // One more than 32 bits can hold: 0x100000005 is 2^32 + 5, and cutting it to 32 bits leaves 5.
    ASSERT_OK(topic->set("topicUniq", int64_t{0x100000005}));
    // No timestamp type has this number, so the field stays unset instead of holding an invalid
    // value.
    ASSERT_OK(topic->set("ttype", int64_t{4}));
    // Text where a number belongs is passed over in the same way and does not fail the read.
    ASSERT_OK(topic->set("updateSeq", std::string("text")));
    ASSERT_OK(record.set("topicMeta", topic));
  });
  ASSERT_OK(OnRows([&](TopicMetaRows& rows, const StreamDefaults&) {
    QuorelTopicMetaEntry read;
    EXPECT_OK(rows.LookupTopicMetaEntry(key_, "orders", false, &read));
    EXPECT_EQ(read.topicuniq(), 5) << "the low 32 bits";
    EXPECT_FALSE(read.has_timestamptype());
    // The getter of an unset field returns its default, so the value looks valid;
    // has_timestamptype() is what shows that nothing was read.
    EXPECT_EQ(read.timestamptype(), CreateTime);
    EXPECT_FALSE(read.has_updateseq());
    EXPECT_EQ(read.feedids_size(), 0);
    return Status::Ok();
  }));
}

TEST_F(TopicMetaRowsTest, ConcurrentChangesEachRaiseTheSequenceOnce) {
  constexpr int kThreads = 8;
  // Filled in by the first OnRows, then only read by the threads.
  int32_t family = 0;
  ASSERT_OK(OnRows([&](TopicMetaRows& rows, const StreamDefaults& defaults) {
    family = defaults.topic_meta_family;
    return rows.ChangeTopicRow(
        key_, family,
        [](const QuorelTopicMetaEntry* stored, QuorelTopicMetaEntry& next) -> Result<bool> {
          // There is no row yet, which the callback learns from a null `stored`.
          EXPECT_EQ(stored, nullptr);
          // The entry is given sequence 0, and ChangeTopicRow raises it to 1 as it writes.
          next = Entry(1, 0, 1);
          return true;
        });
  }));
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // The call above has already made the client behind streams(), so the threads find it in
      // place and do not race to create it.
      const Status changed = OnRows([&](TopicMetaRows& rows, const StreamDefaults&) {
        return rows.ChangeTopicRow(
            key_, family, [](const QuorelTopicMetaEntry*, QuorelTopicMetaEntry&) -> Result<bool> {
              // Changes nothing but asks for the write, so the one thing that can differ
              // afterwards is the sequence.
              return true;
            });
      });
      if (!changed.ok()) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  ASSERT_OK(OnRows([&](TopicMetaRows& rows, const StreamDefaults&) {
    QuorelTopicMetaEntry read;
    EXPECT_OK(rows.LookupTopicMetaEntry(key_, "orders", false, &read));
    // 1 from the creation plus one for each of the 8 threads makes 9. A lost update would leave it
    // lower, and a repeated attempt that wrote twice would push it higher.
    EXPECT_EQ(read.updateseq(), 1 + kThreads);
    return Status::Ok();
  }));
}

TEST_F(TopicMetaRowsTest, ARowWithoutAnUpdateSequenceEndsAChangeWithEagain) {
  PlantDocument(key_, [](JsonRecord& record, Arena& arena) {
    JsonRecord* topic = JsonRecord::New(arena);
    topic->EnsureDocument();
    // The row gets a uniquifier but no updateSeq, so a write that is conditional on the stored
    // sequence has nothing to match.
    ASSERT_OK(topic->set("topicUniq", int64_t{1}));
    ASSERT_OK(record.set("topicMeta", topic));
  });
  int calls = 0;
  const Status changed = OnRows([&](TopicMetaRows& rows, const StreamDefaults& defaults) {
    return rows.ChangeTopicRow(
        key_, defaults.topic_meta_family,
        [&](const QuorelTopicMetaEntry*, QuorelTopicMetaEntry&) -> Result<bool> {
          // Runs once per attempt, as each attempt starts from the row as stored. A callback
          // therefore has to be fit to run several times.
          ++calls;
          return true;
        });
  });
  EXPECT_EQ(changed.code(), EAGAIN);
  // The condition fails each time, just as if another writer had won, until the attempts run out
  // and EAGAIN is returned.
  EXPECT_EQ(calls, TopicMetaRows::kMaxRaces);
}

TEST_F(TopicMetaRowsTest, ReadsTheCompactionStatisticsThatTheServersKeep) {
  // Compaction statistics are in a row of their own, whose key is made from the topic name and its
  // uniquifier, here 1.
  const std::string lc_key = QuorelKeyFormat::EncodeTopicLcKey("orders", 1);
  PlantDocument(lc_key, [](JsonRecord& record, Arena& arena) {
    JsonRecord* assigns = JsonRecord::New(arena);
    assigns->EnsureDocument();
    JsonRecord* stats = JsonRecord::New(arena);
    stats->EnsureDocument();
    // Differs on purpose from the two partitions of the entry used below, to show which of the two
    // numbers is reported.
    ASSERT_OK(stats->set("lcNumFeeds", int64_t{5}));
    JsonRecord* one = JsonRecord::New(arena);
    one->EnsureDocument();
    ASSERT_OK(one->set("lcFeedId", int64_t{1}));
    ASSERT_OK(one->set("lastLcTime", int64_t{100}));
    ASSERT_OK(one->set("lastLcCompactTime", int64_t{90}));
    ASSERT_OK(one->set("lcStatus", int64_t{7}));
    // The field name is one byte 0x03 followed by "p001"; the escape ends at `p`, which is no hex
    // digit.
    ASSERT_OK(stats->set(std::string("\x03p001"), one));
    ASSERT_OK(assigns->set("lcStats", stats));
    ASSERT_OK(record.set("partitionAssigns", assigns));
  });
  ASSERT_OK(OnRows([&](TopicMetaRows& rows, const StreamDefaults&) {
    QuorelTopicMetaEntry entry = Entry(1, 1, 2);
    EXPECT_OK(rows.LookupLcStats(lc_key, &entry));
    const LogCompactionProgress& progress = entry.lcprogress();
    // The stored 5 wins over the entry's two partitions, while the list of statuses has one
    // element per partition of the entry.
    EXPECT_EQ(progress.numfeeds(), 5);
    // Fatal gtest assertions need a function returning void, so the callback leaves by hand before
    // it indexes a list that is too short.
    if (progress.feedstatus_size() != 2) return Status(EIO);
    // Partition 0 has no stored statistics. It keeps its place in the list with its fields unset,
    // so index and partition number stay in step.
    EXPECT_FALSE(progress.feedstatus(0).has_lastlctime());
    EXPECT_EQ(progress.feedstatus(1).lastlctime(), 100);
    EXPECT_EQ(progress.feedstatus(1).lastlccompacttime(), 90);
    EXPECT_FALSE(progress.feedstatus(1).has_lcstatus()) << "7 is no status";

    // With no statistics row the lookup still succeeds, and both the count and the statuses follow
    // the entry's three partitions.
    QuorelTopicMetaEntry none = Entry(1, 1, 3);
    EXPECT_OK(rows.LookupLcStats(QuorelKeyFormat::EncodeTopicLcKey("other", 1), &none));
    EXPECT_EQ(none.lcprogress().numfeeds(), 3);
    EXPECT_EQ(none.lcprogress().feedstatus_size(), 3);
    return Status::Ok();
  }));
}

TEST_F(TopicMetaRowsTest, TheTagIsWrittenWithItsFamiliesUpstreamAndChangeDescription) {
  QuorelTopicMetaEntry entry = Entry(1, 1, 1);
  QuorelTopicMetaEntryTag& tag = *entry.mutable_tag();
  ColumnFamily& with_path = *tag.add_srccolumnfamilymap();
  with_path.set_id(3);
  with_path.set_name("f3");
  with_path.set_jsonpath("a.b");
  ColumnFamily& bare = *tag.add_srccolumnfamilymap();
  // A negative id without a JSON path: the id must keep its sign, and the missing path must still
  // take a place in its list.
  bare.set_id(-4);
  bare.set_name("f4");
  tag.mutable_upstreamdesc()->set_clustername("c2");
  // The length is given because the first byte is zero, which would otherwise end the string at
  // once.
  tag.mutable_upstreamdesc()->set_tableuuid(std::string("\0\x01\xff", 3));
  // The largest unsigned 32-bit value. It must be stored as 4294967295; going through a signed
  // 32-bit number would make it -1.
  tag.mutable_upstreamdesc()->set_idx(0xffffffffu);
  tag.mutable_cdcinfo()->set_version(2);
  tag.mutable_cdcinfo()->set_newdatatype(CDT_ROW);
  Qualifier& included = *tag.mutable_cdcinfo()->add_includefields();
  included.set_cfid(3);
  included.add_columns("q1");
  ASSERT_OK(OnRows([&](TopicMetaRows& rows, const StreamDefaults& defaults) {
    bool written = false;
    EXPECT_OK(
        rows.CheckAndPutTopicEntry(key_, defaults.topic_meta_family, nullptr, entry, &written));
    Arena arena;
    const std::string_view ids[] = {key_};
    JsonRecord* record = nullptr;
    int* errors = nullptr;
    // Reads the document itself instead of using LookupTopicMetaEntry, so a wrong field name that
    // writer and reader shared would still be noticed.
    jsonGet(rows.stream().inode(), arena, ids, {}, &errors, &record, false);
    if (record == nullptr) return Status(ENOENT);
    int64_t number = 0;
    EXPECT_OK(record->getLong("topicMeta.tag.columnFamilyIds[1]", number));
    EXPECT_EQ(number, -4);
    EXPECT_EQ(record->getString("topicMeta.tag.columnFamilyNames[0]").value_or(""), "f3");
    EXPECT_EQ(record->getString("topicMeta.tag.columnFamilyJsonPaths[0]").value_or(""), "a.b");
    // The fallback "x" tells a stored empty string from a missing one. Families are kept as
    // parallel lists, so index 1 must exist here for the ids, names and paths to line up.
    EXPECT_EQ(record->getString("topicMeta.tag.columnFamilyJsonPaths[1]").value_or("x"), "");
    EXPECT_EQ(record->getString("topicMeta.tag.upstreamDesc.clusterName").value_or(""), "c2");
    EXPECT_EQ(record->getString("topicMeta.tag.upstreamDesc.tableUuid").value_or(""),
              std::string("\0\x01\xff", 3));
    EXPECT_OK(record->getLong("topicMeta.tag.upstreamDesc.idx", number));
    EXPECT_EQ(number, 0xffffffff);
    // An upstream field that was not set is left out of the document, unlike the empty JSON path
    // above. The same goes for prevDataType below.
    EXPECT_EQ(record->getValue("topicMeta.tag.upstreamDesc.tablePath"), nullptr);
    EXPECT_OK(record->getLong("topicMeta.tag.cdcInfo.version", number));
    EXPECT_EQ(number, 2);
    EXPECT_EQ(record->getValue("topicMeta.tag.cdcInfo.prevDataType"), nullptr);
    EXPECT_OK(record->getLong("topicMeta.tag.cdcInfo.includeFields[0].family", number));
    EXPECT_EQ(number, 3);
    EXPECT_EQ(
        record->getString("topicMeta.tag.cdcInfo.includeFields[0].qualifiers[0]").value_or(""),
        "q1");
    return Status::Ok();
  }));
}

TEST_F(TopicMetaRowsTest, ATableThatIsNoStreamHasNoDefaults) {
  // Has the stream's families and JSON paths but is not marked as a stream, so the refusal comes
  // from the missing mark and not from a missing family.
  cluster_.tables().MakeTable(
      "/apps/plain", {.json = true, .families = kStreamFamilies, .json_paths = kStreamFamilies});
  EXPECT_EQ(
      GetStreamInodeAndDefaults(streams(), "/apps/plain", false,
                                [](TopicMetaRows&, const StreamDefaults&) { return Status::Ok(); })
          .code(),
      EINVAL);
}

TEST_F(TopicMetaRowsTest, TheConditionsHaveTheirWireForm) {
  FilterMsg absent, present, match, either;
  BuildFilterForDocExistence(&absent, false);
  BuildFilterForDocExistence(&present, true);
  ASSERT_OK(BuildFilterForLongValueMatch(&match, EQUAL, 2, "v.updateSeq", 7));
  // Joins "no such row" and "the sequence is 7" into one condition that either of them satisfies.
  BuildFilterUnion(&either, absent, match);
  EXPECT_EQ(absent.id(), "469dbd04");
  RowFilterProto row;
  ASSERT_TRUE(row.ParseFromString(absent.serializedstate()));
  EXPECT_EQ(row.filtercomparator().compareop(), EQUAL);
  EXPECT_EQ(row.filtercomparator().comparatormode(), CMP_VALUE);
  EXPECT_EQ(row.filtercomparator().comparator().name(), "8543f5eb");
  // Reuses `row`, since ParseFromString clears the message first. Presence and absence differ in
  // the operator: NOT_EQUAL here, EQUAL above.
  ASSERT_TRUE(row.ParseFromString(present.serializedstate()));
  EXPECT_EQ(row.filtercomparator().compareop(), NOT_EQUAL);
  EXPECT_EQ(match.id(), "8cbdcd12");
  ConditionFilterProto condition;
  ASSERT_TRUE(condition.ParseFromString(match.serializedstate()));
  EXPECT_EQ(condition.familyid(), 2);
  EXPECT_EQ(condition.fieldpath(), "v.updateSeq");
  EXPECT_EQ(condition.filtercomparator().comparator().name(), "45a94888");
  // A match on a field's value leaves the comparator mode unset, where the existence filter sets
  // CMP_VALUE.
  EXPECT_FALSE(condition.filtercomparator().has_comparatormode());
  EXPECT_EQ(either.id(), "a42ebf64");
  FilterListProto list;
  ASSERT_TRUE(list.ParseFromString(either.serializedstate()));
  // MUST_PASS_ONE is the "or" of the two conditions, with `absent` first and `match` second.
  EXPECT_EQ(list.operator_(), FilterListProto::MUST_PASS_ONE);
  ASSERT_EQ(list.filters_size(), 2);
  // Changed after the union was built and parsed, so the id still found in the list shows that it
  // does not refer back to `absent`.
  absent.set_id("changed");
  EXPECT_EQ(list.filters(0).id(), "469dbd04") << "the union holds copies";
}

}  // namespace
}  // namespace vorn::fs

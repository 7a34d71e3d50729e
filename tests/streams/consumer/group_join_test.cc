// A consumer's group listing over the stream's assignment rows, and the helpers of group joins.

#include "streams/consumer/group_join.h"

#include <gmock/gmock.h>

#include <memory>
#include <optional>

#include "base/arena.h"
#include "listener_fixture.h"
#include "proto/dbfilters.pb.h"
#include "rowfmt/doc/document.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/result_set.h"
#include "streams/core/quorel_key_format.h"
#include "support/status_matchers.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Plants assignment rows straight into the stream's table and lists them through a real consumer,
// so each test controls exactly what the listing has to decode. The listing's outputs land in
// `groups_` and `infos_`, which tests read after each `ListGroups` call.
class GroupListingTest : public test::ListenerTest {
 protected:
  // An assignment row of `topic` in `group`: the partition count as the servers write it (an
  // int), and each owner's member id.
  void PlantAssignment(std::string_view topic, std::string_view group, int32_t count,
                       const std::vector<std::string>& owners) {
    PlantAssignment(topic, group, DocValue::Int32(count), owners);
  }
  // The same with any count, or none.
  void PlantAssignment(std::string_view topic, std::string_view group,
                       std::optional<DocValue> count, const std::vector<std::string>& owners) {
    PlantDocument(QuorelKeyFormat::EncodeTopicAssignKey(topic, 1, group), [&](JsonRecord& record,
                                                                              Arena& arena) {
      // With no count the field is left out of the document altogether, which is how a test gets a
      // row that lacks it.
      if (count.has_value()) {
        ASSERT_OK(record.document->set("partitionAssigns.nF", *count));
      }
      for (size_t i = 0; i < owners.size(); ++i) {
        // The partition id is the owner's index in three hex digits: owner 0 goes to p000, owner
        // 10 to p00a. The prefix takes 18 characters, so even an eight-digit index fits in 32
        // bytes.
        char field[32];
        std::snprintf(field, sizeof field, "partitionAssigns.p%03x", static_cast<unsigned>(i));
        // `field` is overwritten on the next pass, so the record gets copies from the arena
        // instead of views of this buffer.
        ASSERT_OK(record.setString(arena.Copy(std::string(field)), arena.Copy(owners[i])));
      }
    });
  }

  int ListGroups(std::optional<std::string_view> stream, std::optional<std::string_view> group,
                 int32_t timeoutMs = 10000) {
    return listener_->groupJoin().GetConsumerGroupListFromStream(stream, group, timeoutMs, &groups_,
                                                                 &infos_);
  }

  // The default stream lets a test pass no stream name and still reach /apps/s1.
  Listener* listener_ =
      Make({{"enable.auto.commit", "false"}, {"streams.consumer.default.stream", "/apps/s1"}});
  // Starts at a count that no test expects, so a call that leaves it unset cannot pass by chance.
  uint32_t groups_ = 99;
  std::vector<std::unique_ptr<AssignInfo>> infos_;
};

TEST_F(GroupListingTest, EachRowGivesItsDistinctConsumersWithTheirPartitions) {
  PlantAssignment("t", "g1", 4, {"L1:c1", "L2:c2", "L3:c1", "L4:c2"});
  PlantAssignment("t", "g2", 2, {"L5:x:c3", "nocolon"});
  ASSERT_EQ(ListGroups("/apps/s1", std::nullopt), 0);
  EXPECT_EQ(groups_, 2u);
  ASSERT_EQ(infos_.size(), 2u);
  // Partitions 0 and 2 belong to c1, and 1 and 3 to c2. `assignments` runs parallel to
  // `consumers`, and two members with the same client id merge into one entry.
  const AssignInfo& g1 = *infos_[0];
  EXPECT_EQ(g1.stream, "/apps/s1");
  EXPECT_EQ(g1.topic, "t");
  EXPECT_EQ(g1.groupId, "g1");
  EXPECT_EQ(g1.error, 0);
  EXPECT_THAT(g1.consumers, ElementsAre("c1", "c2"));
  EXPECT_THAT(g1.assignments, ElementsAre(ElementsAre(0, 2), ElementsAre(1, 3)));
  // The client id follows the last ':'; a member id without one is the client id as a whole.
  EXPECT_THAT(infos_[1]->consumers, ElementsAre("c3", "nocolon"));
}

TEST_F(GroupListingTest, AGroupFilterATopicNameAndATimeOutOfZero) {
  PlantAssignment("t", "g1", 1, {"L1:c1"});
  PlantAssignment("t", "g2", 1, {"L2:c2"});
  PlantAssignment("u", "g2", 1, {"L2:c2"});
  ASSERT_EQ(ListGroups(std::nullopt, "g2"), 0);
  // Group g2 has rows for both t and u: it counts as one group but yields one info per topic.
  EXPECT_EQ(groups_, 1u);
  ASSERT_EQ(infos_.size(), 2u);
  EXPECT_EQ(infos_[0]->topic, "t");
  EXPECT_EQ(infos_[1]->topic, "u");
  // A filter that matches nothing is a success with empty results, and the infos of the previous
  // call are replaced, not appended to.
  ASSERT_EQ(ListGroups(std::nullopt, "g9"), 0);
  EXPECT_EQ(groups_, 0u);
  EXPECT_THAT(infos_, IsEmpty());
  // A timeout of zero also returns 0, but with no rows, although three are planted.
  ASSERT_EQ(ListGroups("/apps/s1", std::nullopt, 0), 0);
  EXPECT_THAT(infos_, IsEmpty());
}

TEST_F(GroupListingTest, AnUnreadableRowIsListedWithErrorFive) {
  // No partition count, one of another type, and counts that no partition id can reach.
  const std::optional<DocValue> counts[] = {std::nullopt, DocValue::Int64(1), DocValue::Int32(-1),
                                            DocValue::Int32(4096)};
  // Each pass writes the same topic and group, so the listing has one row every time. A bad count
  // fails only that row's info, while the call itself returns 0.
  for (const std::optional<DocValue>& count : counts) {
    PlantAssignment("t", "g1", count, {"L1:c1"});
    ASSERT_EQ(ListGroups("/apps/s1", std::nullopt), 0);
    ASSERT_EQ(infos_.size(), 1u);
    // In a failure message, -99 marks the case without a count.
    EXPECT_EQ(infos_[0]->error, 5) << (count ? count->INT64Value() : -99);
    EXPECT_THAT(infos_[0]->consumers, IsEmpty());
  }
  // The highest count there is reads.
  PlantAssignment("t", "g1", 4095, {"L1:c1"});
  // Only partition 0 has an owner here; the 4094 partitions without one neither fail the row nor
  // add consumers.
  ASSERT_EQ(ListGroups("/apps/s1", std::nullopt), 0);
  ASSERT_EQ(infos_.size(), 1u);
  EXPECT_EQ(infos_[0]->error, 0);
  EXPECT_THAT(infos_[0]->consumers, ElementsAre("c1"));
}

TEST_F(GroupListingTest, StreamNamesThatCannotBeResolved) {
  // Without a default stream, neither a missing name nor a relative one can be turned into a path.
  Listener& bare = *Make({{"enable.auto.commit", "false"}});
  EXPECT_EQ(bare.groupJoin().GetConsumerGroupListFromStream(std::nullopt, std::nullopt, 1000,
                                                            &groups_, &infos_),
            EINVAL);
  EXPECT_EQ(
      bare.groupJoin().GetConsumerGroupListFromStream("s1", std::nullopt, 1000, &groups_, &infos_),
      EINVAL);
  // An absolute path gets past name resolution, but there is no such stream; only failure is
  // required, not a particular code.
  EXPECT_NE(ListGroups("/apps/none", std::nullopt), 0);
}

TEST(GroupJoinHelpersTest, ClientIdsOfMemberIds) {
  struct Case {
    std::string_view member;
    int result;
    std::string client;
  };
  // The split is at the last colon, so a:b:c gives c. An empty client id is accepted, but an empty
  // part before the colon is not.
  const Case cases[] = {
      {"L1:c1", 0, "c1"}, {"a:b:c", 0, "c"}, {"L1:", 0, ""}, {":c1", -1, ""}, {"none", -1, ""}};
  for (const Case& c : cases) {
    // The old text must be gone even when the call returns -1, since the failing cases expect an
    // empty string.
    std::string client = "stale";
    EXPECT_EQ(ExtractClientIdFromListener(c.member, &client), c.result) << c.member;
    EXPECT_EQ(client, c.client) << c.member;
  }
}

TEST(GroupJoinHelpersTest, TheRegexRowFilter) {
  FilterMsg filter;
  PopulateFilterMsgWithRegex("^a.*", NOT_EQUAL, &filter);
  EXPECT_EQ(filter.id(), "469dbd04");
  RowFilterProto row;
  // The filter is nested in serialized layers: the message's state holds the row filter, whose
  // comparator in turn holds the regex. Each layer is parsed from the bytes of the one around it.
  ASSERT_TRUE(row.ParseFromString(filter.serializedstate()));
  EXPECT_EQ(row.filtercomparator().compareop(), NOT_EQUAL);
  EXPECT_EQ(row.filtercomparator().comparator().name(), "e2d7ba40");
  RegexStringComparatorProto regex;
  ASSERT_TRUE(regex.ParseFromString(row.filtercomparator().comparator().serializedcomparator()));
  EXPECT_EQ(regex.pattern(), "^a.*");
  // Presence is checked apart from the value, because a getter alone cannot tell a field that was
  // set from one that reads as its default.
  EXPECT_TRUE(regex.has_option3());
  EXPECT_TRUE(regex.option3());
}

}  // namespace
}  // namespace vorn::fs

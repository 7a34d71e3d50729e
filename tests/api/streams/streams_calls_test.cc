/*
 * Checks the C calls of the streams interface at their edges: which arguments they refuse and with
 * what line on standard error, which full topic names they accept, and what the two offset calls
 * answer. The first two tests use no fixture. The last one builds a stream and a topic, plants
 * messages in one partition and hands C++ clients to the C calls as handles. Refusals are tables
 * of lambdas, many of which capture locals by reference, so the handles they use must live until
 * ExpectRefusals has run them.
 */
#include <gmock/gmock.h>

#include <functional>
#include <string>

#include "api/streams/refusals.h"
#include "base/build_version.h"
#include "standin/streams/streams_service.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_meta_rows.h"
#include "support/cluster_test.h"
#include "vorn/streams.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;

using test::ExpectRefusals;
using test::Refusal;

TEST(StreamsCalls, ConfigurationsAndPartitionsRefuseWhatTheyCannotUse) {
  streams_config_t config = nullptr;
  ASSERT_EQ(streams_config_create(&config), 0);
  streams_topic_partition_t partition = nullptr;
  ASSERT_EQ(streams_topic_partition_create("/apps/s1:t1", 3, &partition), 0);
  // Each handle given where the other kind belongs.
  auto* as_partition = reinterpret_cast<streams_topic_partition_t>(config);
  // The casts change only the pointer type, so each call meets a live object of the wrong kind.
  // The lines that begin with "Invalid" therefore come from a check made at run time, and both
  // objects must still exist when the table below is run.
  auto* as_config = reinterpret_cast<streams_config_t>(partition);
  const char* name = nullptr;
  int32_t id = 0;
  // Used only as the output of creates that are expected to fail, so there is nothing in it to
  // destroy at the end.
  streams_topic_partition_t made = nullptr;
  const Refusal refusals[] = {
      {"config_create", [] { return streams_config_create(nullptr); }, "Config is NULL\n"},
      {"config_set", [] { return streams_config_set(nullptr, "a", "b"); },
       "Streams config is NULL\n"},
      {"config_set", [&] { return streams_config_set(config, nullptr, "b"); },
       "Param name is NULL\n"},
      {"config_set", [&] { return streams_config_set(config, "a", nullptr); },
       "Param value is NULL\n"},
      {"config_set", [&] { return streams_config_set(as_config, "group.id", "g"); },
       "Invalid streams_config_t\n"},
      {"config_print", [] { return streams_config_print(nullptr); }, "Streams config is NULL\n"},
      {"config_print", [&] { return streams_config_print(as_config); },
       "Invalid streams_config_t\n"},
      {"config_destroy", [] { return streams_config_destroy(nullptr); },
       "Streams config is NULL\n"},
      {"config_destroy", [&] { return streams_config_destroy(as_config); },
       "Invalid streams_config_t\n"},
      {"partition_create", [&] { return streams_topic_partition_create(nullptr, 0, &made); },
       "Topic name is NULL\n"},
      {"partition_create", [&] { return streams_topic_partition_create("", 0, &made); },
       "Topic name has length zero\n"},
      {"partition_create", [&] { return streams_topic_partition_create("/s:t", -2, &made); },
       "Partition id can not be negative\n"},
      {"partition_create", [&] { return streams_topic_partition_create("/s:t", 0, nullptr); },
       "Partition is NULL\n"},
      {"partition_create", [&] { return streams_topic_partition_create("/s:a:b", 0, &made); },
       "Topic name is not valid\n"},
      {"partition_destroy", [] { return streams_topic_partition_destroy(nullptr); },
       "Topic partition is NULL\n"},
      {"partition_destroy", [&] { return streams_topic_partition_destroy(as_partition); },
       "Invalid streams_topic_partition_t\n"},
      {"get_topic_name", [&] { return streams_topic_partition_get_topic_name(nullptr, &name); },
       "Topic partition is NULL\n"},
      {"get_topic_name", [&] { return streams_topic_partition_get_topic_name(partition, nullptr); },
       "Topic name is NULL\n"},
      {"get_topic_name",
       [&] { return streams_topic_partition_get_topic_name(as_partition, &name); },
       "Invalid streams_topic_partition_t\n"},
      {"get_partition_id", [&] { return streams_topic_partition_get_partition_id(nullptr, &id); },
       "Topic partition is NULL\n"},
      {"get_partition_id",
       [&] { return streams_topic_partition_get_partition_id(partition, nullptr); },
       "Partition id is NULL\n"},
      {"get_partition_id",
       [&] { return streams_topic_partition_get_partition_id(as_partition, &id); },
       "Invalid streams_topic_partition_t\n"},
      {"version_get", [] { return streams_vorn_build_version_get(nullptr); }, "Version is NULL\n"},
  };
  // The table holds destroy calls that are given a handle of the wrong kind. Those must leave the
  // object alone, because config and partition are both used again below and destroyed properly
  // only after that.
  ExpectRefusals(refusals);

  ASSERT_EQ(streams_topic_partition_get_topic_name(partition, &name), 0);
  EXPECT_STREQ(name, "/apps/s1:t1") << "as given, before any call normalised it";
  ASSERT_EQ(streams_topic_partition_get_partition_id(partition, &id), 0);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(streams_config_set(config, "group.id", "g1"), 0);
  // EINVAL is not kept for null arguments: here both the name and the value are given, and the
  // same config has just taken group.id. Only the status is checked, so this call stands outside
  // the table, which would also demand an exact line.
  EXPECT_EQ(streams_config_set(config, "enable.idempotence", "true"), EINVAL);
  EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  EXPECT_EQ(streams_config_destroy(config), 0);

  char* version = nullptr;
  ASSERT_EQ(streams_vorn_build_version_get(&version), 0);
  EXPECT_STREQ(version, getVornBuildVersion());
  // The string is handed back through the interface's own destroy call. That call gives no status
  // to check, so the null case after it passes simply by returning.
  streams_vorn_build_version_destroy(version);
  streams_vorn_build_version_destroy(nullptr);
}

TEST(StreamsCalls, FullNamesFollowTheRulesAndTheFlagTakesBadCharacters) {
  // A full name is a stream path, a colon and a topic. The name on the next line stops before the
  // colon and is refused.
  EXPECT_TRUE(streams_is_full_path_valid("/apps/s1:t1", nullptr));
  EXPECT_FALSE(streams_is_full_path_valid("/apps/s1", nullptr));
  EXPECT_FALSE(streams_is_full_path_valid(nullptr, nullptr));
  // Without a flag a second colon makes the name invalid. With a flag the same name is answered
  // true and the flag is set instead, so a caller that passes a flag has to look at both.
  EXPECT_FALSE(streams_is_full_path_valid("/s:a:b", nullptr));
  bool bad = false;
  EXPECT_TRUE(streams_is_full_path_valid("/s:a:b", &bad));
  EXPECT_TRUE(bad);
  // The flag is still true from the call before, so finding it false afterwards proves that the
  // call clears it for a good name.
  EXPECT_TRUE(streams_is_full_path_valid("/s:ab", &bad));
  EXPECT_FALSE(bad);
  // Passing a flag does not excuse everything: a topic of two dots is refused outright. What the
  // flag holds then is not checked.
  EXPECT_FALSE(streams_is_full_path_valid("/s:..", &bad));
}

class StreamsOffsetCalls : public test::ClusterTest {
 protected:
  StreamsOffsetCalls() {
    clock_.FastForwardSleeps();
    files().MakeDirectory("/apps");
    const std::vector<std::string> families = {"topicMeta", "cursors", "partitionAssigns"};
    fid_ = cluster_.tables().MakeTable(
        "/apps/s1", {.json = true, .stream = true, .families = families, .json_paths = families});
  }

  // The clients are held by pointer, so a returned reference stays valid when a later call makes
  // the vector grow. The offset test relies on this: it goes on using the consumer after the admin
  // client has been made.
  QuorelClient& Client(uint32_t tag) {
    Status err;
    clients_.push_back(std::make_unique<QuorelClient>(nullptr, tag, IdentitySource(), &err));
    EXPECT_TRUE(err.ok());
    return *clients_.back();
  }

  // Writes the topic's entry straight into the stream's meta rows, so the table "/apps/s1" from
  // the constructor must exist. A failed ASSERT here returns from this helper only, and the
  // calling test carries on.
  void MakeTopic(QuorelClient& client) {
    ASSERT_TRUE(GetStreamInodeAndDefaults(client, "/apps/s1", true,
                                          [](TopicMetaRows& rows, const StreamDefaults& d) {
                                            QuorelTopicMetaEntry entry;
                                            entry.set_topicuniq(1);
                                            // The topic gets feed ids 0, 1 and 2, which cover the
                                            // partitions 0 and 1 that the test asks about.
                                            for (int i = 0; i < 3; ++i) entry.add_feedids(i);
                                            bool written = false;
                                            return rows.CheckAndPutTopicEntry(
                                                QuorelKeyFormat::EncodeTopicMetaKey("t1"),
                                                d.topic_meta_family, nullptr, entry, &written);
                                          })
                    .ok());
  }

  Fid fid_;
  std::vector<std::unique_ptr<QuorelClient>> clients_;
};

TEST_F(StreamsOffsetCalls, AnswerEachPartitionOrRefuseBeforeAsking) {
  QuorelClient& consumer = Client(QuorelMagic::kConsumer);
  MakeTopic(consumer);
  // Two rows of five messages starting at 10 take offsets 10 to 19. Partition 1 therefore begins
  // at 10 and ends at 20, one past its last message, while partition 0 stays empty.
  cluster_.streams().PlantMessages(
      fid_, {.topic = "t1", .partition = 1, .first = 10, .rows = 2, .per_row = 5});
  // The handle is the address of the QuorelMagic base. The static_cast makes any adjustment to
  // reach that base, which a reinterpret_cast straight from the client would skip.
  auto* handle = reinterpret_cast<streams_client_t>(static_cast<QuorelMagic*>(&consumer));
  streams_topic_partition_t parts[3] = {};
  ASSERT_EQ(streams_topic_partition_create("/apps/s1:t1", 1, &parts[0]), 0);
  ASSERT_EQ(streams_topic_partition_create(("/vorn/" + cluster_.name() + "/apps/s1:t1").c_str(), 0,
                                           &parts[1]),
            0);
  // A partition id of -1 can be created, although the test above has -2 refused. The offset calls
  // do not take it, so this handle is kept for the refusals below.
  ASSERT_EQ(streams_topic_partition_create("/apps/s1:t1", -1, &parts[2]), 0);

  // Neither call should answer -7, so a slot that was left unwritten would show.
  int64_t offsets[2] = {-7, -7};
  EXPECT_EQ(streams_get_end_offsets(handle, parts, 2, offsets, 10000), 0);
  // Answers follow the order of the handles, not of the partition ids: parts[0] is partition 1 and
  // gives 20, parts[1] is the empty partition 0 and gives 0.
  EXPECT_THAT(offsets, ElementsAre(20, 0));
  const char* name = nullptr;
  ASSERT_EQ(streams_topic_partition_get_topic_name(parts[1], &name), 0);
  EXPECT_STREQ(name, "/apps/s1:t1") << "normalised by the call";

  int32_t errors[2] = {-7, -7};
  // The array still holds 20 and 0, so 10 and -1 must have been written by this call. The empty
  // partition reports -1 with an error of 0, so its error slot alone does not tell a caller that
  // there is no offset.
  EXPECT_EQ(streams_get_begin_offsets(handle, parts, 2, offsets, errors, 10000), 0);
  EXPECT_THAT(offsets, ElementsAre(10, -1)) << "no consumer partition to fall back on";
  EXPECT_THAT(errors, ElementsAre(0, 0));
  const size_t asked = log().Count();
  EXPECT_EQ(streams_get_end_offsets(handle, parts, 0, offsets, 10000), 0);
  EXPECT_EQ(log().Count(), asked) << "no partition, no request";

  streams_topic_partition_t none[1] = {nullptr};
  // The admin client is made before the request count is taken, so anything its construction asks
  // is not charged to the refused calls.
  auto* admin =
      reinterpret_cast<streams_client_t>(static_cast<QuorelMagic*>(&Client(QuorelMagic::kAdmin)));
  const size_t before = log().Count();
  // Each row spoils one argument and keeps the others usable, so the line can be put down to that
  // argument alone. Which check comes first when several are bad is not fixed here.
  const Refusal refusals[] = {
      {"end", [&] { return streams_get_end_offsets(handle, nullptr, 1, offsets, 1); },
       "topic partition array is NULL\n"},
      {"end", [&] { return streams_get_end_offsets(handle, parts, 1, nullptr, 1); },
       "output offsets array is NULL\n"},
      {"end", [&] { return streams_get_end_offsets(nullptr, parts, 1, offsets, 1); },
       "Invalid streams_client_t\n"},
      {"end", [&] { return streams_get_end_offsets(admin, parts, 1, offsets, 1); },
       "Invalid streams_client_t\n"},
      {"end", [&] { return streams_get_end_offsets(handle, none, 1, offsets, 1); },
       "Invalid streams_topic_partition_t\n"},
      {"end", [&] { return streams_get_end_offsets(handle, &parts[2], 1, offsets, 1); },
       "Invalid topic partition Id\n"},
      {"begin", [&] { return streams_get_begin_offsets(handle, nullptr, 1, offsets, errors, 1); },
       "topic partition array is NULL\n"},
      {"begin", [&] { return streams_get_begin_offsets(handle, parts, 1, nullptr, errors, 1); },
       "output offsets array is NULL\n"},
      {"begin", [&] { return streams_get_begin_offsets(handle, parts, 1, offsets, nullptr, 1); },
       "output errors array is NULL\n"},
      {"begin", [&] { return streams_get_begin_offsets(nullptr, parts, 1, offsets, errors, 1); },
       "Invalid streams_client_t\n"},
      {"begin", [&] { return streams_get_begin_offsets(admin, parts, 1, offsets, errors, 1); },
       "Invalid streams_client_t\n"},
      {"begin", [&] { return streams_get_begin_offsets(handle, none, 1, offsets, errors, 1); },
       "Invalid streams_topic_partition_t\n"},
      {"begin", [&] { return streams_get_begin_offsets(handle, &parts[2], 1, offsets, errors, 1); },
       "Invalid topic partition Id\n"},
  };
  ExpectRefusals(refusals);
  EXPECT_EQ(log().Count(), before) << "a refused call asks nothing";
  for (streams_topic_partition_t part : parts) EXPECT_EQ(streams_topic_partition_destroy(part), 0);
}

}  // namespace
}  // namespace vorn::fs

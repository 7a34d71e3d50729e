// The streams calls that producers and consumers share.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/streams/c_door.h"
#include "base/build_version.h"
#include "streams/core/partition_offsets.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_config.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_full_name.h"
#include "vorn/streams.h"

namespace vorn::fs {
namespace {

using cdoor::FeedOf;
using cdoor::Refuse;

// A client's handle is the address of its QuorelClient, which producers and consumers hand out.
QuorelClient* ClientOf(streams_client_t handle) {
  // The offset calls work for either kind; a handle marked as anything else, a config for example,
  // gives nullptr.
  const bool client = QuorelMagic::Is(handle, QuorelMagic::kConsumer) ||
                      QuorelMagic::Is(handle, QuorelMagic::kProducer);
  return client ? reinterpret_cast<QuorelClient*>(handle) : nullptr;
}

// The checks that the offset calls share: the client, then each partition in order, normalised as
// it passes.
int32_t CheckOffsetArguments(streams_client_t client, const streams_topic_partition_t* partitions,
                             uint32_t count, QuorelClient** checked,
                             std::vector<QuorelTopicFeed*>* feeds, int32_t* errors) {
  *checked = ClientOf(client);
  if (*checked == nullptr) return Refuse("Invalid streams_client_t\n");
  // Stops at the first bad partition. With three partitions and a bad second one, the first is
  // already normalised and errors[0] is 0, while errors[1] and errors[2] keep what the caller had
  // there. A count of 0 passes with no feeds.
  for (uint32_t i = 0; i < count; ++i) {
    QuorelTopicFeed* feed = FeedOf(partitions[i]);
    if (feed == nullptr) return Refuse("Invalid streams_topic_partition_t\n");
    // streams_topic_partition_create lets -1 through, so a valid handle can still lack a partition
    // to ask about.
    if (feed->partition() < 0) return Refuse("Invalid topic partition Id\n");
    feed->Normalize();
    // The end offsets call passes nullptr here, as it reports no error for single partitions.
    if (errors != nullptr) errors[i] = 0;
    // Kept in the caller's order, duplicates included, so feeds[i] belongs to partitions[i].
    feeds->push_back(feed);
  }
  return 0;
}

}  // namespace
}  // namespace vorn::fs

using vorn::fs::CheckFullPathIsValid;
using vorn::fs::QuorelConfig;
using vorn::fs::QuorelTopicFeed;
using vorn::fs::cdoor::ConfigOf;
using vorn::fs::cdoor::FeedOf;
using vorn::fs::cdoor::Refuse;

extern "C" {

// The new config belongs to the caller until streams_config_destroy deletes it.
int32_t streams_config_create(streams_config_t* config) {
  if (config == nullptr) return Refuse("Config is NULL\n");
  *config = reinterpret_cast<streams_config_t>(new QuorelConfig());
  return 0;
}

int32_t streams_config_set(streams_config_t config, const char* name, const char* value) {
  if (config == nullptr) return Refuse("Streams config is NULL\n");
  if (name == nullptr) return Refuse("Param name is NULL\n");
  if (value == nullptr) return Refuse("Param value is NULL\n");
  QuorelConfig* checked = ConfigOf(config);
  if (checked == nullptr) return Refuse("Invalid streams_config_t\n");
  // Empty strings pass the checks above; judging the name and the value is left to SetConfigParam,
  // whose code comes back unchanged.
  return checked->SetConfigParam(name, value).code();
}

int32_t streams_config_print(const streams_config_t config) {
  if (config == nullptr) return Refuse("Streams config is NULL\n");
  const QuorelConfig* checked = ConfigOf(config);
  if (checked == nullptr) return Refuse("Invalid streams_config_t\n");
  checked->Print();
  return 0;
}

int32_t streams_config_destroy(streams_config_t config) {
  if (config == nullptr) return Refuse("Streams config is NULL\n");
  QuorelConfig* checked = ConfigOf(config);
  // Keeps the delete below from running on a handle of another kind.
  if (checked == nullptr) return Refuse("Invalid streams_config_t\n");
  delete checked;
  return 0;
}

int32_t streams_topic_partition_create(const char* full_name, int32_t partition_id,
                                       streams_topic_partition_t* partition) {
  if (full_name == nullptr) return Refuse("Topic name is NULL\n");
  if (*full_name == '\0') return Refuse("Topic name has length zero\n");
  // The lowest id taken is -1: it makes a handle, while -2 is refused. The offset calls later turn
  // such a handle away, since they need 0 or more.
  if (partition_id < -1) return Refuse("Partition id can not be negative\n");
  if (partition == nullptr) return Refuse("Partition is NULL\n");
  // The check also finds where the name divides. Its two lengths go into the feed below, so
  // `split` may be read only once ok() holds.
  const vorn::fs::Result<vorn::fs::TopicFullName> split = CheckFullPathIsValid(full_name);
  if (!split.ok()) return Refuse("Topic name is not valid\n");
  *partition = reinterpret_cast<streams_topic_partition_t>(new QuorelTopicFeed(
      full_name, split->stream_length, split->topic_length, partition_id, true));
  return 0;
}

int32_t streams_topic_partition_destroy(streams_topic_partition_t partition) {
  if (partition == nullptr) return Refuse("Topic partition is NULL\n");
  QuorelTopicFeed* feed = FeedOf(partition);
  if (feed == nullptr) return Refuse("Invalid streams_topic_partition_t\n");
  // Releasing the feed is left to DestroyFeed, where a config is simply deleted; the handle must
  // not be used afterwards.
  vorn::fs::cdoor::DestroyFeed(feed);
  return 0;
}

// Hands out a pointer to the string's characters, not a copy. The caller must not free it, and it
// lasts no longer than the string it points into.
int32_t streams_topic_partition_get_topic_name(const streams_topic_partition_t partition,
                                               const char** full_name) {
  if (partition == nullptr) return Refuse("Topic partition is NULL\n");
  if (full_name == nullptr) return Refuse("Topic name is NULL\n");
  QuorelTopicFeed* feed = FeedOf(partition);
  if (feed == nullptr) return Refuse("Invalid streams_topic_partition_t\n");
  *full_name = feed->full_name().c_str();
  return 0;
}

int32_t streams_topic_partition_get_partition_id(const streams_topic_partition_t partition,
                                                 int32_t* partition_id) {
  if (partition == nullptr) return Refuse("Topic partition is NULL\n");
  if (partition_id == nullptr) return Refuse("Partition id is NULL\n");
  const QuorelTopicFeed* feed = FeedOf(partition);
  if (feed == nullptr) return Refuse("Invalid streams_topic_partition_t\n");
  *partition_id = feed->partition();
  return 0;
}

// Answers true for a valid name, unlike most calls here, where 0 means success.
bool streams_is_full_path_valid(const char* full_name, bool* bad_chars) {
  // A NULL name is invalid but has no bad characters, so the flag is cleared. The flag pointer
  // itself may be NULL.
  if (full_name == nullptr) {
    if (bad_chars != nullptr) *bad_chars = false;
    return false;
  }
  return CheckFullPathIsValid(full_name, bad_chars).ok();
}

// The caller gets its own copy and gives it back through streams_vorn_build_version_destroy. If
// strdup finds no memory, *version is NULL and the answer is ENOMEM.
int32_t streams_vorn_build_version_get(char** version) {
  if (version == nullptr) return Refuse("Version is NULL\n");
  *version = strdup(getVornBuildVersion());
  return *version != nullptr ? 0 : ENOMEM;
}

// Matches the allocation by strdup, which needs free and not delete. NULL does no harm, as free
// ignores it.
void streams_vorn_build_version_destroy(char* version) { std::free(version); }

int32_t streams_get_end_offsets(const streams_client_t client,
                                const streams_topic_partition_t* partitions, uint32_t count,
                                int64_t* offsets, int32_t timeout_ms) {
  // Both arrays are required even when count is 0.
  if (partitions == nullptr) return Refuse("topic partition array is NULL\n");
  if (offsets == nullptr) return Refuse("output offsets array is NULL\n");
  vorn::fs::QuorelClient* checked = nullptr;
  std::vector<QuorelTopicFeed*> feeds;
  // A non-zero answer is the refusal itself. Only after 0 is `checked` set to a client that may be
  // dereferenced below.
  if (const int32_t refused =
          vorn::fs::CheckOffsetArguments(client, partitions, count, &checked, &feeds, nullptr)) {
    return refused;
  }
  return vorn::fs::EndOffsetsSync(*checked, feeds, offsets, timeout_ms).code();
}

int32_t streams_get_begin_offsets(const streams_client_t client,
                                  const streams_topic_partition_t* partitions, uint32_t count,
                                  int64_t* offsets, int32_t* errors, int32_t timeout_ms) {
  if (partitions == nullptr) return Refuse("topic partition array is NULL\n");
  if (offsets == nullptr) return Refuse("output offsets array is NULL\n");
  // Required here, unlike in the end offsets call: the check sets an entry to 0 for each partition
  // it passes, and the lookup then receives the same array.
  if (errors == nullptr) return Refuse("output errors array is NULL\n");
  vorn::fs::QuorelClient* checked = nullptr;
  std::vector<QuorelTopicFeed*> feeds;
  if (const int32_t refused =
          vorn::fs::CheckOffsetArguments(client, partitions, count, &checked, &feeds, errors)) {
    return refused;
  }
  // The beginning is found through the lookup by time, with time 0 for each partition. The check
  // adds one feed per partition, so after it passes `times` and `feeds` have the same length.
  const std::vector<int64_t> times(count, 0);
  return vorn::fs::OffsetsForTimes(*checked, feeds, timeout_ms, times.data(), offsets, nullptr,
                                   errors)
      .code();
}

}  // extern "C"

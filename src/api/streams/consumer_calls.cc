// The consumer's C calls: checks in a fixed order, then the consumer, its records and its group
// listings. Arrays handed out are allocated with malloc and become the caller's.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/streams/c_door.h"
#include "base/trace.h"
#include "streams/consumer/commits.h"
#include "streams/consumer/consumer_callbacks.h"
#include "streams/consumer/group_join.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/positions.h"
#include "streams/consumer/result_set.h"
#include "streams/consumer/subscriptions.h"
#include "streams/consumer/topic_listing.h"
#include "streams/core/partition_offsets.h"
#include "vorn/streams.h"

// The list a group listing hands out: one slot per entry, empty once the entry is destroyed.
struct streams_assign_info_s {
  // The info is held by pointer so that an Entry can move, as when the vector grows, while the
  // strings that `consumerIds` points into stay where they are. An empty `info` marks a destroyed
  // entry.
  struct Entry {
    std::unique_ptr<vorn::fs::AssignInfo> info;
    std::vector<const char*> consumerIds;  // Into info->consumers, for the C caller.
  };
  // Destroying an entry empties its slot and never erases it, so the indexes of the others do not
  // shift.
  std::vector<Entry> entries;
};

namespace vorn::fs {
namespace {

using cdoor::DestroyFeed;
using cdoor::FeedOf;
using cdoor::HandleOf;
using cdoor::Refuse;

// The handle is the address of the QuorelClient base, as Create made it. The cast therefore goes
// to that base first and then down to Listener; a direct reinterpret_cast would be wrong wherever
// the two addresses differ.
Listener* ListenerOf(streams_consumer_t handle) {
  if (!QuorelMagic::Is(handle, QuorelMagic::kConsumer)) return nullptr;
  return static_cast<Listener*>(reinterpret_cast<QuorelClient*>(handle));
}

// Checks the tag before the cast; a handle of another type gives null, which callers turn into
// EINVAL.
ListenerResultSetFeed* RecordOf(const streams_consumer_record_t handle) {
  return QuorelMagic::Is(handle, QuorelMagic::kConsumerRecord)
             ? reinterpret_cast<ListenerResultSetFeed*>(handle)
             : nullptr;
}

// The consumer's handle checks, in their order.
Listener* CheckConsumer(streams_consumer_t handle, int32_t* refused) {
  // Null is told apart from a wrong tag only by the line written; both give EINVAL.
  if (handle == nullptr) {
    *refused = Refuse("consumer handle is NULL\n");
    return nullptr;
  }
  // `*refused` is written only on refusal, so callers start it at 0 and read it only after a null
  // return.
  Listener* checked = ListenerOf(handle);
  if (checked == nullptr) *refused = Refuse("Invalid streams_consumer_t\n");
  return checked;
}

// Each partition in order: its tag, its id (refused with `bad_id`), then normalised. Handles
// normalised before a refusal stay so.
int32_t CheckPartitions(const streams_topic_partition_t* partitions, size_t count,
                        const char* bad_id, std::vector<QuorelTopicFeed*>* feeds) {
  // The vector ends up parallel to the array, which the calls that pair partitions with offsets by
  // position depend on.
  feeds->reserve(count);
  for (size_t i = 0; i < count; ++i) {
    QuorelTopicFeed* feed = FeedOf(partitions[i]);
    if (feed == nullptr) return Refuse("Invalid streams_topic_partition_t\n");
    // Partition 0 is valid; only negative ids are refused.
    if (feed->partition() < 0) return Refuse(bad_id);
    // Changes the caller's own object, not a copy.
    feed->Normalize();
    feeds->push_back(feed);
  }
  return 0;
}

// The checks of the calls that take a partition array: the consumer, the array, the tag, then the
// partitions.
Listener* CheckPartitionCall(streams_consumer_t consumer,
                             const streams_topic_partition_t* partitions, uint32_t count,
                             const char* bad_id, std::vector<QuorelTopicFeed*>* feeds,
                             int32_t* refused) {
  // Tested ahead of CheckConsumer so that a null consumer is reported before a null array, and a
  // null array before a wrong consumer tag. The order decides which line is written when several
  // arguments are bad.
  if (consumer == nullptr) {
    *refused = Refuse("consumer handle is NULL\n");
    return nullptr;
  }
  // A null array is fine with a count of 0; the loop over partitions then never reads it.
  if (partitions == nullptr && count != 0) {
    *refused = Refuse("topic partition array is NULL\n");
    return nullptr;
  }
  Listener* checked = CheckConsumer(consumer, refused);
  if (checked == nullptr) return nullptr;
  *refused = CheckPartitions(partitions, count, bad_id, feeds);
  // `feeds` may be partly filled after a refusal, so it is to be used only when the consumer comes
  // back non-null.
  return *refused == 0 ? checked : nullptr;
}

// A call on a partition array: its checks, then `op` with the checked partitions.
template <typename Op>
int32_t WithPartitions(streams_consumer_t consumer, const streams_topic_partition_t* partitions,
                       uint32_t count, const char* bad_id, Op op) {
  // Holds borrowed pointers to the caller's partitions. The vector itself ends with this call, so
  // `op` must not keep the span it is given.
  int32_t refused = 0;
  std::vector<QuorelTopicFeed*> feeds;
  Listener* checked = CheckPartitionCall(consumer, partitions, count, bad_id, &feeds, &refused);
  if (checked == nullptr) return refused;
  // Reached only with every partition checked and normalised, so the lambdas passed as `op` need
  // no checks of their own.
  return op(*checked, feeds);
}

// Every partition to one offset: -1 the beginning, INT64_MAX the end.
int32_t SeekAll(streams_consumer_t consumer, const streams_topic_partition_t* partitions,
                uint32_t count, int64_t offset) {
  // Both seeks share one refusal text, spelled "Id", which differs from the "id" of the assign
  // calls.
  return WithPartitions(consumer, partitions, count, "Invalid topic partition Id\n",
                        [offset](Listener& checked, std::span<QuorelTopicFeed* const> feeds) {
                          // Seek takes one offset for each partition, so the single value is
                          // repeated: three partitions to the beginning give {-1, -1, -1}. These
                          // marks do not pass through the check for negative offsets in
                          // streams_consumer_seek.
                          std::vector<int64_t> offsets(feeds.size(), offset);
                          return checked.positions().Seek(feeds, offsets);
                        });
}

// The checks of one partition with an out pointer: consumer, partition, out, tag, partition tag,
// id.
Listener* CheckPartitionQuery(streams_consumer_t consumer, streams_topic_partition_t partition,
                              const void* out, const char* null_out, const char* bad_id,
                              QuorelTopicFeed** feed, int32_t* refused) {
  // Null arguments are reported in parameter order before any tag is looked at, which is why the
  // consumer's null test is repeated here ahead of CheckConsumer.
  if (consumer == nullptr) {
    *refused = Refuse("consumer handle is NULL\n");
    return nullptr;
  }
  if (partition == nullptr) {
    *refused = Refuse("topic partition is NULL\n");
    return nullptr;
  }
  // The caller supplies the text, because the name of the out pointer varies with the call.
  if (out == nullptr) {
    *refused = Refuse(null_out);
    return nullptr;
  }
  Listener* checked = CheckConsumer(consumer, refused);
  if (checked == nullptr) return nullptr;
  // One partition is treated as an array of one, so that it gets the same tag, id and normalising
  // steps as the array calls.
  std::vector<QuorelTopicFeed*> feeds;
  *refused = CheckPartitions(&partition, 1, bad_id, &feeds);
  if (*refused != 0) return nullptr;
  *feed = feeds.front();
  return checked;
}

// The check the two commits of given partitions share.
Listener* CheckCommit(streams_consumer_t consumer, const streams_topic_partition_t* partitions,
                      const int64_t* offsets, int32_t count, std::vector<QuorelTopicFeed*>* feeds,
                      int32_t* refused) {
  // All null checks come first, then the consumer's tag, then the entries one by one.
  if (consumer == nullptr) {
    *refused = Refuse("consumer handle is NULL\n");
    return nullptr;
  }
  if (count != 0 && partitions == nullptr) {
    *refused = Refuse("topic partition array is NULL\n");
    return nullptr;
  }
  // Like the partitions, the offsets may be null only when the count is 0.
  if (count != 0 && offsets == nullptr) {
    *refused = Refuse("cursor array is NULL\n");
    return nullptr;
  }
  Listener* checked = CheckConsumer(consumer, refused);
  if (checked == nullptr) return nullptr;
  // The count is signed in the C call. A negative one is taken as 0 so that it does not turn into
  // a huge size; the checked list is then empty.
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  feeds->reserve(n);
  // Each entry passes all its checks before the next is looked at. With offsets {5, -1} the first
  // partition is normalised and collected, then the second is refused and nothing is committed.
  for (size_t i = 0; i < n; ++i) {
    QuorelTopicFeed* feed = FeedOf(partitions[i]);
    if (feed == nullptr) {
      *refused = Refuse("Invalid streams_topic_partition_t\n");
      return nullptr;
    }
    if (feed->partition() < 0) {
      *refused = Refuse("Partition id is negative\n");
      return nullptr;
    }
    // Offset 0 is a valid commit; the special negative mark used for seeking to the beginning is
    // not accepted here.
    if (offsets[i] < 0) {
      *refused = Refuse("cursor value is negative\n");
      return nullptr;
    }
    // Comes after this entry's three checks, so a refused partition is left as it was, while those
    // before it stay normalised.
    feed->Normalize();
    feeds->push_back(feed);
  }
  return checked;
}

// Rebalance events to the caller's two functions.
class RebalanceCallbackC final : public ListenerRebalanceCallback {
 public:
  // Either function may be null; the matching event is then dropped by Call. The context is handed
  // back untouched and stays the caller's.
  RebalanceCallbackC(streams_rebalance_cb assigned, streams_rebalance_cb revoked, void* context)
      : assignFn_(assigned), revokeFn_(revoked), context_(context) {}

  void DoPartitionAssignCallback(std::span<QuorelTopicFeed* const> partitions) override {
    Call(assignFn_, partitions);
  }
  void DoPartitionRevokeCallback(std::span<QuorelTopicFeed* const> partitions) override {
    Call(revokeFn_, partitions);
  }

 private:
  void Call(streams_rebalance_cb fn, std::span<QuorelTopicFeed* const> partitions) const {
    // Lets a caller register for only one of the two events.
    if (fn == nullptr) return;
    // The C type has no const; the caller may read the handles, not keep or destroy them.
    fn(reinterpret_cast<streams_topic_partition_t*>(
           const_cast<QuorelTopicFeed**>(partitions.data())),
       static_cast<uint32_t>(partitions.size()), context_);
  }

  // Fixed for the life of the object, since a subscription keeps it long after the subscribing
  // call has returned.
  const streams_rebalance_cb assignFn_;
  const streams_rebalance_cb revokeFn_;
  void* const context_;
};

// A commit's outcome to the caller's function. Made with the caller's arrays, it owns them once the
// commit is accepted, which its report shows: after it, the handles are destroyed and the arrays
// freed. Without them, each report hands over the consumer's own copies.
class CommitCallbackC final : public ListenerCommitCallback {
 public:
  // Without the caller's arrays `callerArrays_` stays false, so every report takes the second path
  // of OnCommitCompletion. This form serves the consumer-wide callback and the commit of all
  // positions.
  CommitCallbackC(streams_commit_cb fn, void* context) : commitFn_(fn), context_(context) {}
  CommitCallbackC(streams_commit_cb fn, void* context, streams_topic_partition_t* partitions,
                  int64_t* offsets, int32_t count)
      : commitFn_(fn),
        context_(context),
        partitions_(partitions),
        offsets_(offsets),
        count_(static_cast<uint32_t>(count)),
        callerArrays_(true) {}

  void OnCommitCompletion(int32_t status, CommitReport report, bool report_it) override {
    // The arrays are destroyed even if nothing is to be reported, because accepting the commit
    // already made them this object's.
    if (callerArrays_) {
      // The caller's function runs before the handles are destroyed, so it can still read the
      // arrays. It must not free them or keep them.
      if (report_it && commitFn_ != nullptr) {
        commitFn_(partitions_, offsets_, count_, status, context_);
      }
      // Handles go first, since they are reached through the array that is freed next. Both arrays
      // must have come from malloc, as they are given to free.
      for (uint32_t i = 0; i < count_; ++i) DestroyFeed(FeedOf(partitions_[i]));
      std::free(partitions_);
      std::free(offsets_);
      // Keeps a second report from touching the freed arrays; it would take the path below, with
      // the copies in the report.
      callerArrays_ = false;
      return;
    }
    if (!report_it || commitFn_ == nullptr) return;
    // Only the pointers are collected. The feeds stay owned by the report, so these handles are
    // good for the length of the callback and must not be destroyed by it.
    std::vector<streams_topic_partition_t> handles;
    handles.reserve(report.feeds.size());
    for (const std::unique_ptr<QuorelTopicFeed>& feed : report.feeds) {
      handles.push_back(HandleOf(feed.get()));
    }
    commitFn_(handles.data(), report.offsets.data(), static_cast<uint32_t>(handles.size()), status,
              context_);
  }

 private:
  // May be null for the first constructor as far as this class goes: nothing is called then, but
  // owned arrays would still be freed.
  const streams_commit_cb commitFn_;
  void* const context_;
  // Set only by the second constructor, and not freed by a destructor: if a commit is refused and
  // never reports, the arrays are still the caller's.
  streams_topic_partition_t* partitions_ = nullptr;
  int64_t* offsets_ = nullptr;
  uint32_t count_ = 0;
  bool callerArrays_ = false;  // Until the report has freed them.
};

// Texts as a new array of new zero-terminated copies, each and the array freed with free. False
// when memory ran out; nothing is left allocated then.
bool CopyTexts(const std::vector<std::string>& texts, char*** out) {
  *out = nullptr;
  // No texts is a success with a null array, so a null `*out` alone does not mean that memory ran
  // out.
  if (texts.empty()) return true;
  // The size of each text is not handed out; callers give the number of entries separately.
  auto** array = static_cast<char**>(std::calloc(texts.size(), sizeof(char*)));
  if (array == nullptr) return false;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Stops at a zero byte within the text, so the copy always reads as one C string.
    array[i] = strndup(texts[i].data(), texts[i].size());
    if (array[i] == nullptr) {
      // Frees only the copies made so far: if the third one fails, `i` is 2 and entries 0 and 1
      // are freed, then the array. `*out` is still null at this point.
      for (size_t j = 0; j < i; ++j) std::free(array[j]);
      std::free(array);
      return false;
    }
  }
  *out = array;
  return true;
}

// Null means either no values or no memory, so callers must deal with the empty case themselves
// before reading null as ENOMEM. The bytes are copied with memcpy, so T has to be trivially
// copyable. The result is freed with free.
template <typename T>
T* CopyArray(std::span<const T> values) {
  if (values.empty()) return nullptr;
  auto* array = static_cast<T*>(std::malloc(values.size_bytes()));
  if (array != nullptr) std::memcpy(array, values.data(), values.size_bytes());
  return array;
}

// The views point into the caller's strings and hold only while those do. Null entries are
// skipped, so {"a", null, "b"} with a count of 3 gives two names; a count of 0 or less gives none.
std::vector<std::string_view> Names(const char** topics, int32_t count) {
  std::vector<std::string_view> names;
  for (int32_t i = 0; i < count; ++i) {
    if (topics[i] != nullptr) names.emplace_back(topics[i]);
  }
  return names;
}

// Keeps an argument that was left out apart from an empty text, which a view made from null could
// not do.
std::optional<std::string_view> Optional(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(text);
}

// The entry at `index` of a listing, or null after writing its line.
streams_assign_info_s::Entry* EntryAt(streams_assign_info_t list, int32_t index) {
  // The negative test comes before the cast, which would turn -1 into a very large index. A slot
  // whose info is gone counts as invalid too, so using or destroying an entry twice is refused.
  if (index < 0 || static_cast<size_t>(index) >= list->entries.size() ||
      list->entries[static_cast<size_t>(index)].info == nullptr) {
    Refuse("index is Invalid\n");
    return nullptr;
  }
  return &list->entries[static_cast<size_t>(index)];
}

// The checks of the three text getters of an entry.
int32_t GetEntryText(streams_assign_info_t list, int32_t index, const char** text, uint32_t* length,
                     const char* null_text, const std::string& (*field)(const AssignInfo&)) {
  // The null checks come before the index, so the outs are written only when the call succeeds.
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (text == nullptr) return Refuse(null_text);
  if (length == nullptr) return Refuse("length is NULL\n");
  const streams_assign_info_s::Entry* entry = EntryAt(list, index);
  if (entry == nullptr) return EINVAL;
  // A reference into the entry and not a copy: the text handed out is valid until that entry, or
  // the whole list, is destroyed. This is why `field` must return a reference to a member and
  // never a temporary.
  const std::string& value = field(*entry->info);
  *text = value.c_str();
  *length = static_cast<uint32_t>(value.size());
  return 0;
}

// The checks of the message getters: record, the two outs, tag, index.
const ListenerResultSetFeed* CheckMessage(const streams_consumer_record_t record, uint32_t index,
                                          const void* out, const char* null_out,
                                          const void* second_out, const char* null_second,
                                          int32_t* refused) {
  // The index is tested last, because the number of messages can be read only once the tag has
  // shown the handle to be a record.
  if (record == nullptr) {
    *refused = Refuse("consumer record is NULL\n");
    return nullptr;
  }
  if (out == nullptr) {
    *refused = Refuse(null_out);
    return nullptr;
  }
  // The second out is required only if its text is given. The getters with one required out pass
  // null for both and skip this test.
  if (null_second != nullptr && second_out == nullptr) {
    *refused = Refuse(null_second);
    return nullptr;
  }
  const ListenerResultSetFeed* checked = RecordOf(record);
  if (checked == nullptr) {
    *refused = Refuse("Invalid streams_consumer_record_t\n");
    return nullptr;
  }
  // The index is unsigned, so one comparison is enough: with 1 message only index 0 passes.
  if (index >= checked->numMessages()) {
    *refused = Refuse("Invalid message index\n");
    return nullptr;
  }
  return checked;
}

// The checks of the record getters: record, out, tag.
const ListenerResultSetFeed* CheckRecord(const streams_consumer_record_t record, const void* out,
                                         const char* null_out, int32_t* refused) {
  // The same order as CheckMessage, without an index, for getters that ask about the record as a
  // whole.
  if (record == nullptr) {
    *refused = Refuse("consumer record is NULL\n");
    return nullptr;
  }
  if (out == nullptr) {
    *refused = Refuse(null_out);
    return nullptr;
  }
  const ListenerResultSetFeed* checked = RecordOf(record);
  // `checked` is null here as well, so the return below gives the caller its sign of refusal.
  if (checked == nullptr) *refused = Refuse("Invalid streams_consumer_record_t\n");
  return checked;
}

// Shared by both create calls. The callback is owned from the start, so a refusal on the way
// destroys it and the caller has nothing to undo.
int32_t Create(const streams_config_t config, std::unique_ptr<ListenerCommitCallback> callback,
               streams_consumer_t* consumer) {
  if (consumer == nullptr) return Refuse("consumer is NULL\n");
  // A null config is allowed and passed on as null; only a non-null handle with the wrong tag is
  // refused.
  if (config != nullptr && cdoor::ConfigOf(config) == nullptr) {
    return Refuse("Invalid streams_config_t\n");
  }
  *consumer = nullptr;
  // `*consumer` is already null at this point, so a failed creation never leaves an old handle in
  // it.
  Status err;
  Listener* made = Listener::GetListener(reinterpret_cast<const QuorelConfig*>(config), {},
                                         std::move(callback), &err);
  // A null consumer must never be reported as success, so an error that was not filled in becomes
  // EINVAL.
  if (made == nullptr) return err.ok() ? EINVAL : err.code();
  *consumer = reinterpret_cast<streams_consumer_t>(static_cast<QuorelClient*>(made));
  return 0;
}

}  // namespace
}  // namespace vorn::fs

using vorn::fs::AssignInfo;
using vorn::fs::CommitCallbackC;
using vorn::fs::Listener;
using vorn::fs::ListenerResultSet;
using vorn::fs::ListenerResultSetFeed;
using vorn::fs::QuorelTopicFeed;
using vorn::fs::RebalanceCallbackC;
using vorn::fs::cdoor::Refuse;

extern "C" {

// ---- Consumer life ----

int32_t streams_consumer_create(const streams_config_t config, streams_consumer_t* consumer) {
  // The same as the v10 call with no commit function.
  return vorn::fs::Create(config, nullptr, consumer);
}

int32_t streams_consumer_create_v10(const streams_config_t config, streams_commit_cb commit_cb,
                                    void* cb_ctx, streams_consumer_t* consumer) {
  std::unique_ptr<vorn::fs::ListenerCommitCallback> callback;
  // With no function there is no callback object at all, rather than one that does nothing.
  if (commit_cb != nullptr) callback = std::make_unique<CommitCallbackC>(commit_cb, cb_ctx);
  return vorn::fs::Create(config, std::move(callback), consumer);
}

int32_t streams_consumer_destroy(streams_consumer_t consumer) {
  // Tested here and not through CheckConsumer because the text differs: "consumer is NULL" without
  // "handle".
  if (consumer == nullptr) return Refuse("consumer is NULL\n");
  Listener* checked = vorn::fs::ListenerOf(consumer);
  if (checked == nullptr) return Refuse("Invalid streams_consumer_t\n");
  // The object is not deleted here; Close is the only step taken. The handle must not be used
  // after this call.
  checked->Close(INT64_MAX);
  return 0;
}

int32_t streams_consumer_wakeup(streams_consumer_t consumer) {
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  // Changes nothing in this layer and returns 0 once the handle has passed, whatever the poller
  // was doing.
  checked->poller().Wakeup();
  return 0;
}

int32_t streams_consumer_is_part_of_consumer_group(streams_consumer_t consumer, bool* in_group) {
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  // The out pointer is tested after the consumer here, so a bad consumer is the one reported when
  // both are wrong.
  if (in_group == nullptr) return Refuse("NULL input variable\n");
  *in_group = checked->hasGroup();
  return 0;
}

// ---- Subscription and assignment ----

int32_t streams_consumer_assign_partitions(streams_consumer_t consumer,
                                           const streams_topic_partition_t* partitions,
                                           uint32_t count) {
  // Differs from assign_more_partitions only in the last argument of SubscribeFeeds: 0 here, 1
  // there.
  return vorn::fs::WithPartitions(consumer, partitions, count, "Invalid topic partition id\n",
                                  [](Listener& checked, std::span<QuorelTopicFeed* const> feeds) {
                                    return checked.subscriptions().SubscribeFeeds(feeds, 0);
                                  });
}

int32_t streams_consumer_assign_more_partitions(streams_consumer_t consumer,
                                                const streams_topic_partition_t* partitions,
                                                uint32_t count) {
  // Shares its checks and refusal text with assign_partitions; the 1 passed below is what makes it
  // the adding form.
  return vorn::fs::WithPartitions(consumer, partitions, count, "Invalid topic partition id\n",
                                  [](Listener& checked, std::span<QuorelTopicFeed* const> feeds) {
                                    return checked.subscriptions().SubscribeFeeds(feeds, 1);
                                  });
}

int32_t streams_consumer_unassign_partitions(streams_consumer_t consumer,
                                             const streams_topic_partition_t* partitions,
                                             uint32_t count) {
  return vorn::fs::WithPartitions(consumer, partitions, count, "Invalid topic partition id\n",
                                  [](Listener& checked, std::span<QuorelTopicFeed* const> feeds) {
                                    // Has no outcome to pass on, so the call returns 0 whenever
                                    // the arguments pass their checks.
                                    checked.subscriptions().UnsubscribeFeeds(feeds);
                                    return 0;
                                  });
}

int32_t streams_consumer_subscribe_topics(streams_consumer_t consumer, const char** topics,
                                          int32_t count, streams_rebalance_cb assigned_cb,
                                          streams_rebalance_cb revoked_cb, void* cb_ctx) {
  if (consumer == nullptr) return Refuse("consumer handle is NULL\n");
  // A null array with a count of 0 is accepted and leads to a subscription with an empty list of
  // names.
  if (topics == nullptr && count != 0) return Refuse("topic array is NULL\n");
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  // Borrows the caller's strings for the length of this call; only the views are stored in the
  // vector.
  const std::vector<std::string_view> names = vorn::fs::Names(topics, count);
  // The callback object is shared, so it can outlive this call. The caller must keep `cb_ctx`
  // valid for as long as the events can arrive.
  return checked->subscriptions().SubscribeTopics(
      names, std::make_shared<RebalanceCallbackC>(assigned_cb, revoked_cb, cb_ctx));
}

int32_t streams_consumer_subscribe_regex(streams_consumer_t consumer, const char* regex,
                                         const char* blacklist, streams_rebalance_cb assigned_cb,
                                         streams_rebalance_cb revoked_cb, void* cb_ctx) {
  if (consumer == nullptr) return Refuse("consumer handle is NULL\n");
  // The regex is required while the blacklist is optional; a null blacklist is passed on as no
  // value and not as an empty pattern.
  if (regex == nullptr) return Refuse("topic regex is NULL\n");
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  return checked->subscriptions().SubscribeRegex(
      regex, vorn::fs::Optional(blacklist),
      std::make_shared<RebalanceCallbackC>(assigned_cb, revoked_cb, cb_ctx));
}

int32_t streams_consumer_unsubscribe(streams_consumer_t consumer) {
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  // The code of the subscriptions is returned as it is; the handle check is the only refusal made
  // here.
  return checked->subscriptions().Unsubscribe();
}

int32_t streams_consumer_get_assignment(streams_consumer_t consumer,
                                        streams_topic_partition_t** partitions, uint32_t* count) {
  if (consumer == nullptr) return Refuse("consumer handle is NULL\n");
  // Both outs are tested before the consumer's tag and cleared only after it, so a refused call
  // leaves them as they were.
  if (partitions == nullptr || count == nullptr) return Refuse("NULL input variable\n");
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  *partitions = nullptr;
  *count = 0;
  // Owns the feeds until the array exists, so every return before the loop frees them.
  std::vector<std::unique_ptr<QuorelTopicFeed>> feeds;
  if (const int err = checked->partitionMap().GetAssignmentList(&feeds)) return err;
  // An empty assignment is a success with a null array and a count of 0, so there is nothing for
  // the caller to free.
  if (feeds.empty()) return 0;
  auto* array = static_cast<streams_topic_partition_t*>(
      std::malloc(feeds.size() * sizeof(streams_topic_partition_t)));
  if (array == nullptr) return ENOMEM;
  // Ownership moves one handle at a time, after the only step that could still fail. From here the
  // caller must destroy each handle and free the array.
  for (size_t i = 0; i < feeds.size(); ++i) array[i] = vorn::fs::HandleOf(feeds[i].release());
  *partitions = array;
  *count = static_cast<uint32_t>(feeds.size());
  return 0;
}

int32_t streams_consumer_get_subscription(streams_consumer_t consumer, char*** topics,
                                          int32_t* count) {
  if (consumer == nullptr) return Refuse("consumer handle is NULL\n");
  if (topics == nullptr || count == nullptr) return Refuse("NULL input variable\n");
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  *topics = nullptr;
  *count = 0;
  // Both outs are already cleared, so an error below leaves null and 0 behind.
  std::vector<std::string> names;
  if (const int err = checked->subscriptions().GetSubscriptionList(&names)) return err;
  // An empty list passes through here as well: the array stays null and the count becomes 0.
  // Otherwise the caller frees each name and then the array.
  if (!vorn::fs::CopyTexts(names, topics)) return ENOMEM;
  *count = static_cast<int32_t>(names.size());
  return 0;
}

int32_t streams_consumer_pause(streams_consumer_t consumer,
                               const streams_topic_partition_t* partitions, uint32_t count) {
  // Pause and resume refuse a negative id with the text that the commits use, not with that of the
  // assign calls.
  return vorn::fs::WithPartitions(consumer, partitions, count, "Partition id is negative\n",
                                  [](Listener& checked, std::span<QuorelTopicFeed* const> feeds) {
                                    return checked.poller().Pause(feeds);
                                  });
}

int32_t streams_consumer_resume(streams_consumer_t consumer,
                                const streams_topic_partition_t* partitions, uint32_t count) {
  // The mirror of pause, with identical checks; a count of 0 reaches the poller as an empty list.
  return vorn::fs::WithPartitions(consumer, partitions, count, "Partition id is negative\n",
                                  [](Listener& checked, std::span<QuorelTopicFeed* const> feeds) {
                                    return checked.poller().Resume(feeds);
                                  });
}

// ---- Commits ----

int32_t streams_consumer_commit_sync(streams_consumer_t consumer,
                                     streams_topic_partition_t* partitions, int64_t* offsets,
                                     int32_t count) {
  int32_t refused = 0;
  std::vector<QuorelTopicFeed*> feeds;
  Listener* checked = vorn::fs::CheckCommit(consumer, partitions, offsets, count, &feeds, &refused);
  if (checked == nullptr) return refused;
  // The number of offsets is taken from `feeds` and not from `count`, so a negative count gives an
  // empty span. The arrays stay the caller's, since no callback object is made for them.
  return checked->commits().CommitFeeds(feeds, {offsets, feeds.size()}, {}, true, nullptr);
}

int32_t streams_consumer_commit_async(streams_consumer_t consumer,
                                      streams_topic_partition_t* partitions, int64_t* offsets,
                                      int32_t count, streams_commit_cb commit_cb, void* cb_ctx) {
  int32_t refused = 0;
  std::vector<QuorelTopicFeed*> feeds;
  Listener* checked = vorn::fs::CheckCommit(consumer, partitions, offsets, count, &feeds, &refused);
  // Tested after the other checks have run, so their line comes first. If both are wrong two lines
  // are written, and the result is EINVAL either way.
  if (commit_cb == nullptr) return Refuse("consumer commit callback is NULL\n");
  if (checked == nullptr) return refused;
  // Once accepted, the partitions and both arrays pass to the callback, which destroys them after
  // its report; the caller must not touch them again. If the commit is refused, no report comes
  // and they remain the caller's. `feeds` only borrows the same handles.
  return checked->commits().CommitFeeds(
      feeds, {offsets, feeds.size()}, {}, false,
      std::make_unique<CommitCallbackC>(commit_cb, cb_ctx, partitions, offsets,
                                        static_cast<int32_t>(feeds.size())));
}

int32_t streams_consumer_commit_all_sync(streams_consumer_t consumer) {
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  // `true` asks for the waiting form, as in commit_sync; the result is the outcome and there is no
  // callback.
  return checked->commits().CommitAll(true, nullptr);
}

int32_t streams_consumer_commit_all_async(streams_consumer_t consumer, streams_commit_cb commit_cb,
                                          void* cb_ctx) {
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  std::unique_ptr<vorn::fs::ListenerCommitCallback> callback;
  // A null function is allowed here, unlike in commit_async: no arrays are handed over, so nothing
  // depends on a report to free them.
  if (commit_cb != nullptr) callback = std::make_unique<CommitCallbackC>(commit_cb, cb_ctx);
  return checked->commits().CommitAll(false, std::move(callback));
}

// ---- Positions ----

int32_t streams_consumer_seek(streams_consumer_t consumer, streams_topic_partition_t partition,
                              int64_t offset) {
  if (consumer == nullptr) return Refuse("consumer handle is NULL\n");
  if (partition == nullptr) return Refuse("topic partition is NULL\n");
  // The offset is tested before the tags of the handles. This also keeps the mark -1 out of this
  // call; the beginning is reached through seek_to_beginning.
  if (offset < 0) return Refuse("offset is negative\n");
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  std::vector<QuorelTopicFeed*> feeds;
  // Needs no null test, as the partition was checked above; what can still fail is its tag or its
  // id.
  if (const int32_t bad =
          vorn::fs::CheckPartitions(&partition, 1, "Partition id is negative\n", &feeds)) {
    return bad;
  }
  // An array of one, to fit the same Seek that the array calls use.
  int64_t offsets[] = {offset};
  return checked->positions().Seek(feeds, offsets);
}

int32_t streams_consumer_seek_to_beginning(streams_consumer_t consumer,
                                           streams_topic_partition_t* partitions, uint32_t count) {
  // -1 is the mark for the beginning in SeekAll, not an offset that a caller may pass to
  // streams_consumer_seek.
  return vorn::fs::SeekAll(consumer, partitions, count, -1);
}

int32_t streams_consumer_seek_to_end(streams_consumer_t consumer,
                                     streams_topic_partition_t* partitions, uint32_t count) {
  // INT64_MAX is the mark for the end. A count of 0 passes the checks and seeks nothing.
  return vorn::fs::SeekAll(consumer, partitions, count, INT64_MAX);
}

int32_t streams_consumer_committed(streams_consumer_t consumer, streams_topic_partition_t partition,
                                   int64_t* offset) {
  int32_t refused = 0;
  QuorelTopicFeed* feed = nullptr;
  Listener* checked =
      vorn::fs::CheckPartitionQuery(consumer, partition, offset, "offset is NULL\n",
                                    "Invalid topic partition Id\n", &feed, &refused);
  if (checked == nullptr) return refused;
  // `offset` was checked as non-null above, so the query may write through it; the optional last
  // out is not asked for.
  return checked->positions().QueryCommitted(*feed, offset, nullptr);
}

int32_t streams_consumer_position(streams_consumer_t consumer, streams_topic_partition_t partition,
                                  int64_t* offset) {
  int32_t refused = 0;
  QuorelTopicFeed* feed = nullptr;
  Listener* checked =
      vorn::fs::CheckPartitionQuery(consumer, partition, offset, "offset is NULL\n",
                                    "Invalid topic partition Id\n", &feed, &refused);
  if (checked == nullptr) return refused;
  // Has the same checks and texts as streams_consumer_committed, but asks for the position and not
  // for the committed offset.
  return checked->positions().QueryPosition(*feed, offset);
}

int32_t streams_consumer_get_offsets_for_times(streams_consumer_t consumer,
                                               streams_topic_partition_t* partitions,
                                               uint32_t count, int32_t timeout_ms,
                                               int64_t* timestamps, int64_t* out_offsets,
                                               int64_t* out_timestamps, int32_t* out_errors) {
  if (consumer == nullptr) return Refuse("consumer handle is NULL\n");
  // Refused even with a count of 0, unlike in the other array calls; only the timestamps may be
  // null then. `out_timestamps` is not tested, so a null one goes on to OffsetsForTimes.
  if (partitions == nullptr) return Refuse("topic partition array is NULL\n");
  if (out_offsets == nullptr) return Refuse("output offsets array is NULL\n");
  if (out_errors == nullptr) return Refuse("output errors array is NULL\n");
  if (timestamps == nullptr && count != 0) return Refuse("input timestamps array is NULL\n");
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  std::vector<QuorelTopicFeed*> feeds;
  if (const int32_t bad =
          vorn::fs::CheckPartitions(partitions, count, "Invalid topic partition Id\n", &feeds)) {
    return bad;
  }
  // Each array is read or written by position and must have room for `count` entries. Errors for
  // single partitions go to `out_errors`, apart from the code returned here.
  return vorn::fs::OffsetsForTimes(*checked, feeds, timeout_ms, timestamps, out_offsets,
                                   out_timestamps, out_errors)
      .code();
}

// ---- Poll, records and messages ----

int32_t streams_consumer_poll(streams_consumer_t consumer, uint64_t timeout_ms,
                              streams_consumer_record_t** records, int32_t* count) {
  if (consumer == nullptr) return Refuse("consumer handle is NULL\n");
  // The outs are tested before the consumer's tag but cleared after it, so they hold null and 0 on
  // every later return that hands out no record.
  if (records == nullptr) return Refuse("Record array is NULL\n");
  if (count == nullptr) return Refuse("records_size is NULL\n");
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  *records = nullptr;
  *count = 0;
  // Taken from the poller and given back by Recycle when nothing arrived, so an empty poll does
  // not use up a set.
  std::unique_ptr<vorn::fs::OneMessageListenerResultSet> set =
      checked->poller().TakeOneMessageSet();
  // The code is kept and not acted on at once, because a record may still be there to hand out
  // beside an error.
  const int err = checked->poller().Poll(*set, timeout_ms);
  ListenerResultSetFeed* const out = set->HandOut();
  if (out == nullptr) {
    // No record means that nothing refers to the set any more, so it can go back. The caller sees
    // a null array, a count of 0 and the code of the poll.
    vorn::fs::OneMessageListenerResultSet::Recycle(std::move(set));
    return err;
  }
  // Must come before the allocation below: if that fails, DestroyRecord already ends the set, and
  // a set still held here would be deleted twice.
  set.release();  // Its record owns it now: destroying the record ends the set.
  // Room for a single handle, since a poll gives at most one record. The caller destroys the
  // record and frees the array, as two separate steps.
  auto* array =
      static_cast<streams_consumer_record_t*>(std::malloc(sizeof(streams_consumer_record_t)));
  if (array == nullptr) {
    // Without room for the array the record cannot be handed out.
    ListenerResultSet::DestroyRecord(out);
    return ENOMEM;
  }
  array[0] = reinterpret_cast<streams_consumer_record_t>(out);
  *records = array;
  *count = 1;
  // Can be nonzero although a record was handed out, so callers must look at `*count` as well and
  // destroy what they got.
  return err;
}

int32_t streams_consumer_record_get_topic_partition(const streams_consumer_record_t record,
                                                    streams_topic_partition_t* partition) {
  int32_t refused = 0;
  // The handle given is the address of the record's own feed and not a copy, unlike those of
  // get_assignment. It must not be destroyed by the caller.
  const ListenerResultSetFeed* checked =
      vorn::fs::CheckRecord(record, partition, "topic partition is NULL\n", &refused);
  if (checked == nullptr) return refused;
  *partition = vorn::fs::HandleOf(&checked->topicFeed());
  return 0;
}

int32_t streams_consumer_record_get_message_count(const streams_consumer_record_t record,
                                                  int32_t* count) {
  int32_t refused = 0;
  // The number is the bound for `index` in the message getters: a count of 1 allows index 0 only.
  const ListenerResultSetFeed* checked =
      vorn::fs::CheckRecord(record, count, "num msg is NULL\n", &refused);
  if (checked == nullptr) return refused;
  *count = static_cast<int32_t>(checked->numMessages());
  return 0;
}

int32_t streams_consumer_record_get_error(const streams_consumer_record_t record, int32_t* err) {
  int32_t refused = 0;
  // The record's own error goes to `*err`; the return value tells only whether the arguments were
  // valid. The two must not be mixed up.
  const ListenerResultSetFeed* checked =
      vorn::fs::CheckRecord(record, err, "error is NULL\n", &refused);
  if (checked == nullptr) return refused;
  *err = checked->error();
  return 0;
}

int32_t streams_consumer_record_destroy(streams_consumer_record_t record) {
  if (record == nullptr) return Refuse("consumer record is NULL\n");
  ListenerResultSetFeed* checked = vorn::fs::RecordOf(record);
  if (checked == nullptr) return Refuse("Invalid streams_consumer_record_t\n");
  // Ends the set that the record owns as well. The array from the poll is a separate allocation
  // and is not freed here.
  ListenerResultSet::DestroyRecord(checked);
  return 0;
}

int32_t streams_msg_get_key(const streams_consumer_record_t record, uint32_t index,
                            const void** key, uint32_t* key_size) {
  int32_t refused = 0;
  // Both outs are required, since the getter fills the size through `key_size` while it returns
  // the key.
  const ListenerResultSetFeed* checked = vorn::fs::CheckMessage(
      record, index, key, "key is NULL\n", key_size, "key size is NULL\n", &refused);
  if (checked == nullptr) return refused;
  *key = checked->GetMsgKey(index, key_size);
  return 0;
}

int32_t streams_msg_get_value(const streams_consumer_record_t record, uint32_t index,
                              const void** value, uint32_t* value_size) {
  int32_t refused = 0;
  // The same checks as for the key, with texts that name the value.
  const ListenerResultSetFeed* checked = vorn::fs::CheckMessage(
      record, index, value, "value is NULL\n", value_size, "value size is NULL\n", &refused);
  if (checked == nullptr) return refused;
  *value = checked->GetMsgValue(index, value_size);
  return 0;
}

int32_t streams_msg_get_offset(const streams_consumer_record_t record, uint32_t index,
                               int64_t* offset) {
  int32_t refused = 0;
  // The two nulls stand for the second out and its text, which tells CheckMessage that there is
  // only one out to test.
  const ListenerResultSetFeed* checked =
      vorn::fs::CheckMessage(record, index, offset, "offset is NULL\n", nullptr, nullptr, &refused);
  if (checked == nullptr) return refused;
  *offset = checked->GetMsgOffset(index);
  return 0;
}

int32_t streams_msg_get_timestamp(const streams_consumer_record_t record, uint32_t index,
                                  int64_t* timestamp, int32_t* type) {
  int32_t refused = 0;
  const ListenerResultSetFeed* checked = vorn::fs::CheckMessage(
      record, index, timestamp, "timestamp is NULL\n", nullptr, nullptr, &refused);
  if (checked == nullptr) return refused;
  // The getter always needs somewhere to write the type, so a local takes it and `type` may be
  // null.
  int32_t kind = 0;
  *timestamp = checked->GetMsgTimestamp(index, &kind);
  if (type != nullptr) *type = kind;
  return 0;
}

int32_t streams_msg_get_producer(const streams_consumer_record_t record, uint32_t index,
                                 const char** producer) {
  int32_t refused = 0;
  const ListenerResultSetFeed* checked = vorn::fs::CheckMessage(
      record, index, producer, "value is NULL\n", nullptr, nullptr, &refused);
  if (checked == nullptr) return refused;
  *producer = nullptr;
  return 0;
}

// ---- Listing ----

int32_t streams_consumer_get_num_partitions(streams_consumer_t consumer, const char* full_name,
                                            int32_t* num_partitions) {
  // The consumer is tested last among the null checks, the other way round from most calls here.
  // `*num_partitions` is set to 0 before the tag is checked, so it reads 0 after a wrong handle
  // too.
  if (full_name == nullptr) return Refuse("topic name is NULL\n");
  if (num_partitions == nullptr) return Refuse("num_partitions is NULL\n");
  if (consumer == nullptr) return Refuse("consumer handle is NULL\n");
  *num_partitions = 0;
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  const int count = checked->positions().FeedCount(full_name);
  // FeedCount gives a count or a negated error in one number: 4 means four partitions, -2 means
  // error 2, which is returned as 2 while `*num_partitions` stays 0.
  if (count < 0) {
    VORN_ERROR(StreamsListener, "fetching topic %s metadata failed (err %d)", full_name, -count);
    return -count;
  }
  *num_partitions = count;
  return 0;
}

int32_t streams_consumer_list_topics(streams_consumer_t consumer, const char* stream,
                                     char*** topics, int32_t** num_partitions,
                                     int32_t* num_topics) {
  // All three outs are required. `*num_topics` is cleared before the consumer's tag is checked,
  // the two arrays only after it, so on a wrong handle only the count may be relied on.
  if (topics == nullptr) return Refuse("topic_names is NULL\n");
  if (num_partitions == nullptr) return Refuse("num_partitions is NULL\n");
  if (num_topics == nullptr) return Refuse("num_topics is NULL\n");
  if (consumer == nullptr) return Refuse("consumer handle is NULL\n");
  *num_topics = 0;
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  *topics = nullptr;
  *num_partitions = nullptr;
  // Two parallel lists: `counts[i]` is the number of partitions of `names[i]`, and the arrays
  // handed out keep that order.
  std::vector<std::string> names;
  std::vector<int32_t> counts;
  const int err =
      checked->topicListing().GetTopicsFromStream(vorn::fs::Optional(stream), &names, &counts);
  if (err != 0) return err;
  // Returned early because CopyArray gives null for an empty list, which the test below would take
  // for a lack of memory.
  if (names.empty()) return 0;
  int32_t* partitions = vorn::fs::CopyArray<int32_t>(counts);
  // The counts are copied first and the names last. CopyTexts leaves nothing allocated when it
  // fails, so freeing `partitions` is enough, and free accepts null if that copy was the one that
  // failed.
  if (partitions == nullptr || !vorn::fs::CopyTexts(names, topics)) {
    std::free(partitions);
    return ENOMEM;
  }
  *num_partitions = partitions;
  *num_topics = static_cast<int32_t>(names.size());
  return 0;
}

int32_t streams_consumer_list_groups(streams_consumer_t consumer, const char* stream,
                                     const char* group_id, int32_t timeout_ms, uint32_t* num_groups,
                                     uint32_t* num_entries, streams_assign_info_t* list) {
  int32_t refused = 0;
  Listener* checked = vorn::fs::CheckConsumer(consumer, &refused);
  if (checked == nullptr) return refused;
  // The outs are tested after the consumer here, and with one text for all three.
  if (num_groups == nullptr || num_entries == nullptr || list == nullptr) {
    return Refuse("NULL input variable\n");
  }
  *num_groups = 0;
  *num_entries = 0;
  *list = nullptr;
  std::vector<std::unique_ptr<AssignInfo>> infos;
  uint32_t groups = 0;
  // The code is kept until the end: whatever entries were found are still put into a list.
  const int err = checked->groupJoin().GetConsumerGroupListFromStream(
      vorn::fs::Optional(stream), vorn::fs::Optional(group_id), timeout_ms, &groups, &infos);
  // Made even when there are no entries or the listing failed. After passing the argument checks
  // the caller therefore always gets a list, and must end it with streams_assign_info_destroy_all.
  auto made = std::make_unique<streams_assign_info_s>();
  for (std::unique_ptr<AssignInfo>& info : infos) {
    streams_assign_info_s::Entry entry{.info = std::move(info)};
    // Taken after the info has moved into the entry. The pointers stay good through the later
    // moves, since those move only the pointer to the info and not its strings.
    for (const std::string& id : entry.info->consumers) entry.consumerIds.push_back(id.c_str());
    made->entries.push_back(std::move(entry));
  }
  *num_groups = groups;
  *num_entries = static_cast<uint32_t>(made->entries.size());
  *list = made.release();
  // A nonzero code does not mean that `*list` is null.
  return err;
}

// ---- Assignment information ----

int32_t streams_assign_info_get_stream(const streams_assign_info_t list, int32_t index,
                                       const char** stream, uint32_t* length) {
  // The lambda names its return type because deduction would drop the reference and return a copy,
  // whose text would be gone before the caller read it.
  return vorn::fs::GetEntryText(
      list, index, stream, length, "stream is NULL\n",
      [](const AssignInfo& info) -> const std::string& { return info.stream; });
}

int32_t streams_assign_info_get_topic(const streams_assign_info_t list, int32_t index,
                                      const char** topic, uint32_t* length) {
  // The text belongs to the entry and must not be freed by the caller.
  return vorn::fs::GetEntryText(
      list, index, topic, length, "topic is NULL\n",
      [](const AssignInfo& info) -> const std::string& { return info.topic; });
}

int32_t streams_assign_info_get_groupid(const streams_assign_info_t list, int32_t index,
                                        const char** group, uint32_t* length) {
  // Same rules as the stream and the topic: borrowed text, and a length that leaves out the
  // closing zero.
  return vorn::fs::GetEntryText(
      list, index, group, length, "group is NULL\n",
      [](const AssignInfo& info) -> const std::string& { return info.groupId; });
}

int32_t streams_assign_info_get_error(const streams_assign_info_t list, int32_t index,
                                      int32_t* err) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (err == nullptr) return Refuse("error is NULL\n");
  // EntryAt has already written its line when it returns null, so only the code is left to return.
  const streams_assign_info_s::Entry* entry = vorn::fs::EntryAt(list, index);
  if (entry == nullptr) return EINVAL;
  *err = entry->info->error;
  return 0;
}

int32_t streams_assign_info_get_num_consumers(const streams_assign_info_t list, int32_t index,
                                              int32_t* num_consumers) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (num_consumers == nullptr) return Refuse("num_consumers is NULL\n");
  // Reads the consumers of the info itself; `consumerIds` was built from the same list and so has
  // the same length.
  const streams_assign_info_s::Entry* entry = vorn::fs::EntryAt(list, index);
  if (entry == nullptr) return EINVAL;
  *num_consumers = static_cast<int32_t>(entry->info->consumers.size());
  return 0;
}

int32_t streams_assign_info_list_consumers(const streams_assign_info_t list, int32_t index,
                                           const char*** consumers, int32_t* num_consumers) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (consumers == nullptr) return Refuse("consumers is NULL\n");
  if (num_consumers == nullptr) return Refuse("num_consumers is NULL\n");
  // The array handed out is the entry's own and must not be freed. It ends with the entry; an
  // entry without consumers gives null and 0.
  streams_assign_info_s::Entry* entry = vorn::fs::EntryAt(list, index);
  if (entry == nullptr) return EINVAL;
  *consumers = entry->consumerIds.empty() ? nullptr : entry->consumerIds.data();
  *num_consumers = static_cast<int32_t>(entry->consumerIds.size());
  return 0;
}

int32_t streams_assign_info_get_assignment(const streams_assign_info_t list, int32_t index,
                                           int32_t consumer, int32_t** partitions, int32_t* count) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (partitions == nullptr) return Refuse("assignments is NULL\n");
  if (count == nullptr) return Refuse("count is NULL\n");
  const streams_assign_info_s::Entry* entry = vorn::fs::EntryAt(list, index);
  if (entry == nullptr) return EINVAL;
  const std::vector<std::vector<int32_t>>& assignments = entry->info->assignments;
  // The same guard as in EntryAt: negative first, then against the size. With two assignments the
  // valid values are 0 and 1.
  if (consumer < 0 || static_cast<size_t>(consumer) >= assignments.size()) {
    return Refuse("consumer index is Invalid\n");
  }
  const std::vector<int32_t>& ids = assignments[static_cast<size_t>(consumer)];
  *partitions = nullptr;
  *count = 0;
  // A consumer without partitions is a success with null and 0, and has to be told apart before
  // CopyArray, which gives null for it too.
  if (ids.empty()) return 0;
  // A copy that the caller frees, unlike the array from streams_assign_info_list_consumers, which
  // stays the entry's.
  int32_t* copy = vorn::fs::CopyArray<int32_t>(ids);
  if (copy == nullptr) return ENOMEM;
  *partitions = copy;
  *count = static_cast<int32_t>(ids.size());
  return 0;
}

int32_t streams_assign_info_destroy(streams_assign_info_t list, int32_t index) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  // Empties one slot and leaves the list and its size alone, so other indexes remain valid. Texts
  // and consumer ids taken from this entry are gone afterwards, and a second destroy of the same
  // index is refused.
  streams_assign_info_s::Entry* entry = vorn::fs::EntryAt(list, index);
  if (entry == nullptr) return EINVAL;
  *entry = {};
  return 0;
}

int32_t streams_assign_info_destroy_all(streams_assign_info_t list) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  // Ends the entries still present along with the list, so they need not be destroyed one by one.
  // The list itself is freed only here, even when each entry has already been destroyed.
  delete list;
  return 0;
}

}  // extern "C"

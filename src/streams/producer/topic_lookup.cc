// How a producer learns a topic: from its metadata row, creating the topic first where asked and
// the stream allows it.

#include <cerrno>
#include <cstdio>

#include "base/error_text.h"
#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_creation.h"
#include "streams/core/topic_full_name.h"
#include "streams/core/topic_meta_rows.h"
#include "streams/producer/quorel_producer.h"

namespace vorn::fs {
namespace {

// Each family of a tag, as the entry that holds it is made or read.
enum class TagOf { kMeta, kEntry, kLookup };

// The three cases differ in wording alone, so that a trace shows which copy of the tag it came
// from: the row, the entry kept in the table, or the one handed to a caller.
void TraceFamilies(TagOf of, const QuorelTopicMetaEntryTag& tag) {
  for (const ColumnFamily& family : tag.srccolumnfamilymap()) {
    const bool path = family.has_jsonpath();
    switch (of) {
      case TagOf::kMeta:
        if (path) {
          VORN_DEBUG(StreamsClient, "meta entry family(%s) has jsonpath(%s)", family.name(),
                     family.jsonpath());
        } else {
          VORN_DEBUG(StreamsClient, "meta entry family(%s) has no jsonpath", family.name());
        }
        break;
      case TagOf::kEntry:
        if (path) {
          VORN_DEBUG(StreamsClient, "producer entry family(%s) has jsonpath(%s)", family.name(),
                     family.jsonpath());
        } else {
          VORN_DEBUG(StreamsClient, "producer entry family(%s) has no jsonpath", family.name());
        }
        break;
      case TagOf::kLookup:
        if (path) {
          VORN_DEBUG(StreamsClient, "family(%s) has jsonpath (%s)", family.name(),
                     family.jsonpath());
        } else {
          VORN_DEBUG(StreamsClient, "family(%s) has no jsonpath", family.name());
        }
        break;
    }
  }
}

// Dashes go before bytes 4, 6, 8 and 10, so 16 bytes become 36 characters grouped 8-4-4-4-12.
// Other lengths are not refused: an empty string gives an empty text.
std::string UuidText(const std::string& bytes) {
  std::string text;
  char hex[3];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    // The cast keeps a byte above 0x7f from being sign-extended where char is signed: 0x80 would
    // print as ffffff80 and be cut to "ff" by the three-byte buffer.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    text += hex;
  }
  return text;
}

}  // namespace

// Builds a complete entry from the row while no other thread can see it, then offers it to the
// topic table, which settles races between threads fetching the same topic. On success `out` holds
// the table's entry, which may be another thread's.
Status QuorelProducer::FetchTopicMetadataAndPossiblyCreateTopic(const TopicFetch& fetch,
                                                                TopicEntryRef* out,
                                                                uint32_t* uniq) {
  // Cleared first, so that a failing return leaves null and not the caller's earlier entry.
  out->reset();
  if (fetch.name.empty()) return Status(EINVAL);
  const Result<TopicFullName> split = CheckFullPathIsValid(fetch.name);
  if (!split.ok()) {
    VORN_ERROR(StreamsClient, "failed parsing stream/topic(%s) error(%d)", fetch.name, EINVAL);
    return Status(EINVAL);
  }
  const std::string_view stream = split->stream(fetch.name);
  const std::string_view topic = split->topic(fetch.name);
  // Set by the callback, to tell a stream that could not be opened from a failure inside the
  // callback, which has traced its own message.
  bool opened = false;
  const Status result = WithStream(stream, true, [&](QuorelStreamInfo& info) -> Status {
    opened = true;
    auto made = std::make_shared<ProducerTopicEntry>(std::string(fetch.name), info.fid());
    QuorelTopicMetaEntry meta;
    if (fetch.create) {
      const Status created = MatchOrCreateTopicInternal(*this,
                                                        {.stream = stream,
                                                         .topic = topic,
                                                         .partitions = 0,
                                                         .timestamp_type = NoTimestampType,
                                                         .implicit = true,
                                                         .families = fetch.families,
                                                         .upstream = fetch.upstream,
                                                         .use_existing = fetch.use_existing,
                                                         .cdc = fetch.cdc},
                                                        &meta);
      // An existing topic is no failure for a plain create: the code goes on with `meta` as the
      // call left it. With an upstream given, EEXIST goes back to the caller.
      if (created == Status(EEXIST)) {
        VORN_DEBUG(StreamsClient, "Adding a topic (%s) that already exists", fetch.name);
        if (fetch.upstream != nullptr) {
          VORN_ERROR(StreamsClient,
                     "Adding a topic (%s) that already exists, and failed to reuse it. "
                     "useExistingTopic flag (%s)",
                     fetch.name, fetch.use_existing ? "true" : "false");
          return created;
        }
      } else if (created == Status(EPERM)) {
        VORN_ERROR(StreamsClient,
                   "Cannot send to a topic (%s) that doesn't exist. Can't create topic, "
                   "autoCreateTopics disabled.",
                   fetch.name);
        VORN_ERROR(StreamsClient, "FetchTopicMetadatAndPossiblyCreateTopic: create topic failed %d",
                   created.code());
        return created;
      } else if (!created.ok()) {
        VORN_ERROR(StreamsClient, "Unexpected error while creating topic %s, err %s (%lld)",
                   fetch.name, ErrorText(created), static_cast<long long>(created.code()));
        VORN_ERROR(StreamsClient, "FetchTopicMetadatAndPossiblyCreateTopic: create topic failed %d",
                   created.code());
        return created;
      }
    } else {
      TopicMetaRows rows(*this, info);
      const Status read = rows.LookupTopicMetaEntry(QuorelKeyFormat::EncodeTopicMetaKey(topic),
                                                    topic, false, &meta);
      if (!read.ok()) {
        VORN_ERROR(StreamsClient,
                   "FetchTopicMetadatAndPossiblyCreateTopic: fetch topic (%s) failed %d",
                   fetch.name, read.code());
        return read;
      }
      // The row of a deleted topic can still be read, so a successful lookup doesn't prove that
      // the topic exists.
      if (meta.isdeleted()) {
        VORN_ERROR(StreamsClient, "fetch topic %s failed, it is deleted", fetch.name);
        return Status(ENOENT);
      }
    }
    if (meta.has_tag()) TraceFamilies(TagOf::kMeta, meta.tag());
    // Taken from the row just read, before the table decides whose entry stays. Callers that don't
    // need it pass null.
    if (uniq != nullptr) *uniq = static_cast<uint32_t>(meta.topicuniq());
    const ProducerTopicEntry::BufferFactory make = BufferFactoryFor(info);
    // Fills the entry before it is published, so a thread that finds it in the table finds its
    // partitions as well. A new entry has no buffers to let go of, so the returned list is empty.
    SendBuffers none = made->UpdateTopicMetaEntry(meta, make);

    bool inserted = false;
    TopicEntryRef entry = topics_.InsertOrGet(made, &inserted);
    if (inserted) {
      VORN_INFO(StreamsClient, "Creating sendbuffers for topic %s, topic entry %p", fetch.name,
                static_cast<const void*>(entry.get()));
    } else {
      VORN_DEBUG(StreamsClient, "Send: some other thread created the same topic");
      // Metadata is carried over only between entries of the same stream fid. `make` builds
      // buffers for the stream opened here, which would not suit an entry that belongs to another
      // one.
      if (entry->streamFid() == made->streamFid()) {
        // The list ends with this block, after the entry's lock has been released, so buffers it
        // owns alone flush without that lock.
        SendBuffers older = entry->CopyTopicEntryIfNewer(*made, make);
      }
      // The losing entry has buffers of its own by now; closing detaches them before they are
      // dropped.
      SendBuffers unused = made->Close();
    }
    QuorelTopicMetaEntryTag tag;
    if (entry->CopyTag(&tag)) TraceFamilies(TagOf::kEntry, tag);
    *out = std::move(entry);
    return Status::Ok();
  });
  // Failures after the opening have already been traced in the callback, so just this case is
  // reported here.
  if (!opened) {
    VORN_ERROR(StreamsClient,
               "FetchTopicMetadatAndPossiblyCreateTopic: error opening stream %s (%d)", stream,
               result.code());
  }
  return result;
}

// Works on a copy with `create` forced on, whatever the caller set. The local reference is dropped
// on return, while the topic table keeps its entry for later senders.
Status QuorelProducer::MatchAndPossiblyCreateTopic(const TopicFetch& fetch, uint32_t* uniq) {
  TopicFetch creating = fetch;
  creating.create = true;
  TopicEntryRef entry;
  return FetchTopicMetadataAndPossiblyCreateTopic(creating, &entry, uniq);
}

// Answers from the cached entry where there is one, and otherwise fetches the topic, which also
// puts it into the table. Count and uniq are zeroed first and set after the last failing check, so
// every error leaves them at 0.
Status QuorelProducer::GetNumPartitionsTopicUniqAndTag(std::string_view name, int* count,
                                                       uint32_t* uniq, QuorelTopicMetaEntryTag* tag,
                                                       bool create, bool refetch) {
  *count = 0;
  *uniq = 0;
  if (name.empty()) {
    VORN_ERROR(StreamsClient, "Cannot get number of partitions for empty topic name");
    return Status(EINVAL);
  }
  std::string_view normalized;
  GetNormalizedStreamName(name, &normalized);
  TopicEntryRef entry;
  if (refetch) {
    // The old entry leaves the table before the fetch, so the fetch can't meet it there and get it
    // back. Closing it also stops a refresh that still holds it from making new buffers.
    if (TopicEntryRef stale = topics_.Remove(normalized)) {
      // Dropped at the end of this block, so buffers without another owner are flushed before the
      // metadata is read again.
      SendBuffers released = stale->Close();
      VORN_DEBUG(StreamsClient, "remove stale topic entry for %s", normalized);
    }
  } else {
    // A hit skips the row read, so the answer is as old as the entry's last update.
    entry = topics_.Find(normalized);
  }
  if (entry == nullptr) {
    if (const Status fetched = FetchTopicMetadataAndPossiblyCreateTopic(
            {.name = normalized, .create = create}, &entry);
        !fetched.ok()) {
      VORN_ERROR(StreamsClient, "Cannot get number of partitions, err %d", fetched.code());
      return fetched;
    }
    if (entry == nullptr) {
      VORN_DEBUG(StreamsClient, "topicEntry is NULL for topic %s", normalized);
      return Status::Ok();
    }
  }
  // Uniq and count come from one snapshot; two separate reads could pair the uniq of a topic with
  // the partition count of its successor.
  const ProducerTopicEntry::Snapshot meta = entry->snapshot();
  // A cached entry can have been marked deleted by a refresh, so this is checked for hits as well
  // as for fresh fetches.
  if (meta.isDeleted) return Status(ENOENT);
  *uniq = static_cast<uint32_t>(meta.topicUniq);
  *count = meta.numPartitions;
  // The tag is optional for the caller and for the topic: without one, `tag` is left as it was and
  // the call still succeeds. It is read under a lock of its own, after the snapshot.
  if (tag != nullptr && entry->CopyTag(tag)) {
    TraceFamilies(TagOf::kLookup, *tag);
    VORN_DEBUG(StreamsClient, "no topic create, read upstream uuid %s numFeeds %d",
               UuidText(tag->upstreamdesc().tableuuid()), *count);
  }
  return Status::Ok();
}

}  // namespace vorn::fs

/*
 * Answers two questions for a list of partition feeds: which offset comes after the last message,
 * and which message is the first at or after a given time. Both run in passes with growing pauses
 * until nothing is left to retry or the timeout is reached. EndOffsetsSync groups the feeds by
 * stream and topic and reads the metadata of a stream's topics in one call. OffsetsForTimes takes
 * each feed by itself, reads its topic's metadata and then scans its message rows. Results go
 * straight into the caller's arrays at the feed's index, so some may be filled even when the call
 * fails.
 */
#include "streams/core/partition_offsets.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/arena.h"
#include "base/clock.h"
#include "base/trace.h"
#include "dispatch/sleep.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/message_row.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_meta_rows.h"
#include "table/core/table.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

constexpr int64_t kLongestPauseMs = 120000;
constexpr int kETime = ETIME;

// The pause before the next pass: twice the last plus one, within the cap and the time left.
int64_t NextPause(int64_t previous, int64_t remaining) {
  // From 0 the pauses run 1, 3, 7, 15 and so on; the added one is what gets them off zero. After
  // 65535 the next would be 131071 and is cut to 120000, and with 5 ms left a pause of 7 becomes
  // 5.
  return std::min({2 * previous + 1, kLongestPauseMs, remaining});
}

void Pause(int64_t ms) { Sleep(std::chrono::milliseconds(ms)); }

// ---- End offsets ----

struct Wanted {
  QuorelTopicFeed* feed;
  // Position in the caller's feeds, and so the slot in `offsets` to fill.
  size_t index;
};

// A stream's topics, each with the partitions asked for, in the order first asked.
struct StreamWork {
  // Topics still to be answered, which shrink from pass to pass. `wanted` keeps its entries for
  // answered topics as well.
  std::vector<std::string> topics;
  std::map<std::string, std::vector<Wanted>> wanted;
};

// Fills what the topic's entry answers; false when a partition is left for the next pass.
bool FillTopic(const std::string& stream, const std::string& topic,
               const QuorelTopicMetaEntry& entry, const TopicMetaRead& read,
               std::vector<Wanted>& wanted, int64_t* offsets) {
  // Stops at the first partition it cannot answer. Those before it are already written, and are
  // written again when the next pass repeats the whole topic.
  for (const Wanted& one : wanted) {
    const int32_t partition = one.feed->partition();
    // The entry has one feed id per partition, so with four of them the valid numbers are 0 to 3.
    // A partition outside the range is asked for again until the timeout.
    if (partition < 0 || partition >= entry.feedids_size()) {
      VORN_ERROR(StreamsClient,
                 "EndOffsetsSync for stream %s hit error. Topic %s : partition %d doesn't exist.",
                 stream, topic, partition);
      return false;
    }
    // The entry's last sequence number is not used for a partition that the read lists as
    // unanswered.
    if (std::ranges::find(read.unanswered, static_cast<uint32_t>(partition)) !=
        read.unanswered.end()) {
      return false;
    }
    // The end is one past the last sequence number: 41 gives 42.
    offsets[one.index] = entry.lastseqs(partition) + 1;
  }
  return true;
}

// A failure to open ends EndOffsetsSync at once, whereas a failed lookup is retried.
Result<StreamRef> OpenForEndOffsets(QuorelClient& client, const std::string& name) {
  Result<StreamRef> opened = client.OpenStream(name, true);
  if (!opened.ok()) {
    VORN_ERROR(StreamsClient, "EndOffsetsSync: error opening stream %s (%d)", name, opened.code());
  }
  return opened;
}

// One pass over a stream's topics: those answered leave `work`. The lookup's own failure, if any;
// `stale` tells whether the lookup or a row of it found the stream's table gone.
Status EndOffsetsPass(TopicMetaRows& rows, const std::string& stream, StreamWork& work,
                      int64_t* offsets, bool* stale) {
  // `keys`, `entries` and `reads` run parallel to work.topics: index t means the same topic in
  // each.
  std::vector<std::string> keys;
  for (const std::string& topic : work.topics) {
    keys.push_back(QuorelKeyFormat::EncodeTopicMetaKey(topic));
  }
  std::vector<QuorelTopicMetaEntry> entries(keys.size());
  std::vector<TopicMetaRead> reads(keys.size());
  const Status call = rows.GetTopicMetaEntries(keys, work.topics, true, entries, reads);
  *stale = call == ESTALE || std::ranges::any_of(reads, [](const TopicMetaRead& read) {
             return Status(read.status) == ESTALE;
           });
  // `stale` is set before this return because the caller acts on it after a failed call too.
  // `work` is untouched, so the next pass asks for the same topics.
  if (!call.ok()) {
    VORN_ERROR(StreamsClient, "EndOffsetsSync for stream %s hit error %d", stream, call.code());
    return call;
  }
  std::vector<std::string> left;
  for (size_t t = 0; t < work.topics.size(); ++t) {
    const std::string& topic = work.topics[t];
    // A deleted topic is answered as a missing one.
    const int status = reads[t].status == 0 && entries[t].isdeleted() ? ENOENT : reads[t].status;
    if (status != 0) {
      VORN_ERROR(StreamsClient, "EndOffsetsSync for stream %s topic %s hit error %d", stream, topic,
                 status);
      left.push_back(topic);
    } else if (!FillTopic(stream, topic, entries[t], reads[t], work.wanted[topic], offsets)) {
      left.push_back(topic);
    }
  }
  // Success means that the lookup worked, not that each topic was answered; the caller learns that
  // from work.topics.
  work.topics = std::move(left);
  return Status::Ok();
}

// ---- Offsets for times ----

struct FeedOffset {
  // One feed's request. The pointers are slots in the caller's arrays, and `found` is null when
  // the caller wants no times.
  QuorelTopicFeed* feed;
  int64_t timestamp;
  int64_t* offset;
  int64_t* found;
  int* status;
};

// kDone settles a request, whether its status is success or an error. kAgain keeps it for another
// pass, which overwrites the status.
enum class Verdict { kDone, kAgain };

// The first message of the partition at or after the request's time, by a scan of one row a fetch.
Verdict ScanForTime(QuorelClient& client, QuorelStreamInfo& stream, const FeedOffset& request,
                    int32_t uniq) {
  const std::string topic(request.feed->topic());
  const int32_t partition = request.feed->partition();
  // A stored topic may list more partitions than keys can name; those have no rows to scan.
  Result<std::string> start = QuorelKeyFormat::EncodeMsgKey(topic, partition, uniq, 0, false);
  Result<std::string> stop = QuorelKeyFormat::EncodeMsgKey(topic, partition, uniq);
  if (!start.ok() || !stop.ok()) {
    VORN_ERROR(StreamsClient, "offsetsfortimes: partition %d of topic %s cannot be keyed",
               partition, topic);
    *request.status = EINVAL;
    return Verdict::kDone;
  }
  ScanOptions options;
  options.start_key = *std::move(start);
  options.stop_key = *std::move(stop);
  // A row's time is that of its latest message, or of all its messages under log-append, so rows
  // older than the request need not be fetched.
  options.constraint.set_minstamp(request.timestamp);
  options.max_rows = 1;
  const auto scanner = std::make_shared<Scanner>();
  if (const Status started = scanner->Init(stream.table(), std::move(options)); !started.ok()) {
    VORN_ERROR(StreamsClient, "offsetsfortimes: scanner init returned error %d for topic %s",
               started.code(), topic);
    *request.status = started.code();
    return Verdict::kDone;
  }
  // Each exit after a successful Init goes through here, so that the scanner is closed. The
  // verdict is kDone even for an error, which means that a failed scan is not repeated.
  const auto finish = [&](int status) {
    scanner->Close();
    *request.status = status;
    return Verdict::kDone;
  };
  for (;;) {
    ScannedRow row;
    int returned = 0;
    if (const int scanned = scanner->Next(1, &row, &returned, nullptr); scanned != 0) {
      VORN_ERROR(StreamsClient, "offsetsfortimes: scanner returned error %d for topic %s", scanned,
                 topic);
      return finish(Status(scanned).code());
    }
    // No row and no error mark the end of the range.
    if (returned == 0) break;
    // The arena lasts for one row, and the views in `decoded` go with it; just the time and the
    // offset, plain numbers, are taken out.
    Arena arena;
    MessageRow decoded;
    if (const Status ok = DecodeScannedRow(stream.inode(), arena, row, &decoded); !ok.ok()) {
      return finish(ok.code());
    }
    // An older row shows that the server did not apply the time constraint, so the scan is given
    // up with ENOSYS.
    if (decoded.update_time < request.timestamp) {
      VORN_ERROR(StreamsClient,
                 "offsetsfortimes: row timestamp %ld input timestamp %ld Server should be upgraded",
                 decoded.update_time, request.timestamp);
      return finish(ENOSYS);
    }
    for (size_t i = 0; i < decoded.messages.size(); ++i) {
      const int64_t time = decoded.messages[i].timestamp;
      // For a request of 970, a row timed 1000 with deltas 50, 30 and 0 holds 950, 970 and 1000.
      // Message 1 matches, and with first offset 500 the answer is 501. The largest int64 is
      // passed over because in `found` it means that no message was late enough.
      if (time < request.timestamp || time == std::numeric_limits<int64_t>::max()) continue;
      if (request.found != nullptr) *request.found = time;
      *request.offset = decoded.OffsetOf(i);
      return finish(0);
    }
    VORN_DEBUG(StreamsClient, "offsetsfortimes: row timestamp %ld input timestamp %ld",
               decoded.update_time, request.timestamp);
  }
  VORN_DEBUG(StreamsClient, "offsetsfortimes: scanner returned zero rows for topic %s", topic);
  // No message is late enough, so the answer is the end of the partition: a last sequence number
  // of 41 gives offset 42 and the largest int64 as the time. Without a last number the offset is
  // -1 and the time is the invalid one. Both count as success.
  const std::optional<int64_t> last = client.FindLastSeqNum(*request.feed);
  VORN_DEBUG(StreamsClient, "offsetsfortimes: FindLastSeqNum topic %s lastSeq %lld err %d", topic,
             static_cast<long long>(last.value_or(-1)), last ? 0 : ENOENT);
  *request.offset = last ? *last + 1 : -1;
  if (request.found != nullptr) {
    *request.found =
        last ? std::numeric_limits<int64_t>::max() : quorelInternalDefaults().invalidtimestamp();
  }
  return finish(0);
}

// One request of a pass, on its stream.
Verdict AnswerForTime(QuorelClient& client, QuorelStreamInfo& stream, const FeedOffset& request,
                      TopicRowMemo& memo) {
  const std::string topic(request.feed->topic());
  const std::string key = QuorelKeyFormat::EncodeTopicMetaKey(topic);
  TopicMetaRows rows(client, stream, &memo);
  QuorelTopicMetaEntry entry;
  Status found = rows.LookupTopicMetaEntry(key, topic, false, &entry);
  // A deleted topic is handled as a missing one, and a missing topic is asked for again in later
  // passes. Other lookup errors settle the request at once.
  if (found.ok() && entry.isdeleted()) found = Status(ENOENT);
  if (found == ENOENT) {
    VORN_ERROR(StreamsClient, "offsetsfortimes: missing entry for topic %s in stream %s", topic,
               stream.name());
    *request.status = ENOENT;
    return Verdict::kAgain;
  }
  if (!found.ok()) {
    VORN_ERROR(StreamsClient, "offsetsfortimes: lookup topic %s in stream %s failed with error %d",
               topic, stream.name(), found.code());
    *request.status = found.code();
    return Verdict::kDone;
  }
  const int32_t partition = request.feed->partition();
  if (partition < 0 || partition >= entry.feedids_size()) {
    VORN_ERROR(StreamsClient,
               "OffsetsForTimes for stream %s hit error. Topic %s : partition %d doesn't exist.",
               stream.name(), topic, partition);
    *request.status = ENOENT;
    return Verdict::kAgain;
  }
  // The topic's uniq is needed to build the keys that bound the scan.
  return ScanForTime(client, stream, request, entry.topicuniq());
}

// Answers what it can; the requests left stay in `requests`.
void OffsetsForTimesPass(QuorelClient& client, std::vector<FeedOffset>& requests,
                         TopicRowMemo& memo) {
  VORN_DEBUG(StreamsClient, " -- Enter ListenerImpl OffsetsForTimes -- ");
  std::vector<FeedOffset> left;
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    const FeedOffset& request = *it;
    const std::string_view stream_name = request.feed->normalized_stream();
    Result<StreamRef> opened = client.OpenStream(stream_name, true);
    // Unlike in EndOffsetsSync, a stream that does not open is tried again in the next pass, and
    // the other requests go on.
    if (!opened.ok()) {
      VORN_ERROR(StreamsClient, "open stream on %s failed with error %d", stream_name,
                 opened.code());
      *request.status = opened.code();
      left.push_back(request);
      continue;
    }
    StreamRef stream = *std::move(opened);
    // Each path through AnswerForTime sets the request's status, which CloseStream below relies
    // on.
    if (AnswerForTime(client, *stream, request, memo) == Verdict::kAgain) {
      left.push_back(request);
    }
    // Each stream is closed with the outcome of the request made on it.
    client.CloseStream(std::move(stream), *request.status);
  }
  // The requests were walked from the back, so reversing restores the order in which the caller
  // gave them.
  std::reverse(left.begin(), left.end());
  requests = std::move(left);
}

}  // namespace

Status EndOffsetsSync(QuorelClient& client, std::span<QuorelTopicFeed* const> feeds,
                      int64_t* offsets, int timeout_ms) {
  ScopedIdentity as(client.identity());
  // Taken once, so that the streams share one timeout instead of getting one each.
  const int64_t start = Clock::NowMs();
  std::vector<std::string> order;
  std::map<std::string, StreamWork> streams;
  for (size_t i = 0; i < feeds.size(); ++i) {
    const std::string stream(feeds[i]->normalized_stream());
    const std::string topic(feeds[i]->topic());
    auto [work, added] = streams.try_emplace(stream);
    // The map sorts by name, so the order in which streams were first asked for is kept apart.
    if (added) order.push_back(stream);
    std::vector<Wanted>& wanted = work->second.wanted[topic];
    // A topic is listed on its first feed, so it is looked up once a pass however many of its
    // partitions are wanted. A feed given twice gets two slots.
    if (wanted.empty()) work->second.topics.push_back(topic);
    wanted.push_back({feeds[i], i});
  }
  for (const std::string& name : order) {
    VORN_ASSIGN(StreamRef stream, OpenForEndOffsets(client, name));
    StreamWork& work = streams[name];
    int64_t pause = 0;
    Status last;
    for (bool first = true; !work.topics.empty(); first = false) {
      const auto remaining = static_cast<int32_t>(start + timeout_ms - Clock::NowMs());
      // Checked before the first pass as well: with a timeout of 0 and at least one feed, the call
      // returns kETime without a lookup.
      if (remaining <= 0) {
        VORN_ERROR(StreamsClient,
                   "EndOffsetsSync: Timeoout while processing EndOffsetsSync %s (%d)", name,
                   kETime);
        client.CloseStream(std::move(stream), kETime);
        return Status(kETime);
      }
      if (!first) {
        pause = NextPause(pause, remaining);
        VORN_INFO(StreamsClient, "EndOffsetsSync for streams %s hit error %d. Waiting for %d ms",
                  name, last.code(), static_cast<int>(pause));
        Pause(pause);
      }
      // Built anew in each pass because it is bound to `stream`, which the end of the last pass
      // may have replaced.
      TopicMetaRows rows(client, *stream);
      bool stale = false;
      last = EndOffsetsPass(rows, name, work, offsets, &stale);
      if (stale) {
        // The stream's table is gone, perhaps made again under its path: the stale stream leaves
        // the cache, and the next pass reads the table that the path names now.
        client.CloseStream(std::move(stream), ESTALE);
        VORN_ASSIGN(stream, OpenForEndOffsets(client, name));
      }
    }
    client.CloseStream(std::move(stream), 0);
  }
  return Status::Ok();
}

Status OffsetsForTimes(QuorelClient& client, std::span<QuorelTopicFeed* const> feeds,
                       int timeout_ms, const int64_t* timestamps, int64_t* offsets, int64_t* found,
                       int* statuses) {
  if (feeds.empty()) return Status::Ok();
  ScopedIdentity as(client.identity());
  std::vector<FeedOffset> requests;
  for (size_t i = 0; i < feeds.size(); ++i) {
    requests.push_back({feeds[i], timestamps[i], &offsets[i],
                        found != nullptr ? &found[i] : nullptr, &statuses[i]});
  }
  const int64_t start = Clock::NowMs();
  int64_t pause = 0;
  // Each request reads its topic's row; the partitions of one topic decode it once.
  TopicRowMemo memo;
  for (;;) {
    OffsetsForTimesPass(client, requests, memo);
    if (requests.empty()) break;
    const int64_t remaining = start + timeout_ms - Clock::NowMs();
    // Checked after a pass, so even a timeout of 0 gives each request one try. `statuses` then
    // holds the last error of each request still open.
    if (remaining <= 0) return Status(kETime);
    pause = NextPause(pause, remaining);
    Pause(pause);
  }
  // The requests are settled by now, but some may have failed. The first error in the order of the
  // feeds is returned, and the rest are found in `statuses`.
  for (size_t i = 0; i < feeds.size(); ++i) {
    if (statuses[i] != 0) return Status(statuses[i]);
  }
  return Status::Ok();
}

}  // namespace vorn::fs

/*
 * Registers the stream procedures over the tables shared with the table service, and answers some
 * of them here: compaction events are recorded, and partition statistics are computed by scanning
 * message rows. For statistics, Count folds the rows one by one into a PartitionStats, which Fill
 * copies to the reply. Expire erases rows but remembers the last offset they held, and later
 * statistics start from it, so a partition's last offset does not fall back. The statistics
 * handler takes the state's mutex inside its table callback, whereas Expire takes it only after
 * its own table callback has ended.
 */
#include "standin/streams/streams_service.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "base/arena.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/document_writer.h"
#include "standin/streams/group_coordinator.h"
#include "standin/streams/message_fetch.h"
#include "standin/streams/planted_rows.h"
#include "standin/streams/stream_rows.h"
#include "standin/table/procedures/procedures.h"
#include "standin/table/table_service.h"

namespace vorn::standin {

// What the service keeps beside the tables: the events it took and the offsets that expired rows
// had.
struct StreamsService::State {
  mutable std::mutex mutex;
  std::vector<CompactionEvent> taken;  // Guarded by mutex.
  // The last offset that each partition's expired rows held, by table and sequence prefix.
  std::map<fs::Fid, std::map<std::string, int64_t>> expired;  // Guarded by mutex.
};

namespace {

using table::Context;
using table::StoredRow;
using table::TableRecord;
using table::Tablet;

// ---- Documents ----

int64_t TimeOf(const table::StoredBlock& block) {
  // An own time of 0 stands for none, and the put time is used instead.
  return block.own_time != 0 ? block.own_time : block.put_time;
}

// The messages of a stored row: the count in its key, else the size of its list.
uint32_t MessagesIn(const MessageKey& key, const StoredRow& row) {
  // A count of 0 in the key is an answer too; only a key without a count makes the row be decoded.
  if (key.count) return *key.count;
  const table::StoredBlock* block = Newest(row, kMessagesFamily);
  if (block == nullptr) return 0;
  fs::Arena arena;
  const fs::Result<fs::Document*> document = fs::DecodeJsonDocFromBuffer(arena, block->bytes);
  if (!document.ok()) return 0;
  const fs::DocValue* list = (*document)->getValue("m");
  if (list == nullptr || !list->IsArray()) return 0;
  return static_cast<uint32_t>(list->GetDocument()->fields().live_count());
}

// ---- Statistics ----

struct PartitionStats {
  // -1 means that no message was seen, since offset 0 is a real one.
  int64_t last = -1;
  std::optional<int64_t> first;
  int64_t rows = 0;
  int64_t messages = 0;
  std::optional<int64_t> earliest, latest;
};

void Count(const MessageKey& key, const StoredRow& row, PartitionStats& stats, bool in_range) {
  const uint32_t n = MessagesIn(key, row);
  // A row at offset 10 with 5 messages ends at 14. An empty row is left out, as it would give the
  // offset before its own. This runs before the range check, so rows outside the range still raise
  // the last offset.
  if (n > 0) stats.last = std::max(stats.last, key.offset + n - 1);
  if (!in_range) return;
  // Both callers walk the rows in key order, so the first row in range has the lowest offset.
  if (!stats.first) stats.first = key.offset;
  ++stats.rows;
  stats.messages += n;
  if (const table::StoredBlock* block = Newest(row, kMessagesFamily)) {
    stats.earliest = std::min(stats.earliest.value_or(TimeOf(*block)), TimeOf(*block));
    stats.latest = std::max(stats.latest.value_or(TimeOf(*block)), TimeOf(*block));
  }
}

void Fill(const PartitionStats& stats, fs::TopicFeedStatInfo* info) {
  info->set_statsum1(stats.rows);
  info->set_statsum2(stats.messages);
  if (stats.first) info->set_firstseq(*stats.first);
  info->set_lastseq(stats.last);
  // Count sets both times together, so the latest is there whenever the earliest is.
  if (stats.earliest) {
    info->mutable_timerange()->set_mints(*stats.earliest);
    info->mutable_timerange()->set_maxts(*stats.latest);
  }
}

// The partition's last offset over every tablet, and what the range holds on `tablet`.
PartitionStats RangeStats(const TableRecord& table, const Tablet& tablet, const std::string& prefix,
                          const std::string& start, const std::string& end, int64_t expired) {
  PartitionStats stats;
  stats.last = expired;
  // A partition may be split over several tablets, and its last offset may lie in another one than
  // the range asked for.
  for (const auto& [tablet_start, each] : table.tablets) {
    for (table::TabletRows::Cursor row = each.rows.From(prefix); row.Valid(); row.Next()) {
      if (!row.key().starts_with(prefix)) break;
      const std::optional<MessageKey> key = ParseMessageKey(row.key());
      if (!key) continue;
      // The tablet is recognized by address, so the caller must pass the table's own object and
      // not a copy. The start is included, the end is not, and an empty end means no bound.
      const bool in_range =
          &each == &tablet && row.key() >= start && (end.empty() || row.key() < end);
      Count(*key, row.row(), stats, in_range);
    }
  }
  return stats;
}

}  // namespace

Match StreamCall(uint16_t procedure) { return {fs::QuorelServerProgramId, procedure}; }

StreamsService::StreamsService(TableService& tables)
    : state_(std::make_unique<State>()),
      tables_(tables),
      puts_(std::make_unique<StreamPuts>(tables.shared())),
      fetch_(std::make_unique<MessageFetch>(tables.shared())),
      groups_(std::make_unique<GroupCoordinator>(tables.shared())),
      service_(fs::QuorelServerProgramId) {
  table::Shared& shared = tables_.shared();
  State& state = *state_;

  // Appending is installed as a hook in the shared table state and not as a procedure of this
  // service. The hook holds a bare pointer, so it must not be called once this service is gone.
  shared.stream_put = std::bind_front(&StreamPuts::Put, puts_.get());
  service_.Add(fs::InitPIDProc,
               [&](Call& call, const fs::InitPIDRequest& request, fs::InitPIDResponse* reply) {
                 Context context(shared, call, table::Kind::kAtMaster);
                 return puts_->InitProducerId(context, request, reply);
               });
  service_.Add(fs::MessageFetchProc, fetch_.get(), &MessageFetch::Serve);

  service_.Add(fs::LogCompactionEventProc,
               [&](Call& call, const fs::LogCompactionEventRequest& request,
                   fs::LogCompactionEventResponse*) {
                 Context context(shared, call, table::Kind::kAtMaster);
                 VORN_TRY(context.CheckTable(request.streamfid()));
                 // An event without a compaction configuration is refused before anything is
                 // recorded.
                 if (!request.has_eventmsgval() || !request.eventmsgval().has_compactionconfig()) {
                   return Status(EINVAL);
                 }
                 std::lock_guard lock(state.mutex);
                 state.taken.push_back({fs::Fid::From(request.streamfid()), request.eventmsgval()});
                 return Status::Ok();
               });

  service_.Add(fs::TopicFeedStatProc, [&](Call& call, const fs::TopicFeedStatRequest& request,
                                          fs::TopicFeedStatResponse* reply) {
    Context context(shared, call, table::Kind::kAtMaster);
    std::map<std::string, int64_t> expired;
    return context.WithTablet(request.tabletfid(), [&](TableRecord& table, Tablet& tablet) {
      if (!table.attr.isstream()) return Status(EINVAL);
      {
        std::lock_guard lock(state.mutex);
        // A copy is taken so that the mutex is not held during the scan. The lookup adds an empty
        // entry for a table from which nothing has expired.
        expired = state.expired[table.fid];
      }
      const auto expired_of = [&](const std::string& prefix) {
        const auto found = expired.find(prefix);
        return found != expired.end() ? found->second : -1;
      };
      if (!request.has_startkey()) {
        // Every partition that the tablet holds.
        std::map<std::string, PartitionStats> partitions;
        for (table::TabletRows::Cursor row = tablet.rows.From(tablet.start); row.Valid();
             row.Next()) {
          const std::optional<MessageKey> key = ParseMessageKey(row.key());
          // Other kinds of rows share the tablet, so they are skipped and do not end the scan.
          if (!key) continue;
          auto [entry, added] = partitions.try_emplace(key->prefix);
          // Seeded once, when the partition is first met; its rows can then only raise it. A
          // partition with no rows left in the tablet gets no entry.
          if (added) entry->second.last = expired_of(key->prefix);
          Count(*key, row.row(), entry->second, true);
        }
        for (const auto& [prefix, stats] : partitions) {
          fs::TopicFeedStatInfo& info = *reply->add_feedstats();
          Fill(stats, &info);
          uint64_t id = 0;
          // The id is the three digits after the lead and 'p': "00a" gives 10. ParseMessageKey
          // does not check them, so the field stays unset when they are not hexadecimal.
          if (Hex(prefix.substr(2, 3), &id)) info.set_feedid(static_cast<uint32_t>(id));
        }
        return Status::Ok();
      }
      const std::string& start = request.startkey();
      if (!tablet.Holds(start)) return Status(ERANGE);
      const std::optional<MessageKey> key = ParseMessageKey(start);
      // The start key must be a whole message key with its offset; a bare partition prefix is
      // refused.
      if (!key) return Status(EINVAL);
      const std::string& end = request.endkey();
      Fill(RangeStats(table, tablet, key->prefix, start, end, expired_of(key->prefix)),
           reply->add_feedstats());
      // The range goes on past this tablet, so the caller is told where to continue. With a tablet
      // ending at "m", an end of "p" gives "m" as the next start, while an end of "k" gives none.
      if (!tablet.end.empty() && (end.empty() || tablet.end < end)) {
        reply->set_nextstartkey(tablet.end);
      }
      return Status::Ok();
    });
  });

  service_.Add(fs::ListenerSubscriptionProc, groups_.get(), &GroupCoordinator::Subscribe);
  service_.Add(fs::ListenerSubscrUpdateAckProc, groups_.get(), &GroupCoordinator::Acknowledge);
  service_.Add(fs::ListenerHeartbeatProc, groups_.get(), &GroupCoordinator::Heartbeat);
  service_.Add(fs::QuorelJoinGroupProc, groups_.get(), &GroupCoordinator::Join);
}

// Defined here because the header only declares the types behind the unique pointers, and
// destroying them needs the full types.
StreamsService::~StreamsService() = default;

std::vector<CompactionEvent> StreamsService::CompactionEvents() const {
  std::lock_guard lock(state_->mutex);
  return state_->taken;
}

void StreamsService::PlantMessages(const fs::Fid& stream, const PlantedMessages& how) {
  for (int r = 0; r < how.rows; ++r) {
    // Rows follow each other without gaps: from first 100 with 5 messages per row, row 2 starts at
    // 110. The widening to 64 bits comes before the multiplication, so large plans do not overflow
    // an int.
    PlantedRow row{.topic = how.topic,
                   .partition = how.partition,
                   .uniq = how.uniq,
                   .first = how.first + int64_t{r} * how.per_row,
                   .time = how.time + r,
                   .count_in_key = how.count_in_key};
    for (int m = 0; m < how.per_row; ++m) {
      row.messages.push_back({.value = "message " + std::to_string(row.first + m)});
    }
    // The first failure ends the planting. Rows planted before it stay, and the caller learns of
    // it only from stderr.
    if (const fs::Status planted = PlantRow(tables_, stream, row); !planted.ok()) {
      std::fprintf(stderr, "standin: planting messages failed: %d\n", planted.code());
      return;
    }
  }
}

void StreamsService::Expire(const fs::Fid& stream, const std::string& topic, int32_t partition,
                            int32_t uniq, int64_t below) {
  const std::string prefix = Prefix(topic, partition, uniq);
  int64_t last = -1;
  (void)tables_.shared().store.With(stream, [&](TableRecord& table) {
    for (auto& [start, tablet] : table.tablets) {
      // Keys are collected first and erased after the walk, so that the rows do not change under
      // the cursor.
      std::vector<std::string> gone;
      for (table::TabletRows::Cursor row = tablet.rows.From(prefix); row.Valid(); row.Next()) {
        if (!row.key().starts_with(prefix)) break;
        const std::optional<MessageKey> key = ParseMessageKey(row.key());
        // A row goes or stays whole, by its first offset: with a bound of 10, a row holding 8 to
        // 12 is removed and the last expired offset becomes 12.
        if (!key || key->offset >= below) continue;
        const uint32_t n = MessagesIn(*key, row.row());
        if (n > 0) last = std::max(last, key->offset + n - 1);
        gone.push_back(row.key());
      }
      for (const std::string& key : gone) tablet.rows.Erase(key);
    }
    return fs::Status::Ok();
  });
  std::lock_guard lock(state_->mutex);
  // A new entry starts at -1, since a default of 0 would claim that offset 0 had expired. Taking
  // the maximum keeps a later call that removes less, or nothing, from lowering it.
  int64_t& kept = state_->expired[stream].try_emplace(prefix, -1).first->second;
  kept = std::max(kept, last);
}

}  // namespace vorn::standin

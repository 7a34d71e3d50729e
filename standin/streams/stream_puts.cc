/*
 * Gives message rows their offsets as they are put, and keeps a producer's repeated batch from
 * being stored twice. Put first looks for rows whose key carries the infinite offset; with none,
 * it leaves the whole put to its caller. Otherwise it handles the rows in order under mutex_:
 * Append stores a message row at its partition's next offset, and Refuse records a refusal so that
 * a repeat gets the same answer. Next offsets and producer sequences are kept by table and key
 * prefix and last from one put to the next.
 */
#include "standin/streams/stream_puts.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <utility>

#include "base/status_codes.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/message_document.h"
#include "standin/streams/stream_rows.h"
#include "standin/table/procedures/procedures.h"

namespace vorn::standin {
namespace {

using table::TableRecord;
using table::Tablet;

// As the offset in a key this asks for an append; the stored key gets the real offset instead.
constexpr int64_t kInfinity = std::numeric_limits<int64_t>::max();

// The topic name and uniquifier of a sequence prefix.
std::optional<std::pair<std::string, int32_t>> TopicOfPrefix(const std::string& prefix) {
  // The topic name begins after six leading characters, and the uniquifier follows the colon:
  // "logs:00000001" from there gives "logs" and 1.
  const size_t colon = prefix.find(':', 6);
  uint64_t uniq = 0;
  if (colon == std::string::npos || !Hex(std::string_view(prefix).substr(colon + 1), &uniq)) {
    return std::nullopt;
  }
  return std::pair(prefix.substr(6, colon - 6), static_cast<int32_t>(uniq));
}

// Statuses that end the put at their row when a fault injects them: Put gives the same status to
// every later row.
bool StopsThePut(int status) { return status == EAGAIN || status == ERANGE || status == ENODEV; }

}  // namespace

void StreamPuts::FailRows(RowFault fault, size_t puts) {
  const std::lock_guard lock(mutex_);
  faults_.emplace_back(fault, puts);
}

void StreamPuts::SetWindow(uint32_t window) {
  const std::lock_guard lock(mutex_);
  window_ = window;
}

uint64_t StreamPuts::stored() const {
  const std::lock_guard lock(mutex_);
  return stored_;
}

uint64_t StreamPuts::repeated() const {
  const std::lock_guard lock(mutex_);
  return repeated_;
}

// Requires mutex_. Uses up one put of the oldest fault, so a fault queued for 2 puts is returned
// twice and then makes way for the next.
std::optional<RowFault> StreamPuts::TakeFault() {
  if (faults_.empty()) return std::nullopt;
  const RowFault fault = faults_.front().first;
  if (--faults_.front().second == 0) faults_.pop_front();
  return fault;
}

// Requires mutex_. Returns a reference that Append advances once a row is stored.
int64_t& StreamPuts::NextOffset(const TableRecord& table, const std::string& prefix) {
  const auto [found, added] = next_.try_emplace({table.fid, prefix}, 0);
  if (!added) return found->second;
  // The partition's first put since the stand-in began: after what its rows hold.
  for (const auto& [start, tablet] : table.tablets) {
    for (table::TabletRows::Cursor row = tablet.rows.From(prefix); row.Valid(); row.Next()) {
      if (!row.key().starts_with(prefix)) break;
      const std::optional<MessageKey> key = ParseMessageKey(row.key());
      if (key && key->offset != kInfinity) {
        // A row at offset 10 with a count of 5 makes the next offset 15; a key without a count
        // stands for one message. The infinite offset is left out, as adding to it would overflow.
        found->second = std::max(found->second, key->offset + key->count.value_or(1));
      }
    }
  }
  return found->second;
}

bool StreamPuts::LiveTopic(const TableRecord& table, const std::string& prefix, PutState& put) {
  // Entered as false first, so that the early return below is also remembered for the rest of this
  // put.
  const auto [known, added] = put.live.try_emplace(prefix, false);
  if (!added) return known->second;
  const auto topic = TopicOfPrefix(prefix);
  table::StoredRow scratch;
  const table::StoredBlock* meta = topic ? TopicMeta(table, topic->first, scratch) : nullptr;
  if (meta == nullptr) return false;
  TopicState& seen = topics_[{table.fid, topic->first}];
  // The topic's meta is parsed again only when its stored bytes have changed since the last look.
  if (seen.meta != meta->bytes) {
    const auto live = TopicOfMeta(meta->bytes);
    seen.meta = meta->bytes;
    seen.uniq = live ? std::optional(live->first) : std::nullopt;
  }
  // A topic with no live uniquifier matches nothing. If the topic now has uniquifier 2, a key
  // written for 1 is stale.
  known->second = seen.uniq == topic->second;
  return known->second;
}

StreamPuts::RowAnswer StreamPuts::Append(TableRecord& table, Tablet& tablet,
                                         const fs::CompressedRow& row, std::string_view block,
                                         PutState& put) {
  if (const int checked = table::CheckRow(table, row, block); checked != 0) return {checked};
  const std::string key(block.substr(0, row.keylen()));
  if (!tablet.Holds(key)) return {ERANGE};
  const std::optional<MessageKey> parsed = ParseMessageKey(key);
  if (!parsed || parsed->offset != kInfinity || row.cfindex_size() != 1 ||
      row.cfindex(0).cfid() != kMessagesFamily) {
    return {EINVAL};
  }
  if (!LiveTopic(table, parsed->prefix, put)) {
    put.stale_topic = true;
    return {ENOENT};
  }

  MessageDocument document(block.substr(row.keylen()));
  const std::optional<Batch>& batch = document.batch();
  if (!batch) return {EINVAL};

  int64_t& next = NextOffset(table, parsed->prefix);
  Sequence* sequence = nullptr;
  if (batch->producer) {
    sequence = &sequences_[{table.fid, parsed->prefix, *batch->producer}];
    // Once a producer's id has ended, every later batch from it to this partition is refused.
    if (sequence->ended) return {fs::kErrTicketExpired};
    // This message only ends the id: nothing is stored, and the answer is the next offset, which
    // stays free.
    if (batch->expires_producer) {
      sequence->ended = true;
      return {.offset = next};
    }
    // A sequence below the next was settled before, so it gets its first answer again: if sequence
    // 3 was stored at offset 40, its repeat returns 40 and adds no row. A refused one gets its old
    // status.
    if (batch->sequence < sequence->next) {
      ++repeated_;
      if (const auto first = sequence->offsets.find(batch->sequence);
          first != sequence->offsets.end()) {
        return {.offset = first->second};
      }
      const auto refused = sequence->refused.find(batch->sequence);
      return {refused != sequence->refused.end() ? refused->second : EINVAL};
    }
    // A gap: with 5 due, a batch numbered 7 is turned away and changes no state, so 5 and 6 can
    // still come first.
    if (batch->sequence > sequence->next) return {EAGAIN};
  }

  const int64_t time =
      row.has_timestamp() ? static_cast<int64_t>(row.timestamp()) : table.NextPutTime();
  // One row timed here is enough for the reply to carry timestamps for all rows.
  put.stamped = put.stamped || !row.has_timestamp();
  std::string bytes;  // Written where it is stored, without a copy.
  if (!document.Stamp(time, &bytes)) return {EINVAL};
  std::string stored_key = parsed->prefix + Offset(next);
  if (shared_.settings.message_count_key) stored_key += CountChars(batch->count);
  // The stored key has a real offset in place of the infinite one, so it may belong to a different
  // tablet from the one the put named.
  Tablet* holder = table.TabletFor(stored_key);
  if (holder == nullptr) return {ERANGE};
  holder->rows.Own(stored_key)
      .blocks.push_back({.cfid = kMessagesFamily,
                         .bytes = std::move(bytes),
                         .put_time = table.NextPutTime(),
                         .own_time = time});
  const RowAnswer answer{.offset = next, .time = time};
  // State moves on only after the row is in place, so a failure above uses up neither an offset
  // nor a sequence. The sequence counts batches and the offset messages: a batch of 3 at offset 40
  // moves the sequence by one and the next offset to 43.
  if (sequence != nullptr) sequence->offsets[sequence->next++] = next;
  next += batch->count;
  ++stored_;
  return answer;
}

StreamPuts::RowAnswer StreamPuts::Refuse(const TableRecord& table, const fs::CompressedRow& row,
                                         std::string_view block, int status) {
  // These statuses leave the sequence as it is, so the same batch can be sent again and be taken.
  if (StopsThePut(status) || status == fs::kErrTicketExpired || row.keylen() > block.size()) {
    return {status};
  }
  const std::optional<MessageKey> parsed = ParseMessageKey(block.substr(0, row.keylen()));
  if (!parsed || parsed->offset != kInfinity) return {status};
  const std::optional<Batch> batch = MessageDocument(block.substr(row.keylen())).batch();
  if (!batch || !batch->producer) return {status};
  Sequence& sequence = sequences_[{table.fid, parsed->prefix, *batch->producer}];
  // The refused batch uses up its sequence number; otherwise the producer's following batch would
  // look like a gap. Only the batch that is due may do so.
  if (batch->sequence == sequence.next) sequence.refused[sequence.next++] = status;
  return {status};
}

std::optional<fs::Status> StreamPuts::Put(
    TableRecord& table, Tablet& tablet, const fs::PutRequest& request, std::string_view rows,
    const std::function<bool(const fs::CompressedRow&)>& may_write, fs::PutResponse* reply) {
  std::vector<bool> appended;  // Whether each row is a message row.
  size_t at = 0;
  for (const fs::CompressedRow& row : request.rows()) {
    const std::string_view key = rows.substr(std::min(at, rows.size()), row.keylen());
    const std::optional<MessageKey> parsed = ParseMessageKey(key);
    appended.push_back(parsed && parsed->offset == kInfinity);
    at += row.rowlen();
  }
  // Decided before a fault is taken, so puts without message rows do not use faults up.
  if (std::ranges::find(appended, true) == appended.end()) return std::nullopt;
  const std::lock_guard lock(mutex_);
  const std::optional<RowFault> fault = TakeFault();
  PutState put;
  int stopped = 0;  // The status that refuses every row from the one where the server stopped.
  std::vector<RowAnswer> answers;
  size_t offset = 0;
  for (int i = 0; i < request.rows_size(); ++i) {
    const fs::CompressedRow& row = request.rows(i);
    const std::string_view block = rows.substr(offset, row.rowlen());
    offset += row.rowlen();
    // A fault whose row index is beyond the put's rows has no effect, yet this put still counts
    // against it.
    if (fault && fault->row == i) {
      answers.push_back(Refuse(table, row, block, fault->status));
      if (StopsThePut(fault->status)) stopped = fault->status;
      continue;
    }
    if (stopped != 0) {
      answers.push_back({stopped});
    } else if (!may_write(row)) {
      answers.push_back(Refuse(table, row, block, EACCES));
    } else if (!appended[static_cast<size_t>(i)]) {
      answers.push_back({table::StoreRow(table, tablet, row, block)});
    } else {
      answers.push_back(Append(table, tablet, row, block, put));
    }
  }
  // One entry for each row in request order, refused rows included, so the lists line up with the
  // rows by index.
  for (const RowAnswer& answer : answers) {
    reply->add_rowstatus(answer.status);
    reply->add_seqnums(answer.offset);
    if (put.stamped) reply->add_timestamps(answer.time);
  }
  if (put.stale_topic) reply->set_metarefresh(true);
  return fs::Status::Ok();
}

fs::Status StreamPuts::InitProducerId(table::Context& context, const fs::InitPIDRequest& request,
                                      fs::InitPIDResponse* reply) {
  return context.WithTablet(request.tabletfid(), [&](TableRecord& table, Tablet&) {
    if (!table.attr.isstream()) return fs::Status(EINVAL);
    const std::lock_guard lock(mutex_);
    // Counted up under mutex_, so two concurrent calls cannot get the same id.
    reply->set_producerid(++next_id_);
    reply->set_seqwindow(window_);
    return fs::Status::Ok();
  });
}

}  // namespace vorn::standin

#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/fid.h"
#include "base/status.h"
#include "standin/table/table_store.h"

namespace vorn::fs {
class CompressedRow;
class InitPIDRequest;
class InitPIDResponse;
class PutRequest;
class PutResponse;
}  // namespace vorn::fs

namespace vorn::standin {

namespace table {
class Context;
struct Shared;
}  // namespace table

// A row of a put that is refused, as a server that stops there would refuse it.
struct RowFault {
  int row = 0;  // Its index in the put.
  int status = 0;
};

// Puts to a stream's table, which append: each row of a put gets the next offsets of its partition
// and is stored under the first of them. Rows of an idempotent producer (with "i" and "s") are
// taken in sequence per producer id and partition. Also the producer ids of procedure 8. Any
// thread.
class StreamPuts {
 public:
  static constexpr uint32_t kDefaultWindow = 16;

  explicit StreamPuts(table::Shared& shared) : shared_(shared) {}

  // A put to the stream's tablet, under the store's lock: its message rows (keyed by a partition's
  // infinity key) are appended, its other rows stored as a table stores them. None for a put
  // without message rows.
  std::optional<fs::Status> Put(table::TableRecord& table, table::Tablet& tablet,
                                const fs::PutRequest& request, std::string_view rows,
                                const std::function<bool(const fs::CompressedRow&)>& may_write,
                                fs::PutResponse* reply);

  // Procedure 8: a new producer id for the stream whose tablet the request names.
  fs::Status InitProducerId(table::Context& context, const fs::InitPIDRequest& request,
                            fs::InitPIDResponse* reply);

  // The next `puts` puts refuse the row with the status; with EAGAIN, ERANGE or ENODEV every later
  // row of the put too, so that a resend keeps the order.
  void FailRows(RowFault fault, size_t puts = 1);
  // What later grants give as window.
  void SetWindow(uint32_t window);
  // Rows stored, and rows of an idempotent producer answered again without being stored.
  uint64_t stored() const;
  uint64_t repeated() const;

 private:
  // Where an idempotent producer's partition stands.
  struct Sequence {
    int32_t next = 0;
    std::map<int32_t, int64_t> offsets;  // The first offset each sequence number was given.
    std::map<int32_t, int> refused;      // The numbers spent by a row refused for good.
    bool ended = false;                  // By a row with "expireIdProd".
  };
  using SequenceKey = std::tuple<fs::Fid, std::string, int64_t>;  // Table, prefix, id.

  // What the rows of one put learn on the way.
  struct PutState {
    bool stamped = false;              // A row got the server's time.
    bool stale_topic = false;          // A row named a deleted topic or an old uniquifier.
    std::map<std::string, bool> live;  // Of each sequence prefix met: whether its topic is live.
  };

  struct RowAnswer {
    int status = 0;
    int64_t offset = -1;
    int64_t time = 0;
  };

  // Under mutex_.
  RowAnswer Append(table::TableRecord& table, table::Tablet& tablet, const fs::CompressedRow& row,
                   std::string_view block, PutState& put);
  // A row refused for good with `status`: a numbered row at its turn spends its number, since the
  // producer never sends it again.
  RowAnswer Refuse(const table::TableRecord& table, const fs::CompressedRow& row,
                   std::string_view block, int status);
  bool LiveTopic(const table::TableRecord& table, const std::string& prefix, PutState& put);
  int64_t& NextOffset(const table::TableRecord& table, const std::string& prefix);
  std::optional<RowFault> TakeFault();

  table::Shared& shared_;
  mutable std::mutex mutex_;  // Guards what follows; taken under the store's lock.
  std::map<std::pair<fs::Fid, std::string>, int64_t> next_;  // Of each partition.
  // Of each topic: the version of its metadata row last read, and the uniquifier it holds when the
  // topic is live. The row is read again only when it has changed.
  struct TopicState {
    std::string meta;
    std::optional<int32_t> uniq;
  };
  std::map<std::pair<fs::Fid, std::string>, TopicState> topics_;
  std::map<SequenceKey, Sequence> sequences_;
  std::deque<std::pair<RowFault, size_t>> faults_;
  uint32_t window_ = kDefaultWindow;
  uint64_t next_id_ = 0;
  uint64_t stored_ = 0;
  uint64_t repeated_ = 0;
};

}  // namespace vorn::standin

#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::fs {

class PutResponse;

// What became of each row of one flush job over the rounds of its put. Each round sends the rows
// still pending, in their order; a reply settles every row that it stored or refused for good, and
// leaves pending those that a server may take later (EAGAIN, ENODEV, ERANGE). No I/O. Owned and
// used by the job's own thread.
class RowOutcomes {
 public:
  // What the caller does before the next round.
  struct Verdict {
    bool done = false;            // Nothing is pending any more.
    bool invalid = false;         // The reply's lists do not match the rows: they failed, EINVAL.
    bool refresh_tablet = false;  // A row met ERANGE: the tablet's range has changed.
    bool pause = false;           // A row met EAGAIN or ENODEV: wait before the next round.
    bool early = false;           // A row met EAGAIN: it may wait for the rows before it.
    bool expired = false;         // A row met 127: the producer id has expired.
  };

  explicit RowOutcomes(int rows);

  // The rows to send in the next round, in order.
  const std::vector<int>& pending() const { return pending_; }

  // Applies the reply to a round that sent pending().
  Verdict Apply(const PutResponse& reply);
  // Every pending row fails with `error`.
  void FailPending(int error);

  // One entry per row: its status and, when that is 0, its first offset; the server's times only
  // when every stored row has one.
  void Fill(PutResponse* out) const;

  // The status a row's put answer stands for: the known ones as they are, others EINVAL.
  static int KnownRowStatus(int status);

 private:
  struct Row {
    int status = 0;
    int64_t offset = -1;
    std::optional<int64_t> timestamp;
  };

  std::vector<Row> rows_;
  std::vector<int> pending_;
};

}  // namespace vorn::fs

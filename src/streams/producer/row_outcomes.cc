/*
 * Keeps the result of each row while a put is repeated for the rows not yet settled. Apply matches
 * a reply to pending_ by position alone, so the caller must send exactly those rows in that order;
 * it stores outcomes under the original row numbers and shrinks pending_ to the rows worth another
 * round. Fill then reports in original order, whichever round settled a row.
 */
#include "streams/producer/row_outcomes.h"

#include <algorithm>
#include <cerrno>

#include "base/status_codes.h"
#include "proto/dbserver.pb.h"

namespace vorn::fs {

RowOutcomes::RowOutcomes(int rows) : rows_(static_cast<size_t>(rows)) {
  pending_.reserve(rows_.size());
  for (int row = 0; row < rows; ++row) pending_.push_back(row);
}

int RowOutcomes::KnownRowStatus(int status) {
  switch (status) {
    case 0:
    case ENOENT:
    case EACCES:
    case EEXIST:
    case EINVAL:
    case ERANGE:
    case EAGAIN:
    case ENODEV:
    case kErrTicketExpired:
      return status;
    default:
      return EINVAL;
  }
}

RowOutcomes::Verdict RowOutcomes::Apply(const PutResponse& reply) {
  Verdict verdict;
  const auto sent = static_cast<int>(pending_.size());
  if (reply.rowstatus_size() != sent || reply.seqnums_size() != sent) {
    FailPending(EINVAL);
    verdict.invalid = true;
    verdict.done = true;
    return verdict;
  }
  // The server's times say which row has which only when there is one for each.
  const bool timed = reply.timestamps_size() == sent;
  // With rows 0, 1, 2 pending and statuses 0, EAGAIN, EINVAL, only row 1 stays, and entry 0 of the
  // next reply is about it.
  std::vector<int> still;
  for (int i = 0; i < sent; ++i) {
    Row& row = rows_[static_cast<size_t>(pending_[static_cast<size_t>(i)])];
    row.status = KnownRowStatus(reply.rowstatus(i));
    switch (row.status) {
      case 0:
        row.offset = reply.seqnums(i);
        if (timed) row.timestamp = reply.timestamps(i);
        break;
      case ERANGE:
        verdict.refresh_tablet = true;
        still.push_back(pending_[static_cast<size_t>(i)]);
        break;
      case EAGAIN:
        verdict.early = true;
        [[fallthrough]];
      case ENODEV:
        verdict.pause = true;
        still.push_back(pending_[static_cast<size_t>(i)]);
        break;
      case kErrTicketExpired:
        verdict.expired = true;
        break;
      default:
        break;
    }
  }
  pending_ = std::move(still);
  verdict.done = pending_.empty();
  return verdict;
}

void RowOutcomes::FailPending(int error) {
  for (const int row : pending_) rows_[static_cast<size_t>(row)] = {.status = error};
  pending_.clear();
}

// Meant for when nothing is pending: a row never answered still has status 0 and would go out as
// stored, with offset -1.
void RowOutcomes::Fill(PutResponse* out) const {
  out->set_status(0);
  // Failed rows do not count against the times; they get -1 in the list.
  const bool timed = std::ranges::all_of(
      rows_, [](const Row& row) { return row.status != 0 || row.timestamp.has_value(); });
  for (const Row& row : rows_) {
    out->add_rowstatus(row.status);
    out->add_seqnums(row.status == 0 ? row.offset : -1);
    if (timed) out->add_timestamps(row.timestamp.value_or(-1));
  }
}

}  // namespace vorn::fs

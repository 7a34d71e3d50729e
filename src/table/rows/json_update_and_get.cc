// The conditional write of one document row.

#include <cerrno>

#include "base/error_text.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "client/id_names.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "table/core/error_string.h"
#include "table/core/family_delete.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/put/row_pages.h"
#include "table/rows/conditional.h"
#include "table/rows/flush_first.h"
#include "table/rows/tablet_retry.h"

namespace vorn::fs {
namespace {

// Row-level retries after the first send.
constexpr int kMaxRowRetries = 15;

// TabletRetry is given both texts when it is made: one for a key outside the tablet's range
// (ERANGE), one for a tablet that has moved (ESTALE).
constexpr RetryLines kJsonLines = {
    .range = "Table %s, ERANGE in UpdateAndGet operation. Retrying with new tablet.",
    .moved = "Table %s, ESTALE in UpdateAndGet operation. Retrying with new tablet."};

// What the reply's rows asked for.
struct RowVerdict {
  // Each row of a reply raises at most one of the four counters. A row whose condition failed
  // raises none, so their sum can be below the row count.
  int success = 0;
  int retry = 0;  // EAGAIN: wait and send again.
  int erange = 0;
  int errRows = 0;
  // The code of the last row counted in errRows, and 0 as long as there is none.
  int error = 0;
};

// Sorts the rows into counters and decides nothing itself: the caller compares each counter with
// the row count to finish, send again or fail. ERANGE and EAGAIN are not logged as errors here,
// since the row may still succeed in a later send.
RowVerdict JudgeRows(const Table& table, const Fid& tablet, const UpdateAndGetRequest& request,
                     const UpdateAndGetResponse& response, ApiCommonUpdateAndGet& result) {
  RowVerdict verdict;
  const std::string name = table.name();
  for (int i = 0; i < response.rows_size(); ++i) {
    const UpdateAndGetResponse::Row& row = response.rows(i);
    if (row.conditionstatus() == 0 && row.updatestatus() == 0) {
      ++verdict.success;
      continue;
    }
    // A failed condition is an answer, not an error. The row is counted nowhere, so the caller
    // ends up in its last branch and returns the row's update status.
    if (row.conditionstatus() != 0) {
      result.setConditionSuccess(false);
      continue;
    }
    switch (row.updatestatus()) {
      case EACCES: {
        const std::string user =
            request.has_creds() ? apiCommonGetUserName(request.creds().uid()) : "";
        VORN_ERROR(ApiCommon,
                   "Put Request failed for table %s, error = %s, tablet %llu.%llu.%llu, Row # %lld",
                   name,
                   ErrorString(table, user, EACCES,
                               response.has_accessresp() ? &response.accessresp() : nullptr),
                   tablet, i);
        verdict.error = EACCES;
        ++verdict.errRows;
        break;
      }
      case EINVAL:
        VORN_ERROR(ApiCommon,
                   "Invalid UpdateAndGet request for table %s,  tablet %llu.%llu.%llu, Row = %lld.",
                   name, tablet, i);
        verdict.error = EINVAL;
        ++verdict.errRows;
        break;
      case ERANGE:
        ++verdict.erange;
        break;
      case EAGAIN:
        ++verdict.retry;
        break;
      // A code outside the four above reaches the caller as EINVAL; the code itself is only in the
      // log.
      default:
        VORN_ERROR(ApiCommon,
                   "Table %s, tablet %llu.%llu.%llu, unknown status %lld received for row #%lld",
                   name, tablet, row.updatestatus(), i);
        verdict.error = EINVAL;
        ++verdict.errRows;
        break;
    }
  }
  VORN_DEBUG(ApiCommon,
             "UpdateAndGet: table %s, tablet %llu.%llu.%llu, [success = %lld, retry = %lld, erange "
             "= %lld, errRows = %lld ] rows=%lld err=%lld",
             name, tablet, verdict.success, verdict.retry, verdict.erange, verdict.errRows,
             response.rows_size(), verdict.error);
  return verdict;
}

// The payload: key, values and condition in 8 KiB pages, and the row that describes it.
Status BuildRow(std::string_view key, std::span<const std::string_view> values,
                std::span<const int> ids, std::string_view condition, bool deleteRow,
                bool isMutation, UpdateAndGetRequest& request, RowPages& pages) {
  std::vector<std::string_view> sent(values.size());
  uint64_t value_bytes = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // The replacement is chosen before the sizes are added up, so both value_bytes and the
    // family's cflen count the bytes that are really sent.
    sent[i] = values[i].empty() && !deleteRow ? initJsonCFDeleteBuf() : values[i];
    value_bytes += sent[i].size();
  }
  VORN_DEBUG(ApiCommon, "-- Sending UpdateAndGetRPC: cond = %lld rec=%lldkeySz=%lld",
             condition.size(), value_bytes, key.size());
  // Tested before a row is added, so a refused call leaves the request without one. A delete with
  // neither value bytes nor a condition is refused too.
  if (value_bytes + condition.size() == 0) {
    VORN_ERROR(ApiCommon, "Invalid condition and records fields.");
    return Status(EINVAL);
  }
  // The payload has no separators, so the lengths tell the parts from each other. A key of 10
  // bytes, values of 20 and 30 and a condition of 5 give keylen 10, cflen 20 and 30, conditionlen
  // 5 and rowlen 65.
  UpdateAndGetRequest_RowWithCondition* entry = request.add_rows();
  CompressedRow* row = entry->add_compressedrows();
  row->set_isdelete(deleteRow);
  row->set_keylen(static_cast<uint32_t>(key.size()));
  entry->set_conditionlen(static_cast<uint32_t>(condition.size()));
  entry->set_ismutation(isMutation);
  // An upper bound: for a delete the value bytes are counted here but not added below.
  pages.Reserve(key.size() + value_bytes + condition.size());
  pages.AddBytes(key);
  // A deleted row takes no values: the server reads the payload by the index of its families.
  if (!deleteRow) {
    for (size_t i = 0; i < sent.size(); ++i) {
      FamilyValueIndex* family = row->add_cfindex();
      family->set_cfid(ids[i]);
      family->set_cflen(static_cast<uint32_t>(sent[i].size()));
      pages.AddBytes(sent[i]);
    }
  }
  pages.AddBytes(condition);
  pages.Trim();
  // Length and checksum cover key, values and condition together, so both have to be taken after
  // the last AddBytes.
  row->set_rowlen(static_cast<uint32_t>(pages.size()));
  row->set_crc(pages.Checksum(0, pages.size()));
  return Status::Ok();
}

}  // namespace

// Builds a request with a single row and sends it until the row is done, fails for good or has
// used up its retries. Two kinds of answer lead to another send: ERANGE or ESTALE for the whole
// request, left to TabletRetry::Repair, and ERANGE or EAGAIN for the row, handled at the end of
// the loop.
int apiCommonUpdateAndGetRPC(ApiCommonUpdateAndGet* result, Inode& inode, bool flushFirst,
                             std::string_view key, std::span<const std::string_view> familyValues,
                             std::span<const int> familyIds, std::string_view readConstraint,
                             std::string_view condition, bool deleteRow, bool isMutation,
                             bool requestFlag) {
  // Has to come before the guard below, which writes through `result`.
  if (result == nullptr) return EINVAL;
  Table& table = inode.Attached<Table>();
  const std::string name = table.name();
  bool refresh = false;
  int code = 0;
  // Runs at each return below, so a schema refresh waits until the last send is over and `result`
  // gets the code that the call returns. For this every return has to assign `code`; a plain
  // `return EINVAL` would leave the status at 0.
  const ScopeGuard finish([&] {
    RefreshSchemaIf(inode, refresh);
    result->setStatus(code);
  });
  // BuildRow reads ids[i] for each value, so the two lists must be equally long.
  if (familyValues.size() != familyIds.size()) return code = EINVAL;

  if (flushFirst) {
    // Puts still in the buffers would be missing from the row that the condition is tested
    // against, so a failed flush ends the call before anything is sent.
    if (const Status flushed = FlushKeyRange(inode, key); !flushed.ok()) {
      VORN_ERROR(ApiCommon,
                 "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld",
                 name, DumpPrintableString(key), flushed.code());
      return code = flushed.code();
    }
  }
  TabletRetry retry(inode, key, kJsonLines, RetryPause::Growing());
  if (const Status found = retry.Lookup(); !found.ok()) {
    if (!table.flags().json) {
      VORN_ERROR(ApiCommon, "Failed to get table entry for %s, key=%s with err=%lld", name,
                 DumpPrintableString(key), found.code());
    }
    return code = found.code();
  }
  UpdateAndGetRequest request;
  UpdateAndGetResponse response;
  if (const Status added = inode.client().credentials().AddCredentials(request.mutable_creds());
      !added.ok()) {
    VORN_ERROR(ApiCommon, "Failed to add credentials - table: %s, err=%lld", name, added.code());
    return code = added.code();
  }
  if (requestFlag) request.set_ischangelog(true);
  // Built once and sent again unchanged by each retry, so the pages have to outlive the loop.
  RowPages pages;
  if (const Status built =
          BuildRow(key, familyValues, familyIds, condition, deleteRow, isMutation, request, pages);
      !built.ok()) {
    return code = built.code();
  }
  // Row 0 exists because BuildRow has just added it. The constraint arrives encoded, and bytes
  // that do not parse end the call before the first send.
  if (!readConstraint.empty() &&
      !request.mutable_rows(0)->mutable_readconstraint()->ParseFromArray(
          readConstraint.data(), static_cast<int>(readConstraint.size()))) {
    VORN_ERROR(ApiCommon, "Failed to parse the rowconstraint");
    return code = EINVAL;
  }

  RowRequests& rows = inode.client().Attached<TableClient>().rows();
  // n also goes up after a Repair, but the limit is tested only at the end of the body. A row that
  // keeps answering EAGAIN is given up after the send with n = 15, the sixteenth.
  for (int n = 0;; ++n) {
    // Set anew for each send, so a retry carries the version that the table has by then.
    request.set_schemaversion(SchemaVersion(table));
    response.Clear();
    const Status sent =
        rows.DBJsonUpdateAndGetRPC(table, retry.tablet().fid, request, &response, pages.iovs());
    // Comes before the codes are judged, so `result` sees each reply, also one that is followed by
    // a retry.
    result->processResponse(&response, sent.code());
    // Once asked for, the refresh stays due: a later reply without the flag must not cancel it.
    refresh = refresh || response.updateschema();
    // The reply's status counts only when the send itself went through. The branches below tell
    // the two sources apart by sent.ok().
    const int rc = !sent.ok() ? sent.code() : response.status();
    // Copied before Repair or NewTablet can change the tablet, so the messages name the one that
    // answered.
    const Fid tablet = retry.tablet().fid;

    int error = 0;
    if (rc == ESTALE || rc == ERANGE) {
      Status answer(rc);
      // When Repair gives up, `answer` holds the code to end with: ESTALE goes on to the fatal
      // message below, another code returns at once.
      if (retry.Repair(&answer)) continue;
      if (answer.code() != ESTALE) return code = answer.code();
      VORN_ERROR(ApiCommon, "Error in UpdateAndGet operation for table %s, error %s(%lld)", name,
                 answer);
      error = ESTALE;
    } else if (rc != 0 && sent.ok()) {
      VORN_ERROR(ApiCommon, "Error in UpdateAndGetResponse for table %s, error: %s(%lld)", name,
                 ErrorText(rc), rc);
      return code = rc;
    } else if (rc != 0) {
      if (rc == EOPNOTSUPP) {
        VORN_ERROR(ApiCommon,
                   "Cannot perform UpdateAndGet since the bulkload attributeis set on the table");
      }
      const std::string user =
          request.has_creds() ? apiCommonGetUserName(request.creds().uid()) : "";
      VORN_ERROR(ApiCommon, "Error in UpdateAndGet operation for table %s accessErr=%s (%lld).",
                 name,
                 ErrorString(table, user, rc,
                             response.has_accessresp() ? &response.accessresp() : nullptr),
                 rc);
      error = rc;
    }

    RowVerdict verdict;
    if (error == 0) {
      // The request has one row, so past this test `count` is 1, and a counter equal to it means
      // that the row had that outcome.
      if (response.rows_size() != request.rows_size()) {
        VORN_ERROR(ApiCommon,
                   "Invalid response for table %s, tablet %llu.%llu.%llu, requested  = %lld, "
                   "response = %lld",
                   name, tablet, request.rows_size(), response.rows_size());
        return code = EINVAL;
      }
      verdict = JudgeRows(table, tablet, request, response, *result);
      error = verdict.error;
    }
    const int count = response.rows_size();
    if (error != 0 || (count > 0 && verdict.errRows == count)) {
      VORN_ERROR(ApiCommon,
                 "UpdateAndGet: FATAL error for table %s, tablet %llu.%llu.%llu, error = %lld",
                 name, tablet, error != 0 ? error : EINVAL);
      return code = error != 0 ? error : EINVAL;
    }
    if (verdict.success == count) {
      VORN_DEBUG(ApiCommon, "UpdateAndGet: Table %s, tablet %llu.%llu.%llu, SUCCESS rows = %lld",
                 name, tablet, count);
      return code = 0;
    }
    bool again = false;
    if (verdict.retry == count) {
      VORN_DEBUG(
          ApiCommon,
          "UpdateAndGet: Table %s, tablet %llu.%llu.%llu, Retrying op again backing off %lld", name,
          tablet, n);
      // The tablet is kept, as EAGAIN asks only for time; the pauses are of the growing kind
      // chosen when `retry` was made.
      retry.Pause();
      again = true;
    } else if (verdict.erange == count) {
      VORN_DEBUG(ApiCommon,
                 "UpdateAndGet: Table %s, tablet %llu.%llu.%llu, Retrying op again with updated "
                 "tablet",
                 name, tablet);
      // The key lies outside this tablet, so another send to it would bring ERANGE again. If no
      // new tablet is found, the call ends with the lookup's code.
      if (const Status found = retry.NewTablet(); !found.ok()) {
        VORN_DEBUG(ApiCommon, "UpdateAndGet, error refreshing tablet entry");
        return code = found.code();
      }
      again = true;
    } else {
      // Reached when no single counter covers the rows, as after a failed condition. With a
      // nonzero conditionstatus and an updatestatus of 0, `outcome` stays 0 and `again` false: the
      // call returns 0, and the failed condition is told through `result`.
      int outcome = 0;
      for (int i = 0; i < count; ++i) {
        const int status = response.rows(i).updatestatus();
        if (status != 0 && outcome == 0) outcome = status;
        if (status == ERANGE) {
          if (const Status found = retry.NewTablet(); !found.ok()) {
            VORN_DEBUG(ApiCommon, "UpdateAndGet, error refreshing tablet entry for row %d", i);
            return code = found.code();
          }
          outcome = 0;
          again = true;
        } else if (status == EAGAIN) {
          again = true;
        }
      }
      VORN_DEBUG(ApiCommon, "Need retrying %lld errCount=%lld num=%lld", again, verdict.errRows,
                 count);
      if (!again) return code = outcome;
    }
    if (n >= kMaxRowRetries) {
      VORN_ERROR(ApiCommon, "FATAL : Too many retries");
      return code = EINVAL;
    }
  }
}

}  // namespace vorn::fs

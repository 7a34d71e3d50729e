// The conditional writes: check-and-put, and update-and-get over put objects and over documents.

#include "table/rows/conditional.h"

#include <cerrno>

#include "base/error_text.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "base/xor_crc32.h"
#include "client/id_names.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/core/error_string.h"
#include "table/core/family_delete.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/put/row_encoding.h"
#include "table/put/row_pages.h"
#include "table/put/update_rows.h"
#include "table/rows/flush_first.h"
#include "table/rows/tablet_retry.h"

namespace vorn::fs {
namespace {

RowRequests& RowsOf(Inode& inode) { return inode.client().Attached<TableClient>().rows(); }

std::string Bytes(const RowPages& pages) {
  std::string bytes;
  bytes.reserve(pages.size());
  for (const iovec& page : pages.iovs()) {
    bytes.append(static_cast<const char*>(page.iov_base), page.iov_len);
  }
  return bytes;
}

constexpr RetryLines kCheckAndPutLines = {
    .range = "Table %s, ERANGE in checkAndPutOrDelete operation. Retrying with new tablet.",
    .moved = "Table %s, ESTALE in checkAndPutOrDelete operation. Retrying with new tablet."};

// The cells of a put into `request`, with the checksum of key and cells as one string.
Status EncodeCheckedPut(ApiCommonPut& put, bool json, std::string_view key,
                        CheckAndPutRequest& request) {
  RowPages pages;
  const uint64_t bound = EncodedSizeBound(put);
  pages.Reserve(bound > key.size() ? bound - key.size() + 32 : 32);
  RowColEncoder encoder(pages.Sink());
  VORN_TRY(put.encodeRow(&encoder, &pages, &request, json));
  pages.Trim();
  std::string data = Bytes(pages);
  // The checksum of key and data as one string: the data's part taken at its position.
  request.set_crc(XorCrc32::Compute(key) ^ XorCrc32::Compute(data.data(), data.size(), key.size()));
  request.set_putdata(std::move(data));
  request.set_isdelete(false);
  return Status::Ok();
}

}  // namespace

int apiCommonCheckAndPutOrDeleteRPC(ApiCommonPut* put, Inode& inode, bool flushFirst,
                                    std::string_view key, const CellCondition& condition) {
  if (put == nullptr) return -EINVAL;
  Table& table = inode.Attached<Table>();
  const std::string name = table.name();
  CheckAndPutRequest request;
  CheckAndPutResponse response;
  request.set_key(std::string(key));
  if (condition.familyId) request.set_familyid(*condition.familyId);
  if (condition.qualifier) request.set_qualifier(std::string(*condition.qualifier));
  if (condition.value) request.set_value(std::string(*condition.value));

  const uint8_t kind = put->getType();
  if (put_kind::IsBuffered(kind)) {
    VORN_ERROR(ApiCommon, "CheckAndPutOrDelete does not support buffered put, the put type is %c",
               kind);
    return -EINVAL;
  }
  if (kind == put_kind::kRowDelete || kind == put_kind::kRowDeleteAsync) {
    request.set_crc(XorCrc32::Compute(key));
    request.set_isdelete(true);
  } else if (table.flags().json || !EncodeCheckedPut(*put, false, key, request).ok()) {
    VORN_ERROR(ApiCommon, "Invalid CheckAndPutOrDelete request for table %s", name);
    return -EINVAL;
  }

  if (flushFirst) {
    if (const Status flushed = FlushKeyRange(inode, key); !flushed.ok()) {
      VORN_ERROR(ApiCommon,
                 "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld",
                 name, DumpPrintableString(key), flushed.code());
    }
  }

  bool refresh = false;
  TabletRetry retry(inode, key, kCheckAndPutLines);
  const Status sent = SendToRowTablet(retry, request, response, &refresh, [&](const Fid& tablet) {
    return RowsOf(inode).DBCheckAndPutRPC(table, tablet, request, &response);
  });
  if (sent.code() == ESTALE) {
    VORN_ERROR(ApiCommon, "Error in checkAndPutOrDelete operation for table %s, error %s(%lld)",
               name, sent);
  } else if (!sent.ok()) {
    if (sent.code() == EOPNOTSUPP) {
      VORN_ERROR(ApiCommon,
                 "Cannot perform checkAndPutOrDelete since the bulkload attributeis set on the "
                 "table");
    }
    VORN_ERROR(ApiCommon,
               "Error in checkAndPutOrDelete operation for table %s, error %s %lld "
               "putExecuted=%lld",
               name, ErrorText(sent), sent.code(), response.putexecuted());
  }
  RefreshSchemaIf(inode, refresh);
  if (response.has_putexecuted() && response.putexecuted()) put->setStatus(1);
  return sent.code();
}

namespace {

constexpr RetryLines kUpdateAndGetLines = {
    .range =
        "apiCommonUpdateAndGetRPC: Table %s, ERANGE in UpdateAndGet operation. Retrying with "
        "new tablet.",
    .moved =
        "apiCommonUpdateAndGetRPC: Table %s, ESTALE in UpdateAndGet operation. Retrying with "
        "new tablet."};

}  // namespace

int apiCommonUpdateAndGetRPC(std::vector<ApiCommonPut*>& puts, Inode& inode, bool flushFirst,
                             std::string_view key, bool checkLackOfColumn,
                             ApiCommonRowConstraint* constraint,
                             std::optional<std::string_view> condition, bool requestFlag) {
  if (puts.empty()) return EINVAL;
  Table& table = inode.Attached<Table>();
  const std::string name = table.name();
  const TableFlags flags = table.flags();
  UpdateAndGetRequest request;
  UpdateAndGetResponse response;
  if (requestFlag) request.set_ischangelog(true);
  UpdateAndGetRequest_RowWithCondition* row = request.add_rows();
  row->set_checkabsent(checkLackOfColumn);
  if (constraint != nullptr) {
    constraint->encodeRowConstraintMsg(row->mutable_checkconstraint(), flags.json, flags.stream);
  }
  row->mutable_checkconstraint()->set_readallcfs(false);

  ApiCommonPut* const first = puts.front();
  const ScopeGuard report([&] {
    const bool applied = response.rows_size() > 0 && response.rows(0).conditionstatus() == 1;
    first->setStatus(applied ? 1 : 0);
  });
  RowPages pages;
  if (const Status prepared = PrepareCompressedRowWithCond(key, condition, puts, row, false, pages);
      !prepared.ok()) {
    VORN_ERROR(ApiCommon, "Invalid UpdateAndGet request for table %s, error %s(%lld)", name,
               prepared);
    return prepared.code();
  }
  if (flushFirst) {
    if (const Status flushed = FlushKeyRange(inode, key); !flushed.ok()) {
      VORN_ERROR(ApiCommon,
                 "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld",
                 name, DumpPrintableString(key), flushed.code());
      return flushed.code();
    }
  }

  bool refresh = false;
  TabletRetry retry(inode, key, kUpdateAndGetLines, RetryPause::Growing());
  Status result = retry.Lookup();
  while (result.ok()) {
    request.set_schemaversion(SchemaVersion(table));
    response.Clear();
    result = RowsOf(inode).DBUpdateAndGetRPC(table, retry.tablet().fid, request, &response,
                                             pages.iovs());
    refresh = refresh || response.updateschema();
    if (!result.ok()) {
      if (!retry.Repair(&result)) break;
      result = Status::Ok();
      continue;
    }
    // A row that the server refused is the outcome, unless it asks to be sent again.
    const int row_status = response.rows_size() > 0 ? response.rows(0).updatestatus() : 0;
    if (row_status == ERANGE) {
      result = retry.NewTablet();
      continue;
    }
    if (row_status == EAGAIN) {
      retry.Pause();
      continue;
    }
    result = Status(row_status);
    break;
  }
  switch (result.code()) {
    case 0:
      break;
    case EOPNOTSUPP:
      VORN_ERROR(ApiCommon,
                 "apiCommonUpdateAndGetRPC: Cannot perform UpdateAndGet since the bulkload "
                 "attributeis set on the table");
      break;
    case ENOSYS:
      VORN_ERROR(ApiCommon,
                 "apiCommonUpdateAndGetRPC: Cannot perform UpdateAndGet since the server does not "
                 "support UpdateAndGetRPC");
      break;
    default:
      VORN_ERROR(ApiCommon,
                 "apiCommonUpdateAndGetRPC: Error in UpdateAndGet operation for table %s, error "
                 "%s(%lld)",
                 name, result);
      break;
  }
  RefreshSchemaIf(inode, refresh);
  return result.code();
}

}  // namespace vorn::fs

/*
 * Turns a batch of puts and an optional condition into one payload and the records that describe
 * it. A first pass over the sorted puts marks the empty ones and sums the size estimates of the
 * rest, so that the pages are reserved in one step. A second pass adds a record for each remaining
 * put and encodes it into the pages through the encoder's sink. The condition's bytes follow the
 * last row.
 */
#include "table/put/update_rows.h"

#include <algorithm>

#include "base/error_text.h"
#include "base/page_list.h"
#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/put/row_encoding.h"
#include "table/put/row_objects.h"
#include "table/put/row_pages.h"

namespace vorn::fs {

Status PrepareCompressedRowWithCond(std::string_view key, std::optional<std::string_view> condition,
                                    std::vector<ApiCommonPut*>& puts,
                                    UpdateAndGetRequest_RowWithCondition* row, bool flag,
                                    RowPages& pages) {
  VORN_DEBUG(Client, "IovBuffer Enter PrepareCompressedRowWithCond -- ");
  if (puts.empty()) return Status(EINVAL);
  std::ranges::stable_sort(
      puts, [](ApiCommonPut* a, ApiCommonPut* b) { return a->getKey() < b->getKey(); });
  uint64_t total = condition ? condition->size() : 0;
  // Indexed by position after the sort, so the order of `puts` must not change between the two
  // loops.
  std::vector<bool> skipped(puts.size());
  for (size_t i = 0; i < puts.size(); ++i) {
    ApiCommonPut& put = *puts[i];
    VORN_DEBUG(Client,
               "PrepareCompressedRowWithCond numCells = %lld, iter=%lld, type=%lld, "
               "numFamilies=%lld, rowSize=%lld",
               put.getNumCells(), i, put.getType(), put.getNumFamilies(), put.getRowSize());
    if (IsEmptyRow(put)) {
      VORN_DEBUG(Client,
                 "PrepareCompressedRowWithCond: Ignoring put request with no data, row# %lld", i);
      skipped[i] = true;
      continue;
    }
    total += EncodedSizeBound(put);
    // The sum starts with the condition's size and is tested before anything is reserved or added
    // to `row`.
    if (total >= kMaxRowBytes) {
      VORN_ERROR(Client, "Skipping a large row for key = %s, size = %lu, limit = %lld, iter=%lld",
                 DumpPrintableString(key), total, kMaxRowBytes, i);
      return Status(E2BIG);
    }
  }
  pages.Reserve(total);
  VORN_DEBUG(Client,
             "--IovBuffer AllocSpace required space=%lld, bytesAlloced_=%lld, nsiov_ = %lld, "
             "currentIov_ = %lld, pageSize = %lld",
             total, pages.capacity(), pages.iovs().size(), 0, kPageSize);
  RowColEncoder encoder(pages.Sink());
  for (size_t i = 0; i < puts.size(); ++i) {
    if (skipped[i]) continue;
    VORN_DEBUG(Client, "PrepareCompressedRowWithCond: row# %lld, bytes = %lld", i, pages.size());
    CompressedRow& rec = *row->add_compressedrows();
    if (const Status status = EncodeRowRecord(*puts[i], rec, encoder, pages, flag, false);
        !status.ok()) {
      VORN_DEBUG(Client, "IovBuffer Freed %lld iovs", pages.iovs().size());
      pages.Clear();
      return status;
    }
  }
  if (condition) pages.AddBytes(*condition);
  // The length locates the condition from the payload's end: 20 in a payload of 300 bytes means
  // bytes 280 to 299. An empty condition gives 0, as does none.
  row->set_conditionlen(condition ? static_cast<uint32_t>(condition->size()) : 0);
  pages.Trim();
  VORN_DEBUG(Client, " -- IovBuffer Exit PrepareCompressedRowWithCond -- nsiov_ = %llu",
             pages.iovs().size());
  return Status::Ok();
}

}  // namespace vorn::fs

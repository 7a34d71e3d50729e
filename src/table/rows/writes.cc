// Increments, appends, and puts and deletes through the put buffers.

#include "table/rows/writes.h"

#include <google/protobuf/arena.h>

#include <cerrno>
#include <deque>

#include "base/error_text.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/put/put_buffers.h"
#include "table/put/row_encoding.h"
#include "table/rows/flush_first.h"
#include "table/rows/tablet_retry.h"

namespace vorn::fs {
namespace {

RowRequests& RowsOf(Inode& inode) { return inode.client().Attached<TableClient>().rows(); }

constexpr RetryLines kIncrementLines = {
    .range = "Table %s, ERANGE in increment operation. Retrying with new tablet.",
    .moved = "Table %s, ESTALE in increment operation. Retrying with new tablet."};

constexpr RetryLines kAppendLines = {
    .range = "ERANGE in append operation. Retrying with new tablet.",
    .moved = "Table %s, ESTALE in append operation. Retrying with new tablet."};

}  // namespace

// The request is built once and then sent by SendToRowTablet, which may call the lambda again with
// another tablet. The reply's shape is checked before processResponse passes any value to the
// object.
int apiCommonIncrement(ApiCommonIncrement* inc, Inode& inode, bool flushFirst) {
  if (inc == nullptr) return -EINVAL;
  Table& table = inode.Attached<Table>();
  const TableFlags flags = table.flags();
  // The request and the reply, with their constraint, key and cells, live in an arena whose first
  // block is on the stack: an increment of a few cells allocates nothing for them.
  alignas(8) char first_block[1024];
  google::protobuf::Arena messages(first_block, sizeof first_block);
  IncrementRequest& request = *google::protobuf::Arena::CreateMessage<IncrementRequest>(&messages);
  IncrementResponse& response =
      *google::protobuf::Arena::CreateMessage<IncrementResponse>(&messages);
  inc->encodeRowConstraintMsg(request.mutable_constraint(), flags.json, flags.stream);
  // Comes after encodeRowConstraintMsg, so this value holds whatever the encoding wrote.
  request.mutable_constraint()->set_readallcfs(false);
  inc->encodeIncDeltas(&request);
  const std::string_view key = inc->getKey();
  // The key is a view that the flush, the retry and the log lines go on using, so it is released
  // only when the function returns, on each path.
  const ScopeGuard release([&] { inc->releaseKey(key); });
  request.set_key(key.data(), key.size());

  // Puts of this key that still wait in the buffers go out before the increment does. When that
  // fails, the increment is not sent.
  if (flushFirst) {
    if (const Status flushed = FlushKeyRange(inode, key); !flushed.ok()) {
      VORN_ERROR(ApiCommon,
                 "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld",
                 table.name(), DumpPrintableString(key), flushed.code());
      return flushed.code();
    }
  }
  VORN_DEBUG(ApiCommon, "IncrementRPC: table %s, keySize = %lld, numColumns = %lld", table.name(),
             key.size(), inc->getNumColumns());

  bool refresh = false;
  TabletRetry retry(inode, key, kIncrementLines);
  const Status sent = SendToRowTablet(retry, request, response, &refresh, [&](const Fid& tablet) {
    return RowsOf(inode).DBIncrementRPC(table, tablet, request, &response);
  });

  // A reply of the wrong shape is refused with -EINVAL, as an append's is, for every kind of
  // increment object and before any of its values reaches the caller.
  const bool shaped = sent.ok() && response.cells_size() == inc->getNumColumns();
  // The exchange's failure comes first, then the object's own. A reply of 2 cells for an increment
  // of 3 columns reaches neither: it becomes EINVAL here, and processResponse is not called.
  const Status failed = !sent.ok() ? sent
                        : shaped   ? inc->processResponse(&response)
                                   : Status(EINVAL);
  // Looks at `sent` alone, so this hint is about the server's or transport's answer; the general
  // line below follows it.
  if (sent.code() == EOPNOTSUPP) {
    VORN_ERROR(ApiCommon,
               "Cannot perform IncrementRPC since the bulkload attribute is set on the table");
  }
  if (!failed.ok()) {
    VORN_ERROR(ApiCommon, "Error in increment operation for table %s, error: %s(%lld)",
               table.name(), failed);
  }
  // Only a reply of the wrong shape is negated here. An EINVAL that came from the exchange stays
  // positive, so the caller can tell the two apart.
  const int result = sent.ok() && !shaped ? -EINVAL : failed.code();
  // Runs after failures too, and has no influence on the result, which is fixed by now.
  RefreshSchemaIf(inode, refresh);
  return result;
}

// Reads the put's cells into the request, sends it to the row's tablet, and hands the reply to the
// put only if the caller wants results and their number fits.
int apiCommonAppend(ApiCommonPut* put, Inode& inode, bool flushFirst, bool needResult) {
  if (put == nullptr) return -EINVAL;
  Table& table = inode.Attached<Table>();
  const std::string_view key = put->getKey();
  // Set up before the first check that can refuse the put, so that each return from here on
  // releases the key and the key values.
  const ScopeGuard release([&] {
    put->releaseKey();
    put->releaseAllKeyValues();
  });
  if (put->getType() != put_kind::kPut) {
    VORN_ERROR(ApiCommon, "Append of table %s refused: a put of kind %d, not a plain put",
               table.name(), put->getType());
    return -EINVAL;
  }
  AppendRequest request;
  AppendResponse response;
  if (const Status read =
          put->readKeyValues(request.mutable_constraint(), &request, table.flags().json);
      !read.ok()) {
    VORN_ERROR(ApiCommon, "Error in reading KeyValues from VornPut");
    // Nothing has been sent yet, so the code is negated, unlike the codes of the flush and of the
    // exchange below.
    return -read.code();
  }
  request.set_needresult(needResult);
  request.set_key(std::string(key));

  if (flushFirst) {
    if (const Status flushed = FlushKeyRange(inode, key); !flushed.ok()) {
      VORN_ERROR(ApiCommon, "Failed to flush buffered puts in range or key=%s, error = %lld",
                 DumpPrintableString(key), flushed.code());
      return flushed.code();
    }
  }

  bool refresh = false;
  TabletRetry retry(inode, key, kAppendLines);
  const Status sent = SendToRowTablet(retry, request, response, &refresh, [&](const Fid& tablet) {
    return RowsOf(inode).DBAppendRPC(table, tablet, request, &response);
  });

  int result = 0;
  if (sent.ok()) {
    // Counts are compared only when results were asked for. With 2 values sent and 1 returned, the
    // put is left as it was and the caller gets -EINVAL.
    if (needResult && request.values_size() != response.newvalues_size()) {
      VORN_ERROR(ApiCommon, "Invalid response for append requested (%lld),returned (%lld)",
                 request.values_size(), response.newvalues_size());
      result = -EINVAL;
    } else if (needResult) {
      put->processResponse(&response);
    }
  } else if (sent.code() == ESTALE) {
    VORN_ERROR(ApiCommon, "Error in append operation table %s, fid = %llu.%llu.%llu, error  = %lld",
               table.name(), table.fid(), sent.code());
    result = sent.code();
  } else {
    if (sent.code() == EOPNOTSUPP) {
      VORN_ERROR(ApiCommon,
                 "Cannot perform append since the bulkload attribute is set on the table");
    }
    VORN_ERROR(ApiCommon,
               "Error in append operation on table %s, fid = %llu.%llu.%llu, error  = %lld",
               table.name(), table.fid(), sent.code());
    result = sent.code();
  }
  RefreshSchemaIf(inode, refresh);
  return result;
}

namespace {

// One put at a time, each to the buffer of its key's range.
Status PutEach(std::vector<ApiCommonPut*>& puts, Inode& inode, const PutOptions& options,
               std::vector<PutFate>& fates) {
  PutBuffers& buffers = inode.Attached<PutBuffers>();
  for (size_t i = 0; i < puts.size(); ++i) {
    bool taken = false;
    // The first failure leaves the loop at once: puts already taken keep kHandedOver, the rest
    // stay kCallers. A put that is passed over without a failure leaves `taken` false and stays
    // the caller's too.
    VORN_TRY(buffers.PutListed(puts[i], i, options, &taken));
    if (taken) fates[i] = PutFate::kHandedOver;
  }
  return Status::Ok();
}

// Every put a mutation of the first one's row, into one buffer together.
Status PutMutations(std::vector<ApiCommonPut*>& puts, Inode& inode, PutBufferWaiter* waiter,
                    CollectedBuffers* collected, std::vector<PutFate>& fates) {
  Table& table = inode.Attached<Table>();
  std::string key;
  std::string uuid;
  // The first put's key stands for the whole batch. The keys of the later puts are not compared
  // with it, so the caller has to group them by row.
  puts.front()->getKey(&key);
  puts.front()->getTableUuid(&uuid);
  std::deque<ApiCommonPut*> rows;
  std::deque<uint64_t> sizes;
  // Indexes of the puts accepted so far. Their fates are settled together: all handed over, all
  // destroyed, or all left with the caller.
  std::vector<size_t> taken;
  uint64_t total = 0;
  for (size_t i = 0; i < puts.size(); ++i) {
    ApiCommonPut* put = puts[i];
    VORN_DEBUG(ApiCommon, " RowMut numCells = %lld, iter=%lld, typ=%lld, nf=%lld, rs=%lld",
               put->getNumCells(), i, put->getType(), put->getNumFamilies(), put->getRowSize());
    if (IsEmptyRow(*put)) {
      VORN_DEBUG(ApiCommon, "PutRowMut: Ignoring put request with no data for table %s, row# %lld",
                 table.name(), i);
      continue;
    }
    const uint64_t size = EncodedSizeBound(*put);
    total += size;
    // The limit is on the running sum for the row, and reaching it is already too much: with a
    // limit of 100, sizes of 60 and 40 are refused at the second put.
    if (total >= kMaxRowBytes) {
      VORN_ERROR(ApiCommon,
                 "Skipping a large row for table %s, key = %s, size = %lu, limit = %lld, iter=%lld",
                 table.name(), DumpPrintableString(key), total, kMaxRowBytes, i);
      // Only the puts accepted before this one are destroyed, and their slots become null. The put
      // that crossed the limit and those after it stay kCallers, so the caller must look at the
      // fates before it touches or frees anything.
      for (const size_t gone : taken) {
        delete puts[gone];
        puts[gone] = nullptr;
        fates[gone] = PutFate::kDestroyed;
      }
      return Status(E2BIG);
    }
    put->acquireGlobalReference();
    rows.push_back(put);
    sizes.push_back(size);
    taken.push_back(i);
    (void)put->getTableUuid();
  }
  // rows and sizes run in parallel, one size per put, and both are moved away. The fates change
  // only after success, so after a refusal here they still say kCallers.
  const Status added = inode.Attached<PutBuffers>().PutRowMut(
      key, std::move(rows), std::move(sizes), total, waiter, collected);
  if (!added.ok()) {
    VORN_ERROR(ApiCommon, "PutRowMut failed for table %s, error: %s (%lld), row# %lld",
               table.name(), added, added.code(), puts.size());
    return added;
  }
  for (const size_t i : taken) fates[i] = PutFate::kHandedOver;
  return Status::Ok();
}

}  // namespace

int apiCommonPutOrDelete(std::vector<ApiCommonPut*>& puts, Inode& inode, bool flush, bool wait,
                         bool rowMut, std::vector<PutFate>* fates) {
  std::vector<PutFate> own;
  std::vector<PutFate>& fate = fates != nullptr ? *fates : own;
  // Clears whatever an earlier call left and gives entry i to puts[i]. It comes before the empty
  // check, so an empty batch gives empty fates.
  fate.assign(puts.size(), PutFate::kCallers);
  if (puts.empty()) return 0;
  Table& table = inode.Attached<Table>();
  VORN_DEBUG(ApiCommon, " -- Enter API PutOrDeleteRPC -- table %s", table.name());

  PutBufferWaiter waiter;
  CollectedBuffers collected;
  // A null waiter or collection is how the put paths learn that the caller does not wait or does
  // not flush.
  PutBufferWaiter* const waiting = wait ? &waiter : nullptr;
  CollectedBuffers* const collecting = flush ? &collected : nullptr;
  const Status put = rowMut
                         ? PutMutations(puts, inode, waiting, collecting, fate)
                         : PutEach(puts, inode, {.waiter = waiting, .collected = collecting}, fate);

  Status result = put;
  // The flush runs even after a refusal, for the buffers collected up to then. If the third of
  // five puts is refused, the buffers of the first two are still flushed.
  if (flush && !collected.empty()) {
    VORN_DEBUG(ApiCommon, "PutOrDeleteRPC: Flushing %lld", collected.size());
    const Status flushed =
        inode.Attached<PutBuffers>().FlushSpecificPutBuffers(collected, waiting, wait);
    // A refused put outranks a failed flush; the flush's code counts only when the puts went well.
    if (result.ok()) result = flushed;
  }
  VORN_DEBUG(ApiCommon, " -- Exit API PutOrDeleteRPC -- table %s, error = %lld", table.name(),
             result.code());
  return result.code();
}

}  // namespace vorn::fs

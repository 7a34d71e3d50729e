// The batched get: keys grouped into requests of one tablet, sent in parallel, rows that the
// server sends back regrouped and sent again.

#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "dispatch/condition.h"
#include "dispatch/engine.h"
#include "dispatch/mutex.h"
#include "dispatch/wait_group.h"
#include "file/inode/async_call.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "proto/security.pb.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/tablet_entry.h"
#include "table/core/tablet_locator.h"
#include "table/put/slow_op.h"
#include "table/rows/arena_chain.h"
#include "table/rows/flush_first.h"
#include "table/rows/gets.h"
#include "table/rows/tablet_retry.h"

namespace vorn::fs {
namespace {

// Get requests and replies that the calls of one thread use again. A cleared message keeps its
// rows, and they the memory of their keys, constraints and families, so that the next request of
// as many rows allocates nothing, nor does the parse of the next reply of as many: keys longer
// than a string holds in place cost an allocation each in a new request, also in an arena, and a
// reply parsed into an arena that another thread made takes each row's memory by the arena's
// slow path. A call gives an op's messages back as soon as that op's results are made, so in the
// order in which its requests were answered, and they are taken again in the order given back: a
// message keeps the room of the largest op that it served, so that calls like the last ones find
// each message large enough. Taking and giving back never wait, so a fiber keeps its thread
// meanwhile.
template <typename Message>
class KeptMessages {
 public:
  static std::unique_ptr<Message> Take() {
    std::vector<std::unique_ptr<Message>>& kept = Thread();
    if (kept.empty()) return std::make_unique<Message>();
    std::unique_ptr<Message> message = std::move(kept.front());
    kept.erase(kept.begin());
    message->Clear();
    return message;
  }

  // Keeps a message for the next call unless the thread keeps enough, or it is large. It is
  // cleared when it is taken again, so that the call that gives it back, which is about to
  // return, does not wait for that.
  static void GiveBack(std::unique_ptr<Message> message) {
    std::vector<std::unique_ptr<Message>>& kept = Thread();
    if (kept.size() >= kMost || Room(*message) > kLargest) return;
    kept.push_back(std::move(message));
  }

 private:
  // A repeated field keeps the elements of an earlier use that a later one left unused, cleared,
  // with their own room: added again, they are measured with the others. The next Take clears
  // them.
  template <typename Field>
  static void ShowCleared(Field& field) {
    for (int i = field.ClearedCount(); i > 0; --i) field.Add();
  }

  // About what a cleared request goes on holding: the room of its keys, which a shorter key set
  // later keeps, and of its rows' columns and filters. A row keeps its constraint and filter,
  // cleared, once it had them.
  static size_t Room(GetRequest& request) {
    ShowCleared(*request.mutable_rows());
    size_t bytes = request.rows().Capacity() * sizeof(void*);
    for (GetRequest_Row& row : *request.mutable_rows()) {
      bytes += sizeof row + row.key().capacity();
      if (&row.constraint() != &RowConstraint::default_instance()) {
        bytes += Room(*row.mutable_constraint());
      }
      if (const FilterMsg& filter = row.filter(); &filter != &FilterMsg::default_instance()) {
        bytes += sizeof filter + filter.id().capacity() + filter.serializedstate().capacity();
      }
    }
    return bytes;
  }

  static size_t Room(RowConstraint& constraint) {
    ShowCleared(*constraint.mutable_qualifiers());
    size_t bytes = sizeof constraint + constraint.qualifiers().Capacity() * sizeof(void*) +
                   constraint.componentsordinalprojected().Capacity() * sizeof(uint32_t);
    for (Qualifier& qualifier : *constraint.mutable_qualifiers()) {
      ShowCleared(*qualifier.mutable_columns());
      bytes += sizeof qualifier + qualifier.columns().Capacity() * sizeof(void*);
      for (const std::string& column : qualifier.columns()) {
        bytes += sizeof column + column.capacity();
      }
    }
    return bytes;
  }

  // A reply's rows and their lists of families, with the families that a row keeps cleared from
  // an earlier reply, which the next parse fills again.
  static size_t Room(GetResponse& response) {
    ShowCleared(*response.mutable_rows());
    size_t bytes =
        response.rows().Capacity() * sizeof(void*) + response.accessresp().qualifier().capacity();
    for (const GetResponse_Row& row : response.rows()) {
      const auto& families = row.families();
      bytes += sizeof row + families.Capacity() * sizeof(void*) +
               (families.size() + families.ClearedCount()) * sizeof(FamilyValueIndex);
    }
    return bytes;
  }

  static constexpr size_t kMost = 16;           // The messages of a get of 1,600 rows.
  static constexpr size_t kLargest = 64 << 10;  // Bytes.

  static std::vector<std::unique_ptr<Message>>& Thread() {
    thread_local std::vector<std::unique_ptr<Message>> kept;
    return kept;
  }
};

// One get request: rows of one tablet, and for each the index of its get in the caller's list.
// The request and its reply are ones that the thread used before, when it has them.
struct BatchedGetOp {
  BatchedGetOp() = default;
  BatchedGetOp(const BatchedGetOp&) = delete;
  BatchedGetOp& operator=(const BatchedGetOp&) = delete;
  // On the thread of the call, once no request of the call is out.
  ~BatchedGetOp() { GiveBackMessages(); }

  // Once the op's results are made: nothing reads its request or its reply after that.
  void GiveBackMessages() {
    if (kept_request != nullptr) KeptMessages<GetRequest>::GiveBack(std::move(kept_request));
    if (kept_response != nullptr) KeptMessages<GetResponse>::GiveBack(std::move(kept_response));
  }

  std::vector<int> getIdxs;
  std::unique_ptr<GetRequest> kept_request = KeptMessages<GetRequest>::Take();
  std::unique_ptr<GetResponse> kept_response = KeptMessages<GetResponse>::Take();
  // Until GiveBackMessages, after which they may be another op's or gone.
  GetRequest& request = *kept_request;
  GetResponse& response = *kept_response;
  std::shared_ptr<const TabletEntry> tablet;
  iovec payload = {};
  Arena* arena = nullptr;

  // The get of each row, at INFO, for a look at an op in a debugger.
  void printGetIdxs() const {
    VORN_INFO(ApiCommon, "getIdxs has size %lld", getIdxs.size());
    for (size_t i = 0; i < getIdxs.size(); ++i) {
      VORN_INFO(ApiCommon, " idx[%lld]=%lld", i, getIdxs[i]);
    }
  }
};

// What one batched get shares between the caller's thread and the operations that run its
// requests. The caller's thread groups the keys; a lone request it runs itself, else each request
// runs as an operation on the table's queue while the caller makes the results of each op whose
// rows were taken. The ops only write the result members of the gets of their own rows.
struct BatchedGetState {
  BatchedGetState(Inode& table, std::vector<ApiCommonGet*>& gets);
  ~BatchedGetState();

  // A new op with its own arena in the chain.
  BatchedGetOp* NewOp();

  // Counts a callback that is about to run.
  void Begin() {
    outstanding.Add();
    const MutexLock lock(mutex);
    ++running;
  }

  // Counts out a callback that Begin counted: it has ended, or it could not start.
  void End() {
    {
      const MutexLock lock(mutex);
      --running;
      taken_or_done.NotifyAll();
    }
    outstanding.Done();
  }

  // Records a hard error; every op stops at its next request.
  void Fail(int code) { error.store(code, std::memory_order_relaxed); }

  Inode& inode;
  Table& table;
  const bool json;
  std::vector<ApiCommonGet*>& gets;
  WaitGroup outstanding;
  std::atomic<int> error = 0;  // Signed as the call's result.
  std::atomic<bool> refresh_schema = false;

  Mutex mutex;
  ArenaChain* arenas;                             // Guarded by mutex; the call's reference.
  std::deque<std::unique_ptr<BatchedGetOp>> ops;  // Guarded by mutex.
  // Ops whose rows were taken, for the caller to make their results; and how many callbacks
  // still run. Guarded by mutex; `taken_or_done` tells of either.
  std::vector<BatchedGetOp*> taken;
  int running = 0;
  Condition taken_or_done;
};

constexpr size_t kMaxRowsPerRequest = 100;

TableClient& TablesOf(Inode& inode) { return inode.client().Attached<TableClient>(); }

std::string Printable(std::string_view key) { return DumpPrintableString(key); }

// How a callback goes on after an op.
enum class Next { kNextOp, kSameOp, kStop };

// The ops that one callback works through, and the op that gathers rows to send again.
struct OpQueue {
  std::deque<BatchedGetOp*> ops;
  BatchedGetOp* split = nullptr;
};

// A split op for `row`: the tablet of the row's key after ERANGE, else the op's own.
BatchedGetOp* NewSplitOp(BatchedGetState& state, const BatchedGetOp& op, int status,
                         std::string_view key, int index) {
  BatchedGetOp* split = state.NewOp();
  if (op.request.has_ischangelog()) split->request.set_ischangelog(op.request.ischangelog());
  *split->request.mutable_creds() = op.request.creds();
  VORN_DEBUG(ApiCommon, "Creat a new splitOp for table %s with start index %lld",
             state.table.name(), index);
  if (status != ERANGE) {
    split->tablet = op.tablet;
    return split;
  }
  TabletLocator& locator = TablesOf(state.inode).locator();
  locator.InvalidateTabletEntry(state.table, *op.tablet);
  Result<std::shared_ptr<const TabletEntry>> found = locator.GetTabletEntry(state.table, key);
  if (!found.ok()) {
    VORN_ERROR(ApiCommon,
               "get ERANGE error for table %s, during new splitOp creation, return failure",
               state.table.name());
    state.Fail(found.code());
    return nullptr;
  }
  split->tablet = *std::move(found);
  return split;
}

// Puts a row that the server sent back into the split op that covers its key.
bool SendAgain(BatchedGetState& state, BatchedGetOp& op, int l, int status, OpQueue& queue) {
  const GetRequest_Row& row = op.request.rows(l);
  const std::string key = Printable(row.key());
  const std::string name = state.table.name();
  VORN_DEBUG(ApiCommon,
             "Get returned ERANGE/EFBIG/ErrContainerNotOnNode for table %s, key = %s row = %lld, "
             "status = %lld",
             name, key, l, status);
  if (queue.split != nullptr && queue.split->tablet->Contains(row.key())) {
    VORN_DEBUG(
        ApiCommon,
        "Add get with error ERANGE/EFBIG/ErrContainerNotOnNode to back to splitOp for retry, "
        "table %s, key = %s row = %lld, status = %lld",
        name, key, l, status);
  } else {
    if (queue.split != nullptr) {
      VORN_INFO(ApiCommon,
                "Add existing splitOp back to ops for retry for table %s with %lld rows ", name,
                queue.split->request.rows_size());
      queue.ops.push_back(queue.split);
    }
    queue.split = NewSplitOp(state, op, status, row.key(), op.getIdxs[l]);
    if (queue.split == nullptr) return false;
  }
  *queue.split->request.add_rows() = row;
  queue.split->getIdxs.push_back(op.getIdxs[l]);
  VORN_DEBUG(ApiCommon,
             "Add get ops previously failed with error ERANGE/EFBIG/ErrContainerNotOnNode back to "
             "splitOp for table %s, key = %s row = %lld, status = %lld",
             name, key, l, status);
  return true;
}

// The rows of a reply: results noted, rows to send again gathered, a row error recorded.
Next TakeRows(BatchedGetState& state, BatchedGetOp& op, OpQueue& queue) {
  // Only a trace line that is written reads the name.
  const auto name = [&] { return state.table.name(); };
  for (int l = 0; l < op.response.rows_size(); ++l) {
    const int status = op.response.rows(l).status();
    int error = 0;
    switch (status) {
      case 0: {
        ApiCommonGet* get = state.gets[op.getIdxs[l]];
        get->resultOp_ = &op;
        get->resultIndex_ = l;
        continue;
      }
      case ENOENT:
        error = -ENOENT;
        break;
      case EINVAL:
        if (state.json) {
          VORN_ERROR(ApiCommon, "Got EINVAL for json table, go to retry ");
          state.Fail(EAGAIN);
          return Next::kStop;
        }
        error = -EINVAL;
        break;
      case ENODEV:
      case EFBIG:
      case ERANGE:
        if (!SendAgain(state, op, l, status, queue)) return Next::kStop;
        continue;
      default:
        error = -status;
        break;
    }
    VORN_ERROR(ApiCommon,
               "get op failed for table %s with error on key = %s in row = %lld, status = %lld "
               "err = %lld",
               name(), Printable(op.request.rows(l).key()), op.getIdxs[l], status, error);
    state.Fail(error);
    return Next::kStop;
  }
  return Next::kNextOp;
}

// One exchange of an op, and what its answer asks for.
Next SendOp(BatchedGetState& state, BatchedGetOp& op, OpQueue& queue) {
  Table& table = state.table;
  // Only a trace line that is written reads the name.
  const auto name = [&] { return table.name(); };
  op.request.set_schemavn(SchemaVersion(table));
  op.response.Clear();
  op.payload = {};
  VORN_DEBUG(ApiCommon, "DBGetRPC for table %s, send rpc with (%lld) keys", name(),
             op.request.rows_size());
  Status status =
      TablesOf(state.inode)
          .rows()
          .DBGetRPC(table, op.tablet->fid, op.request, &op.response, &op.payload, *op.arena);
  if (op.response.schemachanged()) state.refresh_schema.store(true, std::memory_order_relaxed);

  if (status.code() == ESTALE) {
    TabletLocator& locator = TablesOf(state.inode).locator();
    locator.ForgetStaleTablet(table, op.tablet->fid);
    Result<std::shared_ptr<const TabletEntry>> found =
        locator.GetTabletEntry(table, op.request.rows(0).key());
    if (!found.ok()) {
      VORN_ERROR(ApiCommon,
                 "DBGetRPC for table %s received rpc with ESTALE error, refresh with "
                 "GetTabletEntry failed",
                 name());
      state.Fail(found.code());
      return Next::kStop;
    }
    const bool moved = (*found)->fid != op.tablet->fid;
    op.tablet = *std::move(found);
    if (moved) {
      VORN_DEBUG(ApiCommon,
                 "Got ESTALE during Get for table %s, trying again after refreshing tablet-map",
                 name());
      return Next::kSameOp;
    }
  }
  if (!status.ok()) {
    if (status.code() == EOPNOTSUPP) {
      VORN_ERROR(ApiCommon,
                 "Cannot perform get operation since the bulkload attribute is set on the table");
    }
    VORN_ERROR(ApiCommon, "Error in DBGetRPC for table %s, error: %s(%lld)", name(), status);
    state.Fail(status.code());
    return Next::kStop;
  }

  if (op.response.rows_size() != op.request.rows_size()) {
    VORN_ERROR(ApiCommon,
               "Invalid response size from server for table %s. Requested %lld rows, but received "
               "%lld responses",
               name(), op.request.rows_size(), op.response.rows_size());
    state.Fail(-EINVAL);
    return Next::kStop;
  }
  clientStats.dbGetRowsReturned.fetch_add(op.response.rows_size(), std::memory_order_relaxed);
  int large = 0;
  for (const GetResponse_Row& row : op.response.rows()) large += row.status() == EFBIG ? 1 : 0;
  if (large == op.response.rows_size()) {
    VORN_ERROR(ApiCommon, "Row too big to fit in single request for table %s. Requested rows %lld",
               name(), op.request.rows_size());
    state.Fail(-EFBIG);
    return Next::kStop;
  }
  if (large > 0) {
    VORN_DEBUG(ApiCommon, "Got rows  = %lld large rows = %lld", op.response.rows_size(), large);
  }
  const SlowOp timer;
  const Next next = TakeRows(state, op, queue);
  if (const auto millis = timer.SlowMillis()) {
    VORN_ERROR(ApiCommon,
               "Get() decoding for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu numRows "
               "%lld, took %lld ms",
               name(), table.fid(), op.tablet->fid, op.response.rows_size(), *millis);
  }
  return next;
}

BatchedGetState::BatchedGetState(Inode& table_inode, std::vector<ApiCommonGet*>& list)
    : inode(table_inode),
      table(table_inode.Attached<Table>()),
      json(table.flags().json),
      gets(list),
      arenas(ArenaChain::Make()) {}

BatchedGetState::~BatchedGetState() {
  if (arenas != nullptr) arenas->Release();
}

BatchedGetOp* BatchedGetState::NewOp() {
  auto op = std::make_unique<BatchedGetOp>();
  const MutexLock lock(mutex);
  op->arena = arenas->NewArena(clientStats.dbGetArenasMade);
  ops.push_back(std::move(op));
  return ops.back().get();
}

// Works through `first`, then through the ops that rows sent back for another try were gathered
// in. Each op whose rows were taken goes to the caller for its results. Begun with Begin.
void BatchedGetCB(BatchedGetState& state, BatchedGetOp* first) {
  const ScopeGuard done([&] { state.End(); });
  OpQueue queue;
  queue.ops.push_back(first);
  // Only a trace line that is written reads the name.
  const auto name = [&] { return state.table.name(); };
  Next next = Next::kNextOp;
  while (!queue.ops.empty()) {
    if (const int error = state.error.load(std::memory_order_relaxed); error != 0) {
      VORN_ERROR(ApiCommon, "Some BatchedGetOp thread hit an error: %s(%lld)", ErrorText(error),
                 error);
      next = Next::kStop;
      break;
    }
    BatchedGetOp* op = queue.ops.front();
    next = SendOp(state, *op, queue);
    if (next == Next::kSameOp) continue;
    if (next == Next::kStop) break;
    queue.ops.pop_front();
    {
      const MutexLock lock(state.mutex);
      state.taken.push_back(op);
      state.taken_or_done.NotifyAll();
    }
    if (queue.split != nullptr) {
      VORN_DEBUG(ApiCommon, "Finish current ops, retry splitOp, for table %s, add %lld rows to ops",
                 name(), queue.split->request.rows_size());
      queue.ops.push_back(queue.split);
      queue.split = nullptr;
    }
  }
  if (next == Next::kStop && queue.split != nullptr) {
    VORN_ERROR(ApiCommon, "Failed to return %lld rows in splitOp in this get callback",
               queue.split->request.rows_size());
  }
  if (next == Next::kStop && !queue.ops.empty()) {
    VORN_ERROR(ApiCommon, "Failed to return %lld gets in ops in this get callback",
               queue.ops.size());
  }
}

// Runs an op as an operation on the table's queue.
void StartOp(BatchedGetState& state, BatchedGetOp* op) {
  state.Begin();
  StartOperation(
      {.pool = "BatchedGet", .queue = QueueOf(state.table.fid())},
      [&state, op] {
        BatchedGetCB(state, op);
        return Status::Ok();
      },
      // An op that ran has counted itself out, and the call may be gone. One that could not start
      // (no thread for the queue, no memory for a stack) fails the call here, or it would wait for
      // the op for ever.
      [&state](Status started) {
        if (started.ok()) return;
        state.Fail(started.code());
        state.End();
      });
}

// Calls `use(index of the get in the caller's list, its reply row)` for each get whose row a taken
// `op` holds: the rows that the server answered, as TakeRows found them. (A row sent again may
// meanwhile be taken by another op, which writes its get's result members.)
template <typename Use>
void ForEachResultRow(const BatchedGetOp& op, Use use) {
  for (size_t l = 0; l < op.getIdxs.size(); ++l) {
    const GetResponse_Row& row = op.response.rows(static_cast<int>(l));
    if (row.status() == 0) use(op.getIdxs[l], row);
  }
}

// Gives back what was read of one get.
void Release(ApiCommonGet* get, ApiCommonRowConstraint* rc, FilterMsg* filter,
             std::string_view key) {
  get->releaseRowConstraint(rc);
  get->releaseFilterMsg(filter);
  get->releaseKey(key);
}

}  // namespace

int apiCommonGet(std::vector<ApiCommonGet*>& gets, bool flushFirst, Inode& inode, Arena* arena,
                 bool changeLog, bool release) {
  if (gets.empty()) return 0;
  BatchedGetState state(inode, gets);
  Table& table = state.table;
  // Only a trace line that is written reads the name.
  const auto name = [&] { return table.name(); };
  const bool stream = table.flags().stream;
  VORN_DEBUG(ApiCommon, "-- Enter API get == table %s, numRows = %lld", name(), gets.size());
  const SlowOp batching;
  for (ApiCommonGet* get : gets) {
    get->resultOp_ = nullptr;
    get->resultIndex_ = -1;
  }

  CredentialsMsg creds;
  int result = 0;
  if (const Status added = inode.client().credentials().AddCredentials(&creds); !added.ok()) {
    result = added.code();
  }
  struct Held {
    ApiCommonRowConstraint* rc;
    FilterMsg* filter;
    std::string_view key;
  };
  std::vector<Held> held;  // What is given back at the end, without `release`.
  BatchedGetOp* first = nullptr;
  BatchedGetOp* current = nullptr;
  for (size_t i = 0; i < gets.size() && result == 0; ++i) {
    ApiCommonGet* get = gets[i];
    FilterMsg* filter = get->getFilterMsg();
    const std::string_view key = get->getKey();
    if (flushFirst) {
      if (const Status flushed = FlushKeyRange(inode, key); !flushed.ok()) {
        VORN_ERROR(ApiCommon,
                   "Failed to flush buffered puts for table %s, in range/key=%s, error = %lld",
                   name(), Printable(key), flushed.code());
      }
    }
    ApiCommonRowConstraint* rc = get->getRowConstraint();
    const bool fits = current != nullptr &&
                      size_t(current->request.rows_size()) < kMaxRowsPerRequest &&
                      InRange(current->tablet->start, current->tablet->end, key);
    if (!fits) {
      // The first op waits to see whether it is the only one, which the caller's thread runs.
      if (current != nullptr) StartOp(state, current);
      current = state.NewOp();
      *current->request.mutable_creds() = creds;
      if (changeLog) current->request.set_ischangelog(true);
      Result<std::shared_ptr<const TabletEntry>> found =
          TablesOf(inode).locator().GetTabletEntry(table, key);
      if (!found.ok()) {
        result = found.code();
        if (release) Release(get, rc, filter, key);
        if (!release) held.push_back({rc, filter, key});
        current = nullptr;
        break;
      }
      current->tablet = *std::move(found);
      if (first == nullptr) first = current;
    }
    GetRequest_Row* row = current->request.add_rows();
    row->set_key(key.data(), key.size());
    if (rc != nullptr) rc->encodeRowConstraintMsg(row->mutable_constraint(), state.json, stream);
    if (filter != nullptr) *row->mutable_filter() = *filter;
    current->getIdxs.push_back(static_cast<int>(i));
    if (release) {
      Release(get, rc, filter, key);
    } else {
      held.push_back({rc, filter, key});
    }
  }
  const bool alone = current != nullptr && current == first;
  if (result == 0 && current != nullptr && current != first) StartOp(state, current);
  if (const auto millis = batching.SlowMillis(); millis && current != nullptr) {
    VORN_ERROR(ApiCommon,
               "Get() batching for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu took "
               "%lld ms",
               name(), table.fid(), current->tablet->fid, *millis);
  }
  // A result is made as soon as its op's rows are taken, so that making them overlaps the
  // server's work on the requests still out; the op's messages then go back to the thread for its
  // next call, so that the call's end does not wait for that.
  const uint64_t version = SchemaVersion(table);
  // A result that cannot be made fails the call with its code: that of the failed get that comes
  // last in the caller's list, whichever op was answered first.
  int made = 0;
  int made_failed_at = -1;
  std::vector<ApiCommonGet*> made_gets;
  made_gets.reserve(gets.size());
  {
    const ScopedWaitWatch watch(kReplyWatchPauses);
    if (result == 0 && alone) {
      state.Begin();
      BatchedGetCB(state, first);
    }
    for (std::vector<BatchedGetOp*> taken;;) {
      {
        MutexLock lock(state.mutex);
        state.taken_or_done.Wait(lock, [&] { return !state.taken.empty() || state.running == 0; });
        if (state.taken.empty()) break;
        taken.swap(state.taken);
      }
      for (BatchedGetOp* op : taken) {
        // After a failure the call has no results to make.
        if (state.error.load(std::memory_order_relaxed) != 0) continue;
        ForEachResultRow(*op, [&](int index, const GetResponse_Row& row) {
          ApiCommonGet* get = gets[index];
          made_gets.push_back(get);
          const Status set = get->setResult(&op->payload, row, state.json, version, arena);
          if (!set.ok() && index > made_failed_at) {
            made = -set.code();
            made_failed_at = index;
          }
        });
        op->GiveBackMessages();
      }
      taken.clear();
    }
    state.outstanding.Wait();
  }

  if (result == 0) result = state.error.load(std::memory_order_relaxed);
  if (result == 0) result = made;
  if (result != 0) {
    // A failed call hands no reply bytes over, so no result made in it may point into them.
    for (ApiCommonGet* get : made_gets) {
      (void)get->setResult(nullptr, GetResponse_Row::default_instance(), state.json, version,
                           arena);
    }
  }
  if (result == 0) {
    const MutexLock lock(state.mutex);
    gets.front()->setAllocator(state.arenas->AsAllocator());
    state.arenas = nullptr;
  }
  for (size_t i = 0; i < held.size(); ++i)
    Release(gets[i], held[i].rc, held[i].filter, held[i].key);
  RefreshSchemaIf(inode, state.refresh_schema.load(std::memory_order_relaxed));
  VORN_DEBUG(ApiCommon, "-- Exit API Get -- table %s, error = %lld", name(), result);
  return result;
}

bool InRange(std::string_view start, std::string_view end, std::string_view key) {
  return (start.empty() || start <= key) && (end.empty() || key < end);
}

}  // namespace vorn::fs

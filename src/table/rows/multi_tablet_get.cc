// The multi-tablet get: the keys of several tablets of one server in one request, sent once;
// whatever it cannot serve goes to the batched get.

#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/iov_array.h"
#include "base/random.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "cldb/cache_settings.h"
#include "cldb/cid_cache.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "dispatch/mutex.h"
#include "dispatch/wait_group.h"
#include "file/inode/async_call.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/tablet_locator.h"
#include "table/put/slow_op.h"
#include "table/rows/arena_chain.h"
#include "table/rows/flush_first.h"
#include "table/rows/gets.h"
#include "table/rows/tablet_retry.h"

namespace vorn::fs {
namespace {

// Counts the rows of all tablets in a request together. 250 keys of one tablet, alike in filter
// and constraint, make requests of 100, 100 and 50 rows.
constexpr int kMaxRowsPerRequest = 100;

// The bindings of one server, and the one to use next; the ops of a server may run at once.
struct RpcBindingsList {
  std::vector<RpcBinding*> bindings;
  std::atomic<uint8_t> index = 0;
};

struct MultiTabletGetOp;

// One tablet of a multi-tablet request.
struct TabletGroup {
  MultiTabletGetOp* op = nullptr;
  int position = 0;  // Of its request in the op's, and of its response.
  // For each row, in row order, the index of its get in the call's list: row r of the response
  // belongs to gets[getIdxs[r]].
  std::vector<int> getIdxs;
  // Shared, so the bounds that the next keys are compared with stay alive whatever becomes of the
  // locator's own entry.
  std::shared_ptr<const TabletEntry> tablet;
  const GetResponse* response = nullptr;  // Set when its response is taken.
  iovec payload = {};
};

// One request to one server.
struct MultiTabletGetOp {
  // The parts match by position: requests(i), responses(i), groups[i] and payload.iovs()[i] belong
  // to the same tablet.
  MultiTabletGetRequest request;
  MultiTabletGetResponse response;
  // A deque, because `current` and the resultOp_ of accepted gets point to groups, which must not
  // move when another is added.
  std::deque<TabletGroup> groups;
  RpcBindingsList* bindings = nullptr;
  int rows = 0;
  IovArray payload{false};
  Arena* arena = nullptr;
  std::string constraint;  // Its first get's, encoded, which every row of it is read with.
  std::string filter;      // Likewise; empty when it has none.
  bool has_filter = false;
};

// What the calling thread and the ops share during one call. It lives on the caller's stack, so
// the call must not return while `outstanding` still counts an op.
struct MultiTabletGetState {
  MultiTabletGetState(Inode& table_inode, std::vector<ApiCommonGet*>& list)
      : inode(table_inode),
        table(table_inode.Attached<Table>()),
        json(table.flags().json),
        gets(list),
        arenas(ArenaChain::Make()) {}
  // The chain is still here only if the call did not succeed; on success it has gone to the first
  // get and the pointer is null.
  ~MultiTabletGetState() {
    if (arenas != nullptr) arenas->Release();
  }

  // The arena belongs to the call's chain and not to the op, so the reply bytes outlive the op and
  // can be handed over with the others.
  MultiTabletGetOp* NewOp(RpcBindingsList* server) {
    auto op = std::make_unique<MultiTabletGetOp>();
    op->bindings = server;
    const MutexLock lock(mutex);
    op->arena = arenas->NewArena(clientStats.dbMultiGetArenasMade);
    ops.push_back(std::move(op));
    return ops.back().get();
  }

  // Ops on several threads may add to the list at once, hence the lock.
  void Retry(const TabletGroup& group) {
    const MutexLock lock(mutex);
    for (const int i : group.getIdxs) retry.push_back(gets[i]);
  }
  void Retry(ApiCommonGet* get) {
    const MutexLock lock(mutex);
    retry.push_back(get);
  }

  Inode& inode;
  Table& table;
  const bool json;
  std::vector<ApiCommonGet*>& gets;
  WaitGroup outstanding;
  std::atomic<int> error = 0;
  std::atomic<bool> refresh_schema = false;

  Mutex mutex;
  ArenaChain* arenas;                // Guarded by mutex.
  std::vector<ApiCommonGet*> retry;  // Guarded by mutex.
  // Owns the ops. Chains and groups keep plain pointers to them, which stay valid because each op
  // is allocated by itself.
  std::deque<std::unique_ptr<MultiTabletGetOp>> ops;
  // Keyed by the whole list of bindings, so cids with the same list in the same order share an
  // entry and with it their requests.
  std::map<std::vector<RpcBinding*>, std::unique_ptr<RpcBindingsList>> servers;
  // The requests of each server in the order they were made; only the last one may still take
  // rows.
  std::map<RpcBindingsList*, std::vector<MultiTabletGetOp*>> chains;
};

// Where a server's rotation of bindings starts, by the process's choice of server.
uint8_t StartIndex(uint32_t cid) {
  // Drawn once per process, so the processes that use it tend to start at different bindings.
  // Without it the start depends on the cid alone: cid 300 gives 300 % 256 = 44.
  static const uint8_t kProcessTerm = static_cast<uint8_t>(RandomU64());
  const uint32_t term = GetRpcServerFuncType() == 2 ? kProcessTerm : 0;
  return static_cast<uint8_t>((cid + term) % 256);
}

// The next binding of the op's server in its rotation; null when the op names none.
RpcBinding* NextBinding(MultiTabletGetOp& op) {
  if (op.bindings == nullptr || op.bindings->bindings.empty()) return nullptr;
  // The sum is cut back to 8 bits, so 256 becomes 0. With a start of 44 and three bindings the
  // first request takes 45 % 3 = 0 and the next 46 % 3 = 1.
  const uint8_t index = op.bindings->index.fetch_add(1, std::memory_order_relaxed) + 1;
  return op.bindings->bindings[index % op.bindings->bindings.size()];
}

// Hands the rows of one tablet's part of the reply to their gets; a part that the reply leaves
// out or refuses, and a row that failed, go to the retry list. The rows accepted.
uint64_t AcceptGroup(MultiTabletGetState& state, MultiTabletGetOp& op, TabletGroup& group,
                     const std::string& name) {
  const GetRequest& asked = op.request.requests(group.position);
  // A tablet that the reply leaves out is read again, not taken for one without rows.
  if (group.position >= op.response.responses_size() ||
      group.position >= static_cast<int>(op.payload.iovs().size())) {
    VORN_ERROR(
        ApiCommon,
        "Response size from server for table %s. Req %lld rows, Rcvd %lld responses status %d",
        name, asked.rows_size(), 0, 0);
    state.error.store(-EINVAL, std::memory_order_relaxed);
    state.Retry(group);
    return 0;
  }
  const GetResponse& response = op.response.responses(group.position);
  // Rows carry their order and nothing else to match them by, so a part with another number of
  // rows than asked cannot be shared out and is read again as a whole.
  if (response.status() != 0 || response.rows_size() != asked.rows_size()) {
    VORN_ERROR(ApiCommon,
               "Response size from server for table %s. Req %lld rows, Rcvd %lld responses "
               "status %d",
               name, asked.rows_size(), response.rows_size(), response.status());
    state.error.store(response.status() != 0 ? response.status() : -EINVAL,
                      std::memory_order_relaxed);
    state.Retry(group);
    return 0;
  }
  group.response = &response;
  group.payload = op.payload.iovs()[group.position];
  uint64_t accepted = 0;
  for (int r = 0; r < response.rows_size(); ++r) {
    const int row_status = response.rows(r).status();
    ApiCommonGet* get = state.gets[group.getIdxs[r]];
    if (row_status == 0) {
      VORN_DEBUG(ApiCommon, "oneGetOp %d mget %d Resp %d row %d setting iov base %d len %d",
                 group.position, group.getIdxs[r], r, r, group.payload.iov_base,
                 group.payload.iov_len);
      // Only noted here: the calling thread makes the result from these two once all ops are done.
      // A get has to end up either with both set or in the retry list, or it would be left without
      // a result.
      get->resultOp_ = &group;
      get->resultIndex_ = r;
      ++accepted;
      continue;
    }
    // A refused row sends only its own get to the batched get, while the other rows of the group
    // stay accepted.
    const TraceLevel level =
        row_status == ERANGE || row_status == EFBIG ? TraceLevel::kDebug : TraceLevel::kError;
    VORN_TRACE(ApiCommon, level,
               "multiget op failed for table %s with error on key %s in row = %lld, status = "
               "%lld err = %lld",
               name, DumpPrintableString(asked.rows(r).key()), group.getIdxs[r], row_status,
               -row_status);
    state.error.store(-row_status, std::memory_order_relaxed);
    state.Retry(get);
  }
  return accepted;
}

// Sends the request of one op a single time and shares out the reply, on the queue or, for one op
// of the call, on the calling thread. It returns nothing: what it cannot serve goes to the retry
// list.
void MultiTabletGetCB(MultiTabletGetState& state, MultiTabletGetOp& op) {
  // Declared first so that it runs last. After Done the waiting call may return and destroy both
  // `state` and `op`, so neither may be touched afterwards.
  const ScopeGuard done([&] {
    VORN_DEBUG(ApiCommon, "Decrementing outstanding rpc for mgop %d\n", op.rows);
    state.outstanding.Done();
  });
  const std::string name = state.table.name();
  VORN_DEBUG(ApiCommon, "DBMultiTableGetRPC for table %s, send rpc with (%lld) keys", name,
             op.rows);
  const int status = state.inode.client().Attached<TableClient>().rows().DBMultiTabletGetRPC(
      state.table, op.request, &op.response, op.payload, *op.arena, NextBinding(op));
  if (op.response.schemachanged()) state.refresh_schema.store(true, std::memory_order_relaxed);
  if (status != 0) {
    // A server without this request is an expected case, so it is only traced; its gets take the
    // same way as after another error.
    if (status == ENOSYS) {
      VORN_DEBUG(ApiCommon, "Error in DBMultiTabletGetRPC for table %s error: %s (%lld)", name,
                 ErrorText(status), status);
    } else {
      VORN_ERROR(ApiCommon, "Error in DBMultiTabletGetRPC for table %s error: %s (%lld)", name,
                 ErrorText(status), status);
    }
    state.error.store(status, std::memory_order_relaxed);
    for (const TabletGroup& group : op.groups) state.Retry(group);
    return;
  }
  // Started after the reply has come, so it times the decoding alone.
  const SlowOp timer;
  VORN_DEBUG(ApiCommon, "Number of responses %d", op.response.responses_size());
  uint64_t accepted = 0;
  for (TabletGroup& group : op.groups) accepted += AcceptGroup(state, op, group, name);
  clientStats.dbMultiGetRowsDecoded.fetch_add(accepted, std::memory_order_relaxed);
  if (const auto millis = timer.SlowMillis()) {
    VORN_ERROR(ApiCommon,
               "MultiTabletGet() decoding for table %s with fid %llu.%llu.%llu , numRows %lld, "
               "took %lld ms",
               name, state.table.fid(), accepted, *millis);
  }
}

// What one get is read with, encoded, to tell whether it may share its op's.
struct Shape {
  std::string constraint;
  std::string filter;
  // Tells a filter that encodes to no bytes from no filter at all.
  bool has_filter = false;
};

// Shapes are compared by their encoded bytes. Two filters that mean the same but encode
// differently count as different, which costs only the way through the batched get.
Shape ShapeOf(ApiCommonRowConstraint* rc, FilterMsg* filter, bool json) {
  Shape shape;
  RowConstraint encoded;
  if (rc != nullptr) rc->encodeRowConstraintMsg(&encoded, json, false);
  shape.constraint = encoded.SerializeAsString();
  if (filter != nullptr) {
    shape.has_filter = true;
    shape.filter = filter->SerializeAsString();
  }
  return shape;
}

}  // namespace

// Works in three stages: the loop sorts the keys into requests, the ops send them, and the calling
// thread makes the results once all ops are done. The gets left over go to apiCommonGet in one
// call at the end.
int apiCommonMultiTabletGet(std::vector<ApiCommonGet*>& gets, bool flushFirst, Inode& inode,
                            Arena* arena) {
  Table& table = inode.Attached<Table>();
  if (table.flags().stream) return -EOPNOTSUPP;
  // The end of the call hands the replies to gets.front(), which needs at least one get.
  if (gets.empty()) return 0;
  const std::string name = table.name();
  VORN_DEBUG(ApiCommon, "-- Enter API MultiTablet get == table %s, numRows = %lld", name,
             gets.size());
  MultiTabletGetState state(inode, gets);
  TableClient& tables = inode.client().Attached<TableClient>();
  // Covers the whole loop below, its flushes and tablet lookups included.
  const SlowOp batching;
  // A get used before may still point to a group of that earlier call, which is gone. Uncleared,
  // it would be taken for an accepted one when the results are made.
  for (ApiCommonGet* get : gets) {
    get->resultOp_ = nullptr;
    get->resultIndex_ = -1;
  }

  std::vector<std::string_view> keys(gets.size());
  std::vector<FilterMsg*> filters(gets.size());
  std::vector<ApiCommonRowConstraint*> constraints(gets.size());
  const ScopeGuard release([&] {
    for (size_t i = 0; i < gets.size(); ++i) {
      gets[i]->releaseRowConstraint(constraints[i]);
      gets[i]->releaseFilterMsg(filters[i]);
      gets[i]->releaseKey(keys[i]);
    }
  });

  CredentialsMsg creds;
  if (const Status added = inode.client().credentials().AddCredentials(&creds); !added.ok()) {
    return added.code();
  }
  // Read once: each request carries this version and each result is made with it, so a refresh has
  // to wait until the results exist.
  const uint64_t version = SchemaVersion(table);
  TabletGroup* current = nullptr;
  for (size_t i = 0; i < gets.size(); ++i) {
    ApiCommonGet* get = gets[i];
    keys[i] = get->getKey();
    filters[i] = get->getFilterMsg();
    if (flushFirst) {
      if (const Status flushed = FlushKeyRange(inode, keys[i]); !flushed.ok()) {
        VORN_ERROR(ApiCommon,
                   "Failed to flush buffered puts for table %s, in range/key=%s, error = %lld",
                   name, DumpPrintableString(keys[i]), flushed.code());
      }
    }
    constraints[i] = get->getRowConstraint();
    const Shape shape = ShapeOf(constraints[i], filters[i], state.json);
    const auto same_shape = [&](const MultiTabletGetOp& op) {
      return op.constraint == shape.constraint && op.has_filter == shape.has_filter &&
             op.filter == shape.filter;
    };

    // Neighbouring keys of one tablet need no new lookup. Only the last group is compared: keys in
    // tablets A, A, B, A, all on one server, make the groups {0, 1}, {2} and {3}, and A is asked
    // twice.
    if (current == nullptr || current->op->rows >= kMaxRowsPerRequest ||
        !InRange(current->tablet->start, current->tablet->end, keys[i])) {
      Result<std::shared_ptr<const TabletEntry>> found =
          tables.locator().GetTabletEntry(table, keys[i]);
      if (!found.ok()) {
        VORN_ERROR(ApiCommon, "Error fetching tablet entry");
        state.error.store(found.code(), std::memory_order_relaxed);
        state.Retry(get);
        current = nullptr;
        continue;
      }
      const uint32_t cid = (*found)->fid.cid;
      Result<std::vector<RpcBinding*>> bindings =
          inode.client().cid_cache().GetAllBindings(cid, true);
      if (!bindings.ok()) {
        VORN_ERROR(ApiCommon, "Error from GetAllBindings error: cid %d", cid);
        state.error.store(bindings.code(), std::memory_order_relaxed);
        state.Retry(get);
        current = nullptr;
        continue;
      }
      // The subscript copies the list into the map's key, so moving it into the entry below leaves
      // the key whole.
      std::unique_ptr<RpcBindingsList>& server = state.servers[*bindings];
      if (server == nullptr) {
        server = std::make_unique<RpcBindingsList>();
        server->bindings = *std::move(bindings);
        server->index = StartIndex(cid);
      }
      std::vector<MultiTabletGetOp*>& chain = state.chains[server.get()];
      MultiTabletGetOp* op = chain.empty() ? nullptr : chain.back();
      // All requests of a server have the shape of its first. A get of another shape opens no
      // request of its own, even when the last one is full.
      if (op != nullptr && !same_shape(*op)) {
        state.Retry(get);
        current = nullptr;
        continue;
      }
      if (op == nullptr || op->rows >= kMaxRowsPerRequest) {
        op = state.NewOp(server.get());
        *op->request.mutable_creds() = creds;
        if (filters[i] != nullptr) *op->request.mutable_filter() = *filters[i];
        constraints[i]->encodeRowConstraintMsg(op->request.mutable_constraint(), state.json, false);
        op->request.set_schemavn(version);
        op->constraint = shape.constraint;
        op->filter = shape.filter;
        op->has_filter = shape.has_filter;
        chain.push_back(op);
      }
      TabletGroup& group = op->groups.emplace_back();
      group.op = op;
      // Taken before add_requests below, so it is the index of the request about to be added.
      group.position = op->request.requests_size();
      group.tablet = *std::move(found);
      group.tablet->fid.CopyTo(op->request.add_requests()->mutable_tablet());
      current = &group;
    } else if (!same_shape(*current->op)) {
      // Its filter or constraint is not its request's: it is read on its own.
      state.Retry(get);
      // `current` is kept here: its tablet may still hold the next key, whose filter and
      // constraint may fit again.
      continue;
    }
    current->op->request.mutable_requests(current->position)
        ->add_rows()
        ->set_key(std::string(keys[i]));
    // Added together with the row above, which keeps the indexes in step with the request's rows.
    current->getIdxs.push_back(static_cast<int>(i));
    ++current->op->rows;
  }
  if (const auto millis = batching.SlowMillis()) {
    VORN_ERROR(ApiCommon,
               "MultiTabletGet() batching for table %s with fid %llu.%llu.%llu took %lld ms", name,
               table.fid(), *millis);
  }

  MultiTabletGetOp* kept = nullptr;
  for (const auto& [server, chain] : state.chains) {
    for (MultiTabletGetOp* op : chain) {
      // The first op is held back for the calling thread, so a call with a single request needs no
      // other. It runs after the rest have been started, so that they can proceed at the same
      // time.
      if (kept == nullptr) {
        kept = op;
        continue;
      }
      VORN_DEBUG(ApiCommon, "Incrementing outstanding rpc for mgop %d\n", op->rows);
      // Counted before the start, as the op may run and call Done before StartOperation returns.
      state.outstanding.Add();
      StartOperation(
          {.pool = "MultiTabletGet", .queue = QueueOf(table.fid())},
          [&state, op] {
            MultiTabletGetCB(state, *op);
            return Status::Ok();
          },
          // An op that ran has counted itself out, and the call may be gone. The rows of one that
          // could not start (no thread for the queue, no memory for a stack) go to the batched get
          // as after a failed request, or the call would wait for the op for ever.
          [&state, op](Status started) {
            if (started.ok()) return;
            state.error.store(started.code(), std::memory_order_relaxed);
            for (const TabletGroup& group : op->groups) state.Retry(group);
            state.outstanding.Done();
          });
    }
  }
  {
    const ScopedWaitWatch watch(kReplyWatchPauses);
    if (kept != nullptr) {
      VORN_DEBUG(ApiCommon, "Incrementing outstanding rpc for mgop %d\n", kept->rows);
      state.outstanding.Add();
      MultiTabletGetCB(state, *kept);
    }
    // Past this point no op runs, so the retry list can be read without the lock. It returns at
    // once when no request was made.
    state.outstanding.Wait();
  }

  int result = 0;
  std::vector<ApiCommonGet*> made;  // The gets whose results point into this call's replies.
  made.reserve(gets.size());
  for (ApiCommonGet* get : gets) {
    if (get->resultOp_ == nullptr || get->resultIndex_ == -1) continue;
    const auto* group = static_cast<const TabletGroup*>(get->resultOp_);
    // Listed before setResult, so a get whose result fails halfway is cleared with the others.
    made.push_back(get);
    const Status set = get->setResult(&group->payload, group->response->rows(get->resultIndex_),
                                      state.json, version, arena);
    if (!set.ok()) {
      VORN_ERROR(ApiCommon, "Failed to setResult for oneGetOp %d index %d", group->position,
                 get->resultIndex_);
      result = -set.code();
      break;
    }
  }
  // Comes before the batched get, so that one starts after any refresh the replies asked for.
  RefreshSchemaIf(inode, state.refresh_schema.load(std::memory_order_relaxed));

  if (result == 0 && !state.retry.empty()) {
    VORN_DEBUG(ApiCommon, "Invoking apiCommonGet for %d rows", state.retry.size());
    // A failure here fails the whole call: the results made above are cleared below, although
    // their rows were read.
    result = apiCommonGet(state.retry, flushFirst, inode, arena, false, true);
    if (result != 0) {
      VORN_ERROR(ApiCommon, "-- API MultiTablet Get -- table %s, error = %lld", name, result);
    } else {
      // apiCommonGet hands its reply bytes to the first get of the list it was given. They are
      // taken off that get and joined to this call's chain, so one free through gets.front()
      // covers both.
      ApiCommonGet* head = state.retry.front();
      ArenaChain* more = ArenaChain::FromAllocator(head->getAllocator());
      head->setAllocator(0);
      state.arenas->Append(more);
    }
  }
  if (result != 0) {
    // A failed call hands no reply bytes over, so no result made in it may point into them.
    for (ApiCommonGet* get : made) {
      (void)get->setResult(nullptr, GetResponse_Row::default_instance(), state.json, version,
                           arena);
    }
    return result;
  }
  gets.front()->setAllocator(state.arenas->AsAllocator());
  // The chain now belongs to the caller. Without this the destructor of `state` would release the
  // bytes that the results point into.
  state.arenas = nullptr;
  return 0;
}

}  // namespace vorn::fs

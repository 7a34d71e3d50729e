#include "api/table/mutation_handle.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "api/table/client_handle.h"
#include "api/table/connection_handle.h"
#include "api/table/hand_over_order.h"
#include "api/table/result_handle.h"
#include "base/error_text.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "dispatch/vorn_thread_pool.h"
#include "file/inode/inode.h"
#include "proto/msicommon.pb.h"
#include "table/put/put_buffers.h"
#include "table/rows/c_increment.h"
#include "table/rows/c_put.h"
#include "table/rows/writes.h"

namespace vorn::db {
namespace {

// The row operation code that each kind's row starts with.
uint8_t RowCode(MDB_MUTATION_TYPE kind) {
  switch (kind) {
    case kAppendMutation:
      return vorn::fs::put_kind::kPut;
    case kDeleteMutation:
    case kIndexDeleteMutation:
      return vorn::fs::put_kind::kRowDeleteAsync;
    default:
      return vorn::fs::put_kind::kPutAsync;
  }
}

// How long a worker waits for the word on a row that it flushed: a few round trips under load,
// so that a slow server holds up no worker for longer.
constexpr vorn::fs::Duration kAwaitLimit = std::chrono::milliseconds(2);

bool Known(uint32_t kind) {
  return (kind >= kPutMutation && kind <= kIndexPutMutation) || kind == kIndexDeleteMutation;
}

}  // namespace

ZedaZOMutationHandle* ZedaZOMutationHandle::Make(const uint8_t* key, uint64_t keyLen,
                                                 uint32_t kind) {
  if (!Known(kind)) {
    VORN_ERROR(LibTableApi, "Incorrect enumeration type: %d", kind);
    return nullptr;
  }
  const auto mutationKind = static_cast<MDB_MUTATION_TYPE>(kind);
  const std::string_view rowKey(reinterpret_cast<const char*>(key), keyLen);
  auto* made = new ZedaZOMutationHandle(mutationKind, rowKey);
  if (mutationKind == kIndexPutMutation || mutationKind == kIndexDeleteMutation) {
    made->put()->msiInfo = std::make_unique<vorn::fs::MSIPutInfo>(made->put()->kind, nullptr);
  }
  return made;
}

ZedaZOMutationHandle::ZedaZOMutationHandle(MDB_MUTATION_TYPE mutationKind, std::string_view rowKey)
    : ZedaZOOpHandle(kMutationOperation),
      kind(mutationKind),
      rowStorage_(mutationKind == kIncrementMutation
                      ? decltype(rowStorage_)(std::in_place_type<vorn::fs::VornCIncrement>, rowKey)
                      : decltype(rowStorage_)(std::in_place_type<vorn::fs::VornCPut>, rowKey,
                                              RowCode(mutationKind))),
      row(std::visit([](auto& r) -> vorn::fs::VornCMutation* { return &r; }, rowStorage_)) {}

ZedaZOMutationHandle::~ZedaZOMutationHandle() = default;

vorn::fs::VornCPut* ZedaZOMutationHandle::put() const {
  return isPutKind() ? static_cast<vorn::fs::VornCPut*>(row) : nullptr;
}

vorn::fs::VornCIncrement* ZedaZOMutationHandle::increment() const {
  return isPutKind() ? nullptr : static_cast<vorn::fs::VornCIncrement*>(row);
}

vorn::fs::VornCRowConstraint& ZedaZOMutationHandle::rows() const {
  return isPutKind() ? put()->families : increment()->families;
}

void ZedaZOMutationHandle::resetForSend() {
  const vorn::fs::MutexLock lock(mutex_);
  flags_ = 0;
  error_ = 0;
  resultArrived_ = false;
  expectedSends_ = 1;
  recordedSends_ = 0;
  pickupTold_ = false;
  awaited_ = false;
}

void ZedaZOMutationHandle::noteHandOverKey() {
  ordered_ = kind != kAppendMutation && kind != kIncrementMutation && table != nullptr;
  handOverKey_ = ordered_ ? HandOverOrder::KeyOf(tableInode().fid(), put()->getKey()) : 0;
}

void ZedaZOMutationHandle::taken() {
  ticket_ = ordered_ ? Ticket{handOverKey_, HandOverOrder::Get().Take(handOverKey_)} : Ticket{};
}

void ZedaZOMutationHandle::GiveBack(const Ticket& ticket) {
  if (ticket.number != 0) HandOverOrder::Get().GiveBack(ticket.key, ticket.number);
}

void ZedaZOMutationHandle::prepareRetry() {
  noteHandOverKey();  // Of the table opened again.
  const vorn::fs::MutexLock lock(mutex_);
  ++expectedSends_;
  flags_ = 0;
}

// Hands the row to the row layer once; `handedOver` tells whether the put buffers took it and
// will report its outcome.
int ZedaZOMutationHandle::Run(bool* handedOver) {
  *handedOver = false;
  vorn::fs::Inode& table = tableInode();
  const bool flushNow = !bufferable;
  switch (kind) {
    case kAppendMutation:
      put()->setNeedResult(true);
      return std::abs(vorn::fs::apiCommonAppend(put(), table, flushNow, true));
    case kIncrementMutation:
      return std::abs(vorn::fs::apiCommonIncrement(increment(), table, flushNow));
    default: {
      std::vector<vorn::fs::ApiCommonPut*> puts = {&PrepareBuffered()};
      std::vector<vorn::fs::PutFate> fates;
      // A worker that others need does not wait a round trip. One that another idle worker can
      // stand in for flushes the row on its own thread, so that the word on it is there when the
      // flush returns: no hand-over to the tablet's queue thread and back. Else it awaits the
      // word for a short while.
      bool here = false;
      if (flushNow) {
        vorn::fs::HandlePool& pool = *vorn::fs::VornThreadPool::GetInstance();
        here = pool.canSpareWorker();
        const bool await = here || pool.queued() == 0;
        const vorn::fs::MutexLock lock(mutex_);
        awaited_ = await;
      }
      const int status = vorn::fs::apiCommonPutOrDelete(puts, table, flushNow, here, false, &fates);
      *handedOver = !fates.empty() && fates[0] == vorn::fs::PutFate::kHandedOver;
      return std::abs(status);
    }
  }
}

vorn::fs::VornCPut& ZedaZOMutationHandle::PrepareBuffered() {
  vorn::fs::VornCPut& p = *put();
  p.callbackArg = this;
  p.callback = PutOrDeleteCallBack;
  p.setNext(nullptr);
  p.rowSize = 0;  // Cells may have been added since the last send.
  return p;
}

bool ZedaZOMutationHandle::BuffersOnly() const {
  if (!bufferable || retried != 0 || kind == kAppendMutation || kind == kIncrementMutation) {
    return false;
  }
  const vorn::fs::MutexLock lock(mutex_);
  return !resultArrived_;
}

bool ZedaZOMutationHandle::Arrived() const {
  const vorn::fs::MutexLock lock(mutex_);
  return resultArrived_;
}

bool ZedaZOMutationHandle::joins(const vorn::fs::ClientAsyncHandle& first) const {
  const auto* const other = dynamic_cast<const ZedaZOMutationHandle*>(&first);
  if (other == nullptr) return false;
  if (other->clientHandle == clientHandle && other->Arrived()) return Arrived();
  return other->table == table && other->clientHandle->connection() == clientHandle->connection() &&
         other->BuffersOnly() && BuffersOnly();
}

void ZedaZOMutationHandle::DeliverArrived(std::span<vorn::fs::ClientAsyncHandle* const> run) {
  std::vector<Completion> completions;
  completions.reserve(run.size());
  for (vorn::fs::ClientAsyncHandle* handle : run) {
    auto* const mutation = static_cast<ZedaZOMutationHandle*>(handle);
    bool arrived = false;
    int error = 0;
    {
      const vorn::fs::MutexLock lock(mutation->mutex_);
      arrived = std::exchange(mutation->resultArrived_, false);
      error = mutation->error_;
    }
    if (!arrived) {
      mutation->doWork();
    } else if (mutation->Record(kResultKnown, error)) {
      completions.push_back(mutation->TakeCompletion());
    }
  }
  if (completions.empty()) return;
  // All of one client handle, so of one connection.
  ZedaZOClientHandle* const client = completions.front().client;
  std::vector<ZedaZOTableInode*> tables;
  std::vector<uint64_t> numbers;
  tables.reserve(completions.size());
  numbers.reserve(completions.size());
  for (const Completion& completion : completions) {
    tables.push_back(completion.table);
    numbers.push_back(completion.sequence);
  }
  client->connection()->releaseVornTableInodes(tables);
  for (const Completion& completion : completions) CallBack(completion);
  client->mutationsFlushed(numbers);
}

void ZedaZOMutationHandle::doWorkTogether(std::span<vorn::fs::ClientAsyncHandle* const> run) {
  if (Arrived()) {
    DeliverArrived(run);
    return;
  }
  const vorn::fs::ScopedIdentity user(clientHandle->connection()->identity());
  vorn::fs::PutBuffers& buffers = tableInode().Attached<vorn::fs::PutBuffers>();
  std::vector<std::pair<int, bool>> outcomes(run.size());
  // The run's tickets follow each other: it waits only for rows taken before its first.
  std::vector<Ticket> tickets;
  tickets.reserve(run.size());
  uint64_t first = UINT64_MAX;
  for (vorn::fs::ClientAsyncHandle* handle : run) {
    const Ticket& ticket =
        tickets.emplace_back(static_cast<ZedaZOMutationHandle*>(handle)->ticket_);
    if (ticket.number != 0) first = std::min(first, ticket.number);
  }
  for (const Ticket& ticket : tickets) {
    if (ticket.number != 0) HandOverOrder::Get().WaitForEarlier(ticket.key, first);
  }
  {
    // Each row as its own doWork would put it, only without giving the lock up in between.
    vorn::fs::MutexLock lock(buffers.lock());
    for (size_t i = 0; i < run.size(); ++i) {
      auto* const mutation = static_cast<ZedaZOMutationHandle*>(run[i]);
      const vorn::fs::Status put = buffers.PutListed(&mutation->PrepareBuffered(), 0,
                                                     {.lock_held = true}, &outcomes[i].second);
      outcomes[i].first = put.code();
      // Handed over: a retry of the row may go before the rest of the run is in.
      GiveBack(tickets[i]);
    }
  }
  // The client handle learns of the whole run's pick-up at once. A row that was flushed, found
  // stale and run again meanwhile may have told its own: each send is picked up once.
  std::vector<uint64_t> numbers;
  numbers.reserve(run.size());
  for (vorn::fs::ClientAsyncHandle* handle : run) {
    auto* const mutation = static_cast<ZedaZOMutationHandle*>(handle);
    const vorn::fs::MutexLock lock(mutation->mutex_);
    if (!std::exchange(mutation->pickupTold_, true)) numbers.push_back(mutation->sequenceNumber);
  }
  clientHandle->dequeueMutations(numbers);
  for (size_t i = 0; i < run.size(); ++i) {
    static_cast<ZedaZOMutationHandle*>(run[i])->Finish(outcomes[i].first, outcomes[i].second);
  }
}

void ZedaZOMutationHandle::doWork() {
  bool arrived = false;
  int arrivedError = 0;
  {
    const vorn::fs::MutexLock lock(mutex_);
    arrived = std::exchange(resultArrived_, false);
    arrivedError = error_;
  }
  // A delivery: the worker that handed the row over has given its ticket back.
  if (arrived) {
    setMutationState(kResultKnown, arrivedError);
    return;
  }
  const Ticket ticket = ticket_;
  const vorn::fs::ScopeGuard give_back([&ticket] { GiveBack(ticket); });
  const vorn::fs::ScopedIdentity user(clientHandle->connection()->identity());
  if (ticket.number != 0) HandOverOrder::Get().WaitForEarlier(ticket.key, ticket.number);
  bool handedOver = false;
  const int status = Run(&handedOver);
  // Later rows of the key may go over now, also before the word on this one is awaited.
  GiveBack(ticket);
  Finish(status, handedOver);
}

void ZedaZOMutationHandle::Finish(int status, bool handedOver) {
  bool recorded = false;
  if (!handedOver && status == ESTALE && retried == 0) {
    retried = 1;
    VORN_DEBUG(LibTableApi, "First try for flush failed with error: %s(%lld)", "Stale File handle",
               static_cast<long long>(ESTALE));
    setMutationState(kSendRecorded, 0);
    vorn::fs::VornCRowConstraint* const list[] = {&rows()};
    const int err = reenqueueHandle(list, /*isMutation=*/true);
    if (err == 0) return;
    VORN_ERROR(LibTableApi, "Could not re-enqueue mutation request. err = %s(%lld)",
               vorn::fs::ErrorText(err), static_cast<long long>(err));
    status = err;
    recorded = true;
  }
  // A retried row does not wait in a put buffer.
  if (retried != 0) clientHandle->connection()->flushInodes(clientHandle->cluster());
  // A row the put buffers took completes through their call-back; one they did not take (a put
  // without cells) completes now. Recording the send may complete the handle and give it back to
  // its caller, so whether this worker awaits the call-back is settled before: an awaited row
  // cannot complete until the worker delivers the word.
  bool awaits = false;
  {
    const vorn::fs::MutexLock lock(mutex_);
    awaits = handedOver && awaited_;
    awaited_ = awaits;
  }
  if (!recorded) setMutationState(kSendRecorded, 0);
  if (awaits) {
    AwaitFlush();
  } else if (!handedOver) {
    setMutationState(kResultKnown, status);
  }
}

void ZedaZOMutationHandle::AwaitFlush() {
  int status = 0;
  {
    vorn::fs::MutexLock lock(mutex_);
    if (!awaited_) return;
    const bool answered =
        flushAnswered_.WaitFor(lock, kAwaitLimit, [this] { return flushStatus_.has_value(); });
    awaited_ = false;
    // Late: the put buffers' word goes to the high-priority pool, as for any other row.
    if (!answered) return;
    status = *std::exchange(flushStatus_, std::nullopt);
  }
  Deliver(status, /*here=*/true);
}

void ZedaZOMutationHandle::PutOrDeleteCallBack(int status, void* handle) {
  auto* self = static_cast<ZedaZOMutationHandle*>(handle);
  {
    const vorn::fs::MutexLock lock(self->mutex_);
    if (self->awaited_) {
      // The worker that handed the row over takes it from here; this thread touches it no more.
      self->flushStatus_ = std::abs(status);
      self->flushAnswered_.NotifyAll();
      return;
    }
  }
  self->Deliver(std::abs(status), /*here=*/false);
}

void ZedaZOMutationHandle::Deliver(int status, bool here) {
  if (status == ESTALE && retried == 0) {
    retried = 1;
    VORN_DEBUG(LibTableApi, "First try for flush failed with error: %s(%lld)", "Stale File handle",
               static_cast<long long>(ESTALE));
    vorn::fs::VornCRowConstraint* const list[] = {&rows()};
    const int err = reenqueueHandle(list, /*isMutation=*/true);
    if (err == 0) return;
    VORN_ERROR(LibTableApi, "Could not re-enqueue mutation request. err = %s(%lld)",
               vorn::fs::ErrorText(err), static_cast<long long>(err));
    status = err;
  }
  if (here) {
    setMutationState(kResultKnown, status);
    return;
  }
  {
    const vorn::fs::MutexLock lock(mutex_);
    resultArrived_ = true;
    error_ = status;
  }
  vorn::fs::VornThreadPool::EnqueueHighPriHandle(this);
}

void ZedaZOMutationHandle::setMutationState(MUTATION_STATE event, int error) {
  if (Record(event, error)) Complete();
}

bool ZedaZOMutationHandle::Record(MUTATION_STATE event, int error) {
  {
    vorn::fs::MutexLock lock(mutex_);
    if (event == kSendRecorded) {
      if (++recordedSends_ == 1 && !std::exchange(pickupTold_, true)) {
        lock.unlock();
        clientHandle->dequeueMutation(sequenceNumber);
        lock.lock();
      }
      if (recordedSends_ == expectedSends_) flags_ |= kAllSent;
    } else {
      flags_ |= kResultSet;
      error_ = error;
    }
    if (flags_ != (kAllSent | kResultSet)) return false;
    flags_ = 0;  // Completes once.
  }
  return true;
}

ZedaZOMutationHandle::Completion ZedaZOMutationHandle::TakeCompletion() {
  std::unique_ptr<vorn::fs::VornCResult> made =
      isPutKind() ? std::move(put()->result) : std::move(increment()->result);
  ZedaZOResultHandle* result = nullptr;
  if (made != nullptr) {
    made->tableName = row->tableName;
    made->tableNamespace = row->tableNamespace;
    made->key = isPutKind() ? put()->key : increment()->key;
    result = new ZedaZOResultHandle(clientHandle, table, std::move(made));
  }
  int status = 0;
  {
    const vorn::fs::MutexLock lock(mutex_);
    status = error_;
  }
  return {.handle = this,
          .client = clientHandle,
          .sequence = sequenceNumber,
          .done = std::exchange(callback, nullptr),
          .extra = userData,
          .status = status,
          .result = result,
          .table = std::exchange(table, nullptr)};
}

void ZedaZOMutationHandle::CallBack(const Completion& completion) {
  // Only now may the handle be sent again or destroyed, not by an earlier call-back of a run of
  // deliveries. The call-back may do either; its caller often sends the next one, which a worker
  // of the normal pool that ran it then takes without being woken.
  completion.handle->inFlight = false;
  vorn::fs::HandlePool::NoteCallBackRan();
  if (completion.done != nullptr) {
    completion.done(completion.status, completion.client, completion.handle, completion.result,
                    completion.extra);
  }
}

void ZedaZOMutationHandle::Complete() {
  const Completion completion = TakeCompletion();
  completion.client->connection()->releaseVornTableInode(completion.table);
  CallBack(completion);
  completion.client->operationFlushed(true, completion.sequence);
}

}  // namespace vorn::db

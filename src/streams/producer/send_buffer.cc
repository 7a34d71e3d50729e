/*
 * Gathers one partition's records into batches and cuts runs of them into flush jobs for the write
 * queue, numbering them when the producer is idempotent. AddRecord fills the tail batch and tries
 * a cut once a batch is full; a finished job returns through FlusherDone, which frees its numbers
 * and tries the next cut. Flush cuts and waits for the batches that exist when it starts, and
 * Close refuses new records, flushes and waits out the jobs. lock_ is released during the id
 * exchange and the hand-over to the queue, so state must be read again after a cut.
 */
#include "streams/producer/send_buffer.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/cpu_pause.h"
#include "base/status_codes.h"
#include "base/trace.h"
#include "dispatch/sleep.h"
#include "dispatch/thread_pool.h"
#include "file/io/write/write_queue.h"
#include "streams/core/quorel_client.h"
#include "streams/producer/flush_job.h"
#include "streams/producer/producer_record.h"
#include "streams/producer/record_batch.h"

namespace vorn::fs {
namespace {

// Producer-id exchanges that may fail in a row before the waiting records fail with the last
// error, and the pauses between them.
constexpr int kMaxPidTries = 10;
constexpr Millis kPidPauseStep{100};
constexpr Millis kPidPauseMost{1000};

// The buffer whose flush job the calling thread runs, if any: such a thread must not wait for the
// write queue, nor for that buffer's jobs to end.
thread_local const QuorelSendBuffer* tJobOf = nullptr;

// Keyless records of every sending thread go to one partition at a time, whose lock each holds
// for a few instructions: a sender that finds it taken tries again for a moment before it sleeps,
// so that most releases need no wake-up.
void LockSpinningFirst(MutexLock& lock) {
  constexpr int kSpins = 200;  // About a microsecond.
  for (int spin = 0; spin < kSpins; ++spin) {
    if (lock.try_lock()) return;
    CpuPause();
  }
  lock.lock();
}

const char* ClientIdOf(const SendBufferProducer& producer) { return producer.clientId().c_str(); }

// These two errors let NumberingFor release the batches at once, without the repeated tries and
// pauses that other errors go through.
bool GoesOnUnnumbered(const Status& pidError) { return pidError == EACCES || pidError == ENOSYS; }

}  // namespace

QuorelSendBuffer::JobScope::JobScope(const QuorelSendBuffer& buffer) : previous_(tJobOf) {
  tJobOf = &buffer;
}

QuorelSendBuffer::JobScope::~JobScope() { tJobOf = previous_; }

// Dropping the last reference closes the buffer: the deleter runs Close, which flushes and waits,
// before it deletes, so that thread may block.
std::shared_ptr<QuorelSendBuffer> QuorelSendBuffer::Create(SendBufferProducer& producer,
                                                           SendBufferTopic topic) {
  return std::shared_ptr<QuorelSendBuffer>(new QuorelSendBuffer(producer, std::move(topic)),
                                           [](QuorelSendBuffer* buffer) {
                                             if (tJobOf != nullptr && Closer().worker_count() > 0) {
                                               // Let go of inside a job, its own or another's:
                                               // the close waits for jobs, which may need this
                                               // thread or every other thread of the queue.
                                               Closer().Submit([buffer] {
                                                 buffer->Close();
                                                 delete buffer;
                                               });
                                               return;
                                             }
                                             buffer->Close();
                                             delete buffer;
                                           });
}

ThreadPool& QuorelSendBuffer::Closer() {
  static ThreadPool* const closer = [] {
    auto* pool = new ThreadPool();  // Like the write queue's threads, it never ends.
    if (const Status started = pool->Start("vorn-sbclose", 1); !started.ok()) {
      VORN_ERROR(StreamsClient, "Cannot start the send-buffer closer: %d", started.code());
    }
    return pool;
  }();
  return *closer;
}

QuorelSendBuffer::QuorelSendBuffer(SendBufferProducer& producer, SendBufferTopic topic)
    : producer_(producer), topic_(std::move(topic)) {}

QuorelSendBuffer::~QuorelSendBuffer() {
  while (head_ != nullptr) delete std::exchange(head_, head_->next_);
}

int32_t QuorelSendBuffer::numBatches() const {
  const MutexLock lock(lock_);
  return numBatches_;
}

bool QuorelSendBuffer::AddSizeAndAdjustBucket(int32_t delta) {
  return producer_.AddSizeAndAdjustBucket(*this, delta);
}

// Sequence numbers rise along the list from head_, which lets WaitingUpTo judge by the head batch
// alone. The caller holds lock_.
void QuorelSendBuffer::NewTailBatch() {
  auto* batch = new ProducerRecordBatch(++lastBatchSeq_);
  if (tail_ != nullptr) {
    tail_->next_ = batch;
  } else {
    head_ = batch;
  }
  tail_ = batch;
  ++numBatches_;
}

Status QuorelSendBuffer::AddRecord(RecordCallbackCtx* ctx) {
  MutexLock lock(lock_, std::defer_lock);
  LockSpinningFirst(lock);
  if (closing_) {
    VORN_ERROR(StreamsClient, "AddRecord: producer shutting down.  Cannot add record");
    return Status(EINVAL);
  }
  // Nothing here replaces an expired window before Close, so once it has expired the buffer
  // refuses each further record.
  if (pidWindow_ != nullptr && pidWindow_->expired()) {
    VORN_ERROR(StreamsClient,
               "AddRecord: Producer id has expired for producer client id %s and partition %d",
               ClientIdOf(producer_), topic_.feedId);
    return Status(kErrTicketExpired);
  }
  // Read first: every sender of the topic would otherwise write the mark's cache line.
  if (topic_.usedSincePrune != nullptr && !topic_.usedSincePrune->load(std::memory_order_relaxed)) {
    topic_.usedSincePrune->store(true, std::memory_order_relaxed);
  }
  if (tail_ == nullptr) {
    VORN_DEBUG(StreamsClient, "AddRecord: empty send buffer");
    NewTailBatch();
  }
  // Read before the record joins a batch, which takes the claim over.
  const auto bytes = static_cast<int32_t>(ctx->record_->claim().bytes_);
  // A tail refuses when it is full or the times lie too far apart. The byte limit is tested only
  // then, so a record that fits the open batch never waits for space; a fresh batch takes any
  // first record, which ends the loop.
  while (!tail_->AddRecordToBatch(ctx)) {
    // A call-back that sends does not wait: the jobs that would make room may need its thread.
    if (totalSize_.load() > kMaxPartitionBytes && tJobOf == nullptr) {
      VORN_DEBUG(StreamsClient,
                 "AddRecord: waiting on flushers, flushPendingSize_ %ld, totalSize_ %ld, "
                 "numBatches_ %d",
                 static_cast<long>(waitingBytes_), static_cast<long>(totalSize_.load()),
                 numBatches_);
      spaceCond_.Wait(lock, [&] { return totalSize_.load() <= kMaxPartitionBytes || closing_; });
      // A Close that began meanwhile has flushed what it will wait for.
      if (closing_) return Status(EINVAL);
      if (tail_ == nullptr) {
        VORN_DEBUG(StreamsClient, "AddRecord: empty send buffer, all flushed");
        NewTailBatch();
      }
      continue;
    }
    NewTailBatch();
    VORN_DEBUG(StreamsClient,
               "AddRecord: new batch, flushPendingSize_ %ld, totalSize_ %ld, numBatches_ %d",
               static_cast<long>(waitingBytes_), static_cast<long>(totalSize_.load()), numBatches_);
  }
  const bool due = AddSizeAndAdjustBucket(bytes);
  waitingBytes_ += bytes;
  totalSize_ += bytes;
  if (numBatches_ > 1 || tail_->NeedToFlush()) EnqueueFlush(lock, false, true);
  lock.unlock();
  if (due) producer_.CheckAndForceFlush();
  return Status::Ok();
}

// The caller holds lock_, which is free during the exchange so that records can still be added;
// initPidInProgress_ keeps a second exchange from starting meanwhile.
Status QuorelSendBuffer::InitPID(MutexLock& lock) {
  initPidInProgress_ = true;
  lock.unlock();
  ProducerIdGrant grant;
  const Status result = producer_.InitProducerID(*this, &grant);
  lock.lock();
  initPidInProgress_ = false;
  initPidCond_.NotifyAll();
  if (!result.ok()) {
    VORN_ERROR(StreamsClient, "InitProducerID failed, error = %d", result.code());
    lastPidError_ = result;
    ++pidFailures_;
    nextPidAttempt_ = Clock::After(PidPause());
    return result;
  }
  pidFailures_ = 0;
  pidWindow_ = std::make_shared<ProducerIdWindow>(grant.pid, grant.window);
  return Status::Ok();
}

Duration QuorelSendBuffer::PidPause() const {
  // Grows by one step per failure: 100 ms after the first, 300 ms after the third, 1000 ms from
  // the tenth on.
  return std::min<Duration>(kPidPauseStep * std::max(pidFailures_, 1), kPidPauseMost);
}

// Tells how the next cut is numbered: true with the window, false for a producer that is not
// idempotent, an error to cut unnumbered with that error, nothing when the cut must wait. `force`
// waits for an exchange under way and ignores the pause after a failure.
std::optional<Result<bool>> QuorelSendBuffer::NumberingFor(MutexLock& lock, bool force) {
  if (!producer_.idempotent()) return false;
  if (force) {
    initPidCond_.Wait(lock, [&] { return !initPidInProgress_; });
  } else if (initPidInProgress_) {
    return std::nullopt;
  }
  if (pidWindow_ != nullptr) return true;
  // The waiting records fail with the last error, whichever it is: EAGAIN too.
  if (pidFailures_ >= kMaxPidTries) return lastPidError_;
  if (pidFailures_ > 0 && !force && Clock::Now() < nextPidAttempt_) return std::nullopt;
  const Status pid = InitPID(lock);
  if (pid.ok()) return pidWindow_ != nullptr;
  // Failures one to nine put the cut off; the tenth hands its error to the waiting records, and
  // later cuts get it from the test above until FlusherDone resets the count.
  if (GoesOnUnnumbered(pid) || pidFailures_ >= kMaxPidTries) return pid;
  return std::nullopt;
}

// Cuts at most one job from the head of the list and returns its bytes, 0 when none was cut. The
// caller holds lock_, which may be released and taken again on the way.
int32_t QuorelSendBuffer::EnqueueFlush(MutexLock& lock, bool force, bool waitIfQueueFull,
                                       std::optional<int64_t> writeHereUpTo) {
  // Type 0 cuts full batches only, and not below kMinJobBytes in sum; type 1 also takes an open
  // tail if fewer than two batches come before it in the job; type 2, during a Flush, takes it in
  // any place.
  const int flushType = flushInProgress_ ? 2 : force ? 1 : 0;
  if (numBatches_ == 0) return 0;  // Nor is an id asked for.
  // Numbered, unnumbered with an error for every record, or not now.
  const std::optional<Result<bool>> numbering = NumberingFor(lock, force || flushType == 2);
  if (!numbering) return 0;
  const bool numbered = numbering->ok() && **numbering;
  const Status pidError = numbering->ok() ? Status::Ok() : numbering->status();

  int32_t flushable = waitingBytes_;
  if (tail_ != nullptr && !tail_->NeedToFlush()) {
    flushable -= static_cast<int32_t>(tail_->claim_.bytes_);
  }
  // A new id's number 0 must be answered before a further job gets numbers, and a topic without
  // parallel flushers has one job at a time. numBatches_ is tested again because NumberingFor may
  // have released the lock.
  if ((numbered && pidWindow_->firstInFlight_) ||
      (!topic_.parallelFlushers && numInUseFlushBuffers_.load() > 0) || numBatches_ == 0 ||
      (flushType == 0 && flushable < static_cast<int32_t>(kMinJobBytes))) {
    VORN_DEBUG(StreamsClient,
               "EnqueueFlush: No batches for flusher. numInUseFlushBuffers_ %d, numBatches_ %d "
               "flushPendingSize_ %ld flushType %d",
               numInUseFlushBuffers_.load(), numBatches_, static_cast<long>(waitingBytes_),
               flushType);
    return 0;
  }

  QuorelFlushBuffer::Run run{.first = head_, .pidError = pidError};
  for (ProducerRecordBatch* batch = head_; batch != nullptr; batch = batch->next_) {
    if (numbered && pidWindow_->Full()) break;
    if (!batch->NeedToFlush() && (flushType == 0 || (flushType == 1 && run.numBatches >= 2))) {
      break;
    }
    if (numbered) {
      batch->pid_ = pidWindow_->pid_;
      batch->seq_ = pidWindow_->nextSeq_++;
      // Batches after this one in the same run still get 1, 2 and so on; only the next cut is held
      // back.
      if (batch->seq_ == 0) pidWindow_->firstInFlight_ = true;
    }
    run.last = batch;
    ++run.numBatches;
    run.numBytes += batch->claim_.bytes_;
    if (run.numBytes >= kMinJobBytes) break;
  }
  if (run.numBatches == 0) return 0;
  if (numbered) run.window = pidWindow_;

  const auto bytes = static_cast<int32_t>(run.numBytes);
  AddSizeAndAdjustBucket(-bytes);
  // The bytes pass from waiting to in flight, but totalSize_ keeps them until ReleaseJobSpace, so
  // jobs under way hold senders back too.
  waitingBytes_ -= bytes;
  head_ = run.last->next_;
  run.last->next_ = nullptr;
  if (head_ == nullptr) tail_ = nullptr;
  numBatches_ -= run.numBatches;
  numBatchesInFlush_ += run.numBatches;
  idle_ = false;
  auto job = std::make_shared<QuorelFlushBuffer>(*this, std::move(run));
  job->newer_ = nullptr;
  job->older_ = newestFlush_;
  if (newestFlush_ != nullptr) newestFlush_->newer_ = job.get();
  // Jobs are cut from the head, so this chain runs in batch order and RunningUpTo can judge by the
  // oldest. The links are raw: FlusherDone takes the job out.
  newestFlush_ = job.get();
  if (oldestFlush_ == nullptr) oldestFlush_ = job.get();
  ++numInUseFlushBuffers_;
  ++liveJobs_;
  // Marks a thread that will take lock_ again below, perhaps after its job has ended; Close waits
  // for it, or the buffer could be deleted first.
  ++numEnqueuers_;
  sizeInFlush_ += bytes;
  // The flushing thread itself writes Flush's last cut and leaves earlier ones to the queue. head_
  // has moved on by now, so WaitingUpTo tells whether this cut took the last batch asked for.
  const bool writeHere = writeHereUpTo && tJobOf == nullptr && !WaitingUpTo(*writeHereUpTo);
  VORN_DEBUG(StreamsClient,
             "Enqueuing a flush with %d batches, %lu bytes (numInUseFlushBuffers_ %d numBatches_ "
             "%d flushPendingSize_ %ld flushType %d)",
             job->numBatches(), static_cast<unsigned long>(bytes), numInUseFlushBuffers_.load(),
             numBatches_, static_cast<long>(waitingBytes_), flushType);
  lock.unlock();

  if (writeHere) job->WriteRows();
  WriteQueue& queue = WriteQueue::Get();
  // A job's own thread never waits for the queue that it is one of the runners of.
  if (queue.Enq(std::move(job)) && waitIfQueueFull && tJobOf == nullptr) {
    VORN_DEBUG(StreamsClient, "EnqueueFlush: wait for writeQueue to empty");
    queue.Wait();
  }

  lock.lock();
  // The job's own wake-up may have come while this thread still counted as an enqueuer, so Close
  // needs another.
  if (--numEnqueuers_ == 0 && numInUseFlushBuffers_.load() == 0) spaceCond_.NotifyAll();
  return bytes;
}

int32_t QuorelSendBuffer::FlushNonBlocking() {
  MutexLock lock(lock_);
  return EnqueueFlush(lock, true, false);
}

bool QuorelSendBuffer::WaitingUpTo(int64_t seq) const {
  return head_ != nullptr && head_->batchSeq_ <= seq;
}

bool QuorelSendBuffer::RunningUpTo(int64_t seq) const {
  return oldestFlush_ != nullptr && oldestFlush_->firstBatchSeq() <= seq;
}

// Flushes run one at a time, and flushInProgress_ turns cuts made meanwhile by AddRecord and
// FlusherDone into type 2. With lastBatchSeq_ at 7 it waits for batches 1 to 7; a later batch 8
// holds it up only when it shares a job with one of them.
Status QuorelSendBuffer::Flush() {
  MutexLock lock(lock_);
  VORN_DEBUG(StreamsClient, "Flush: start %d", numBatches_);
  flushCond_.Wait(lock, [&] { return !flushInProgress_; });
  flushInProgress_ = true;
  const int64_t upTo = lastBatchSeq_;
  VORN_DEBUG(StreamsClient, "Flush: flush up to seqnum %lu", static_cast<unsigned long>(upTo));
  for (;;) {
    while ((topic_.parallelFlushers || numInUseFlushBuffers_.load() == 0) && WaitingUpTo(upTo)) {
      VORN_DEBUG(StreamsClient, "Attempting to queue a job after Flush()");
      const int32_t cut = EnqueueFlush(lock, true, true, upTo);
      // Waits until the window can number another batch; otherwise the next cut would return 0 at
      // once and this loop would spin.
      if (pidWindow_ != nullptr) {
        firstAckCond_.Wait(lock, [&] { return !pidWindow_->firstInFlight_; });
        windowCond_.Wait(lock, [&] { return !pidWindow_->Full(); });
      } else if (cut == 0 && producer_.idempotent() && pidFailures_ > 0 &&
                 pidFailures_ < kMaxPidTries) {
        // The producer-id exchange failed: ask again after a pause.
        const Duration pause = PidPause();
        lock.unlock();
        Sleep(pause);
        lock.lock();
      }
    }
    VORN_DEBUG(StreamsClient, "Flush: wait on flushers to complete");
    // A job that ended cuts the next itself, unless its producer-id exchange failed: then no job
    // runs while batches wait, and this flush cuts again.
    flushCond_.Wait(lock, [&] {
      return (!WaitingUpTo(upTo) && !RunningUpTo(upTo)) || numInUseFlushBuffers_.load() == 0;
    });
    if (!WaitingUpTo(upTo) && !RunningUpTo(upTo)) break;
  }
  VORN_DEBUG(StreamsClient, "Flush: done");
  flushInProgress_ = false;
  flushCond_.NotifyAll();
  return Status::Ok();
}

void QuorelSendBuffer::ReleaseJobSpace(QuorelFlushBuffer& job) {
  const MutexLock lock(lock_);
  const auto bytes = static_cast<int32_t>(job.numBytes());
  sizeInFlush_ -= bytes;
  totalSize_ -= bytes;
  spaceCond_.NotifyAll();
}

void QuorelSendBuffer::FlusherDone(QuorelFlushBuffer& job, int batchesFreed) {
  MutexLock lock(lock_);
  // The numbers are completed and the job taken off the count before the next cut, which could
  // otherwise find the window full or, without parallel flushers, a job still running.
  if (job.carriesWindow()) CompleteSequences(job);
  numBatchesInFlush_ -= batchesFreed;
  VORN_DEBUG(StreamsClient, "FlusherDone: flushed %d, sizeInFlush_ %lu, totalSize_ %lu",
             batchesFreed, static_cast<unsigned long>(sizeInFlush_),
             static_cast<unsigned long>(totalSize_.load()));
  --numInUseFlushBuffers_;
  (job.newer_ != nullptr ? job.newer_->older_ : newestFlush_) = job.older_;
  (job.older_ != nullptr ? job.older_->newer_ : oldestFlush_) = job.newer_;
  job.older_ = job.newer_ = nullptr;
  // With the count at 0, the next record starts a new series of id exchanges instead of failing
  // with the old error.
  if (pidFailures_ >= kMaxPidTries && head_ == nullptr) pidFailures_ = 0;  // Those records failed.
  if (flushInProgress_ || numBatches_ > 1 || (tail_ != nullptr && tail_->NeedToFlush())) {
    VORN_DEBUG(StreamsClient, "Attempting to queue a job after FlusherDone");
    EnqueueFlush(lock, flushInProgress_, false);
  }
  if (flushInProgress_) flushCond_.NotifyAll();
  const bool due = AddSizeAndAdjustBucket(0);
  spaceCond_.NotifyAll();
  lock.unlock();
  if (due) producer_.PokeIdleThreadForForceFlush();
}

// The caller holds lock_. The front and back of the job's list are taken as its lowest and highest
// numbers when they are given back.
void QuorelSendBuffer::CompleteSequences(const QuorelFlushBuffer& job) {
  ProducerIdWindow& window = *job.window();
  const std::vector<int32_t>& seqs = job.completedSeqs();
  if (seqs.empty()) return;
  // Numbers that the server never saw, and would wait for for ever, are given again.
  const bool moved =
      job.numbersUnused() ? window.GiveBack(seqs.front(), seqs.back()) : window.CompleteSeen(seqs);
  if (job.leavesUnsettled()) window.LeftUnsettled(seqs.back());
  // The server may wait for those numbers for ever: the id numbers no more rows of the partition.
  if (job.leavesGap()) {
    VORN_ERROR(StreamsClient,
               "Producer id of client id %s and partition %d left numbers unanswered; expiring it",
               ClientIdOf(producer_), topic_.feedId);
    window.Expire();
  }
  if (!window.firstInFlight_) firstAckCond_.NotifyAll();
  if (moved) windowCond_.NotifyAll();
}

void QuorelSendBuffer::JobEnded() {
  const MutexLock lock(lock_);
  --liveJobs_;
  // Notified under the lock: once liveJobs_ is 0 and the lock is free, Close can finish and the
  // buffer be deleted, this condition included.
  jobsCond_.NotifyAll();
}

void QuorelSendBuffer::ExpireProducerId() {
  const MutexLock lock(lock_);
  if (pidWindow_ != nullptr) pidWindow_->Expire();
}

bool QuorelSendBuffer::ExpireIfWaitingInVain(const QuorelFlushBuffer& job) {
  const MutexLock lock(lock_);
  ProducerIdWindow& window = *job.window();
  if (window.expired()) return true;
  if (!window.WaitsInVain(job.firstSeq())) return false;
  VORN_ERROR(StreamsClient,
             "Producer id of client id %s and partition %d waits for numbers left unsettled; "
             "expiring it",
             ClientIdOf(producer_), topic_.feedId);
  window.Expire();
  return true;
}

bool QuorelSendBuffer::NumbersTakenAbove(const QuorelFlushBuffer& job) const {
  const MutexLock lock(lock_);
  const std::shared_ptr<ProducerIdWindow>& window = job.window();
  // A job numbered 4 to 6 gives false while nextSeq_ is 7, and true once a later batch took 7.
  return window != nullptr && window->nextSeq_ > job.lastSeq() + 1;
}

void QuorelSendBuffer::NeedMetadataRefresh() { producer_.RefreshTopicMetadataForTopic(*this); }

void QuorelSendBuffer::Close() {
  MutexLock lock(lock_);
  if (closing_) {
    // Another Close runs or ran: return once it is done.
    jobsCond_.Wait(lock, [&] { return closed_; });
    return;
  }
  // Set before Flush so that no record joins after it has read lastBatchSeq_; senders waiting for
  // space wake and return EINVAL. The lock is let go because Flush takes it.
  closing_ = true;
  spaceCond_.NotifyAll();
  lock.unlock();
  VORN_DEBUG(StreamsClient, "~QuorelSendBuffer(): shutting down.  Flush()");
  Flush().IgnoreError();
  lock.lock();
  spaceCond_.Wait(lock, [&] {
    VORN_DEBUG(StreamsClient, "~QuorelSendBuffer(): waiting for flushers %d",
               numInUseFlushBuffers_.load());
    return numInUseFlushBuffers_.load() == 0 && numEnqueuers_ == 0 && totalSize_.load() <= 0;
  });
  // A job that has passed FlusherDone may still be running its last steps; JobEnded tells that it
  // is through with this buffer.
  jobsCond_.Wait(lock, [&] { return liveJobs_ == 0; });
  pidWindow_ = nullptr;
  VORN_DEBUG(StreamsClient, "~QuorelSendBuffer(): deleting all batches");
  while (head_ != nullptr) delete std::exchange(head_, head_->next_);
  tail_ = nullptr;
  numBatches_ = 0;
  if (waitingBytes_ != 0) AddSizeAndAdjustBucket(-std::exchange(waitingBytes_, 0));
  VORN_DEBUG(StreamsClient, "~QuorelSendBuffer(): done");
  closed_ = true;
  jobsCond_.NotifyAll();
  lock.unlock();
  // Comes last because the producer's own Close waits for buffers not yet closed and then destroys
  // the producer, so producer_ must not be used after this call.
  producer_.SendBufferClosed(*this);
}

}  // namespace vorn::fs

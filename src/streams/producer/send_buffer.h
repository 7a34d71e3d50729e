#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/event.h"
#include "dispatch/mutex.h"
#include "proto/quorelcommon.pb.h"
#include "streams/producer/size_buckets.h"

namespace vorn::fs {

class ProducerRecordBatch;
class QuorelClient;
class QuorelFlushBuffer;
class QuorelSendBuffer;
class ThreadPool;
struct RecordCallbackCtx;

// What the server granted an idempotent producer for one stream.
struct ProducerIdGrant {
  uint32_t pid = 0;
  uint32_t window = 0;
};

// What a send buffer needs of the producer that made it. The producer outlives the Close of every
// buffer it made: SendBufferClosed is the buffer's last use of it.
class SendBufferProducer {
 public:
  virtual ~SendBufferProducer() = default;

  // The streams client whose identity, configuration and stream cache the buffer's jobs use.
  virtual QuorelClient& streamClient() = 0;
  // "enable.idempotence": rows carry the producer id and sequence numbers.
  virtual bool idempotent() const = 0;
  // The client id that rows carry ("client.id", or the user's name when that was empty), and its
  // hash, which puts carry.
  virtual const std::string& clientId() const = 0;
  virtual uint64_t clientIdHash() const = 0;

  // Adds `delta` to the buffer's pending size and re-buckets it; whether a forced flush is due.
  // Called with the buffer's lock held.
  virtual bool AddSizeAndAdjustBucket(BucketedSendBuffer& buffer, int32_t delta) = 0;
  // Runs the size rule now. Called with no lock held, on the sending thread.
  virtual void CheckAndForceFlush() = 0;
  // Asks the time-based flusher to run the size rule soon. Called with no lock held, on a
  // write-queue thread.
  virtual void PokeIdleThreadForForceFlush() = 0;
  // A job found the topic's metadata stale (its stream replaced, or the server said so). Called
  // with no lock held, on a write-queue thread.
  virtual void RefreshTopicMetadataForTopic(const QuorelSendBuffer& buffer) = 0;

  // The producer-id exchange for the buffer's stream. The default asks the server
  // (RequestProducerId); EINVAL for a window of 0.
  virtual Status InitProducerID(const QuorelSendBuffer& buffer, ProducerIdGrant* grant);

  // The buffer has ended and will not touch the producer again.
  virtual void SendBufferClosed(QuorelSendBuffer& /*buffer*/) {}
};

// The producer-id exchange: opens the stream as the client's identity, finds the tablet that holds
// the empty row key and asks its container for an id. The result is the exchange's failure, else
// the reply's status; a window of 0 is EINVAL.
Status RequestProducerId(QuorelClient& client, std::string_view streamName, ProducerIdGrant* grant);

// The producer-id state of one partition: the id and the window of batch sequence numbers that
// may be outstanding. Shared by the send buffer and the jobs that carry its sequence numbers;
// guarded by the buffer's lock.
class ProducerIdWindow {
 public:
  static constexpr uint32_t kMaxWindow = 65536;

  ProducerIdWindow(uint32_t pid, uint32_t window);

  // Marks `seq` completed; true when the lowest outstanding number advanced.
  bool Complete(int32_t seq);
  // The numbers first..last of a job that no server saw, which a server would wait for: the newest
  // numbers given go back to be given again, with every such run just below them. A run that is
  // not the newest waits for the jobs above it; once one that a server saw completes, it can no
  // longer be given again and completes too. True when nextSeq_ or ackedSeq_ moved.
  bool GiveBack(int32_t first, int32_t last);
  // Completes the numbers of a job that a server saw, and the runs waiting below them; true when
  // the lowest outstanding number advanced.
  bool CompleteSeen(const std::vector<int32_t>& seqs);
  bool Full() const { return static_cast<int64_t>(nextSeq_) >= window_ + int64_t{ackedSeq_}; }
  // A job that a server saw ended with rows it may not hold, numbered up to `last`: if it does not,
  // it takes no later number.
  void LeftUnsettled(int32_t last) { unsettledUpTo_ = std::max(unsettledUpTo_, last); }
  // Rows numbered from `first` on are answered EAGAIN, as a server answers rows whose turn has not
  // come: every number below them has completed, and one may never have been stored, so their turn
  // will not come.
  bool WaitsInVain(int32_t first) const {
    return unsettledUpTo_ >= 0 && unsettledUpTo_ < first && int64_t{ackedSeq_} >= first;
  }
  // The id numbers no more rows: a row was answered 127, or numbers were left unanswered. Later
  // sends fail with 127, and the pauses of the jobs that carry the window end at once.
  void Expire() { expiry_.Set(); }
  bool expired() const { return expiry_.IsSet(); }
  const Event& expiry() const { return expiry_; }

  const uint32_t pid_;
  int32_t nextSeq_ = 0;
  const int32_t window_;
  uint32_t ackedSeq_ = 0;
  std::vector<uint8_t> doneMarks_;  // Slot: sequence number modulo window_.
  bool firstInFlight_ = false;

 private:
  bool CompleteRun(int32_t first, int32_t last);

  Event expiry_;
  std::map<int32_t, int32_t> unseen_;  // Runs given back out of turn: last number to first.
  int32_t seenUpTo_ = -1;              // The highest number a job that a server saw completed.
  int32_t unsettledUpTo_ = -1;         // The highest number left unsettled.
};

// What a buffer keeps of its topic, copied when it is made, so that its jobs never need the topic
// entry, which may drop the buffer while it still holds records.
struct SendBufferTopic {
  std::string fullName;      // The stream path, a colon, the topic name.
  size_t streamNameLen = 0;  // Of the stream part of fullName.
  std::string rowKey;        // The partition's message row key.
  int32_t partitionIndex = 0;
  int32_t feedId = 0;
  // The stream table's id when the metadata was read; none when the buffer has no topic entry,
  // whose jobs then fail with ENOENT unsent.
  std::optional<Fid> streamFid;
  int32_t timestampType = CreateTime;
  // The topic entry's mark of use since the last prune; set on every record added. May be null.
  std::shared_ptr<std::atomic<bool>> usedSincePrune;
  bool parallelFlushers = true;  // "streams.parallel.flushers.per.partition".
};

// The records a producer sends to one partition: batches waiting in arrival order, and the flush
// jobs cut from them, which run on the process write queue.
//
// Owned by shared pointers (the topic entry, a topic-partition handle's cache, a lookup in
// progress, the size buckets while they call in); the last owner to let go closes it, which flushes
// what it holds and waits for every job to end. An owner that lets go inside a job's call-back
// hands that close to a thread of its own, since the jobs it waits for need the queue's threads.
// The producer may Close it sooner, before it goes itself; a later last owner then only frees it.
// Thread-safe; the lock is taken after the topic entry's and before the size buckets'.
class QuorelSendBuffer final : public BucketedSendBuffer {
 public:
  // Bytes of records one partition holds before senders wait.
  static constexpr int64_t kMaxPartitionBytes = 1048575;
  // A normal flush cuts a job of at least this many bytes of full batches.
  static constexpr uint32_t kMinJobBytes = 131072;

  static std::shared_ptr<QuorelSendBuffer> Create(SendBufferProducer& producer,
                                                  SendBufferTopic topic);

  QuorelSendBuffer(const QuorelSendBuffer&) = delete;
  QuorelSendBuffer& operator=(const QuorelSendBuffer&) = delete;
  ~QuorelSendBuffer() override;

  // Takes a record whose context the caller filled, with its claim: EINVAL while closing, 127 once
  // the producer id expired. Waits while the partition holds its most.
  Status AddRecord(RecordCallbackCtx* ctx);
  // Cuts at most one job now, without waiting; the bytes it took.
  int32_t FlushNonBlocking() override;
  // Returns once every batch that existed at the call has been written and reported, or failed.
  Status Flush();
  // Flushes, waits for every job to end and lets go of the producer. Once only; later calls and
  // AddRecord find it closing.
  void Close();

  // The topic entry dropped the buffer; senders look for its successor.
  void Detach() { detached_ = true; }
  bool detached() const { return detached_; }

  bool FlushAllowedNow() const override {
    return topic_.parallelFlushers || numInUseFlushBuffers_.load() == 0;
  }

  const SendBufferTopic& topic() const { return topic_; }
  std::string_view streamName() const {
    return std::string_view(topic_.fullName).substr(0, topic_.streamNameLen);
  }
  SendBufferProducer& producer() const { return producer_; }

  // Bytes added and not yet given back by a job.
  int32_t totalSize() const { return totalSize_.load(); }
  int32_t numBatches() const;
  int32_t numInUseFlushBuffers() const { return numInUseFlushBuffers_.load(); }

  // ---- For the flush jobs ----

  // Marks the calling thread as running one of the buffer's jobs while it lives.
  class JobScope {
   public:
    explicit JobScope(const QuorelSendBuffer& buffer);
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

   private:
    const QuorelSendBuffer* previous_;
  };

  // The job's bytes go back to the partition once its puts are done, before its call-backs.
  void ReleaseJobSpace(QuorelFlushBuffer& job);
  // The job's call-backs have run: the window advances, the next job may be cut.
  void FlusherDone(QuorelFlushBuffer& job, int batchesFreed);
  // The job's last touch of the buffer: Close may go on.
  void JobEnded();
  // A job's row came back 127: later records of the partition fail with 127.
  void ExpireProducerId();
  // A later job holds sequence numbers above the job's.
  bool NumbersTakenAbove(const QuorelFlushBuffer& job) const;
  // The job's rows were answered EAGAIN: when they wait for numbers that will not come, the
  // partition's id expires, and the answer is true.
  bool ExpireIfWaitingInVain(const QuorelFlushBuffer& job);
  // Asks the producer to read the topic's metadata again.
  void NeedMetadataRefresh();

 private:
  QuorelSendBuffer(SendBufferProducer& producer, SendBufferTopic topic);

  // The thread that closes buffers whose last owner let go on a write-queue thread.
  static ThreadPool& Closer();

  // Whether the next job carries sequence numbers, or the failure with which its records fail
  // unsent; nothing when no job may be cut now.
  std::optional<Result<bool>> NumberingFor(MutexLock& lock, bool force);
  Status InitPID(MutexLock& lock);
  Duration PidPause() const;
  // Cuts at most one job and queues it; the bytes it took. Given `writeHereUpTo`, the creation
  // number up to which the calling Flush waits, a job that leaves no batch up to it waiting is
  // written by the calling thread before it is queued: that thread would only wait for it, and
  // the queue's thread then only makes its call-backs, so the write needs no thread's wake-up.
  int32_t EnqueueFlush(MutexLock& lock, bool force, bool waitIfQueueFull,
                       std::optional<int64_t> writeHereUpTo = std::nullopt);
  bool AddSizeAndAdjustBucket(int32_t delta);
  void NewTailBatch();
  bool WaitingUpTo(int64_t seq) const;
  void CompleteSequences(const QuorelFlushBuffer& job);
  bool RunningUpTo(int64_t seq) const;

  SendBufferProducer& producer_;
  const SendBufferTopic topic_;

  mutable Mutex lock_;
  ProducerRecordBatch* head_ = nullptr;  // Waiting batches, oldest first.
  ProducerRecordBatch* tail_ = nullptr;
  int32_t numBatches_ = 0;
  int32_t numBatchesInFlush_ = 0;
  int64_t lastBatchSeq_ = 0;
  // The claimed bytes of the waiting batches: the pending size as this buffer counts it, which the
  // size rule lowers for a while without this lock.
  int32_t waitingBytes_ = 0;
  int32_t sizeInFlush_ = 0;
  std::atomic<int32_t> totalSize_ = 0;
  std::atomic<int32_t> numInUseFlushBuffers_ = 0;
  int32_t numEnqueuers_ = 0;
  int32_t liveJobs_ = 0;  // Cut and not wholly ended.
  QuorelFlushBuffer* newestFlush_ = nullptr;
  QuorelFlushBuffer* oldestFlush_ = nullptr;
  Condition spaceCond_;
  Condition flushCond_;
  bool flushInProgress_ = false;
  bool closing_ = false;
  bool closed_ = false;
  std::atomic<bool> detached_ = false;
  std::shared_ptr<ProducerIdWindow> pidWindow_;
  bool initPidInProgress_ = false;
  int pidFailures_ = 0;  // In a row.
  Status lastPidError_;
  MonoTime nextPidAttempt_;
  Condition initPidCond_;
  Condition windowCond_;
  Condition firstAckCond_;
  Condition jobsCond_;  // A job has wholly ended.
};

}  // namespace vorn::fs

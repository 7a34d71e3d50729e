#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "file/io/write/write_queue.h"
#include "security/identity.h"

namespace vorn::fs {

class ProducerIdWindow;
class ProducerRecordBatch;
class QuorelSendBuffer;
class RowOutcomes;

// One flush job of a send buffer: a run of consecutive batches, written as one row each with one
// put to the partition's tablet, then reported record by record. Runs on a write-queue thread as
// the producer's identity; a thread that would only wait for the job may write it first, and the
// queue's thread then only reports it. Rows that the server did not store for a reason that passes
// (EAGAIN, ERANGE, ENODEV, a moved tablet) are sent again, alone and in their order; every record
// gets its own row's outcome.
class QuorelFlushBuffer final : public WriteBuffer {
 public:
  struct Run {
    ProducerRecordBatch* first = nullptr;  // Linked through the batches' next pointers.
    ProducerRecordBatch* last = nullptr;
    int32_t numBatches = 0;
    uint32_t numBytes = 0;
    // The producer-id exchange's failure at cut time (EACCES, ENOSYS), reported to every record.
    Status pidError;
    std::shared_ptr<ProducerIdWindow> window;  // When the run carries sequence numbers.
  };

  QuorelFlushBuffer(QuorelSendBuffer& sendBuffer, Run run);
  QuorelFlushBuffer(const QuorelFlushBuffer&) = delete;
  QuorelFlushBuffer& operator=(const QuorelFlushBuffer&) = delete;
  ~QuorelFlushBuffer() override;

  // Writes, unless WriteRows did, reports and hands the job back to its buffer. Always succeeds;
  // the outcome is the records'.
  Status FlushWrite() override;
  // Before the job is queued, on a thread that runs no job and would only wait for this one:
  // writes its rows and gives its bytes back, leaving the call-backs to the queue's thread.
  void WriteRows();

  int32_t numBatches() const { return run_.numBatches; }
  uint32_t numBytes() const { return run_.numBytes; }
  // The creation number of the run's first batch.
  int64_t firstBatchSeq() const { return firstBatchSeq_; }
  const std::vector<int32_t>& completedSeqs() const { return completedSeqs_; }
  bool carriesWindow() const { return run_.window != nullptr; }
  // The sequence numbers of the run's first and last batches, while the job holds its batches.
  int32_t firstSeq() const;
  int32_t lastSeq() const;
  const std::shared_ptr<ProducerIdWindow>& window() const { return run_.window; }
  // Every put of the job was answered, and no server took any of its rows: its sequence numbers
  // may go to the next job.
  bool numbersUnused() const { return numbersUnused_; }
  // Its numbers may never have reached a server that waits for them before any later one: the
  // window can number no more rows.
  bool leavesGap() const { return leavesGap_; }
  // It failed with rows that a server saw it send and may not hold, its numbers spent: if they were
  // not stored, the server waits for them before any later number.
  bool leavesUnsettled() const { return leavesUnsettled_; }

  QuorelFlushBuffer* older_ = nullptr;  // In the buffer's list of running jobs.
  QuorelFlushBuffer* newer_ = nullptr;

 private:
  class Put;
  struct EncodedRun;

  // The rows of the run, written as far as the server lets them be.
  Status Write(RowOutcomes& outcomes);
  // Waits before a round that the server did not take: 100 ms, growing by 100 ms up to a second.
  // False, at once, when the window the job carries expires before or meanwhile: its rows would
  // only be refused, or wait for numbers that will not come.
  [[nodiscard]] bool Pause();
  // A numbered job sends its rows again, for want of an answer or because later numbers wait for
  // them, until the producer's time limit for a request has passed since it began.
  bool PastTimeLimit() const;
  EncodedRun& encoded();
  // Gives the run's pool bytes back.
  void ReleaseClaims();
  int FreeRecordBatches();

  QuorelSendBuffer& sendBuffer_;
  Run run_;
  const Identity identity_;
  const int64_t firstBatchSeq_;
  std::vector<int32_t> completedSeqs_;
  bool numbersUnused_ = true;
  bool leavesGap_ = false;
  bool leavesUnsettled_ = false;
  MonoTime giveUpAt_;
  Duration delay_;
  std::unique_ptr<EncodedRun> encoded_;
  std::unique_ptr<RowOutcomes> outcomes_;  // Once the rows were written.
  int writeError_ = 0;                     // What failed the rows still pending then.
};

}  // namespace vorn::fs

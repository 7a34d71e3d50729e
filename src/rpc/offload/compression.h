#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/iovec.h"
#include "base/status.h"
#include "dispatch/cpu_qid.h"
#include "dispatch/unique_function.h"
#include "rpc/call_options.h"

namespace vorn::fs {

struct CompressorScratchMem;

// Takes CPU-heavy steps off threads that serve dispatch queues. Small work, and all work of a
// service without workers, is done and completed before its operation returns. Other work goes to
// the workers in turn, and completes on the submitter's queue (a work queue if it serves none).
//
// Any thread may submit. What a job points to must live until it completes, and the service until
// all have.
class Compression {
 public:
  static constexpr int kMaxWorkers = 5;

  // Up to this many bytes are not worth two trips between threads.
  static constexpr size_t kMaxInlineSize = 16384;

  // Gets 0 or the work's code. May be empty.
  using Done = UniqueFunction<void(int result)>;
  using Worker = UniqueFunction<void(CompressorScratchMem& scratch)>;

  // See `Compressor` for these two.
  struct CompressJob {
    uint32_t type = 0;
    std::string_view in = {};
    IovSpan out = {};
    uint16_t* compressed_length = nullptr;
    uint32_t* checksum = nullptr;
  };

  struct DecompressJob {
    uint32_t type = 0;
    IovSpan in = {};
    void* out = nullptr;
    size_t out_length = 0;
  };

  // Between the two buffers if both are given, or else between the two lists.
  struct CipherJob {
    bool encrypt = true;
    std::string_view key = {};
    std::string_view in_buffer = {};
    std::span<char> out_buffer = {};
    IovSpan in = {};
    IovSpan out = {};
    size_t* result_length = nullptr;
  };

  // Once, before any other use. After a failure the service goes on with the workers it has. An
  // empty name keeps the one set before.
  Status Initialize(int workers, std::string_view process_name);

  // What the workers' threads are called after. Only the first 15 characters are kept.
  void SetProcessName(std::string_view name);
  const std::string& process_name() const { return process_name_; }

  // Queued jobs whose work is not yet done.
  int64_t InFlightOps() const { return in_flight_; }

  // A failure is the codec's negative code.
  void Compress(const CompressJob& job, Done done);

  // Failures of the rest are positive. A wrong checksum is kErrBadBlock, and nothing is written.
  void Decompress(const DecompressJob& job, Done done);
  void DecompressAndVerifyCRC(const DecompressJob& job, uint32_t checksum, Done done);
  void EncryptDecryptCommon(const CipherJob& job, Done done);

  // ENOMEM when the buffer is too small; the size is stored in any case.
  void SerializeResponse(const RpcMessage& message, std::span<char> buffer, uint32_t* size,
                         Done done);

  void RunWorker(Worker work, Done done);

  // Never inline: without workers, the work runs where it will complete.
  void AddTimed(Duration delay, Worker work, Done done);

 private:
  struct Job;
  using Work = UniqueFunction<int()>;

  void Submit(bool worth_queueing, Work work, Done done);
  void Enq(Work work, Done done, std::optional<Duration> delay);
  CpuQid ChooseQueue(bool timed);
  void HandleCompressionWork(std::unique_ptr<Job> job);

  static constexpr size_t kMaxProcessName = 15;

  int workers_ = 0;
  std::string process_name_;
  std::array<std::atomic<uint64_t>, kNumQueues> cursors_ = {};  // by submitting queue
  std::atomic<int64_t> in_flight_ = 0;
};

}  // namespace vorn::fs

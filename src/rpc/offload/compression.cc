/*
 * Runs compression, cipher, serialising and caller-supplied work, either in place or on worker
 * queues. The public operations wrap their arguments in a callable that returns an int and pass it
 * to Submit, or straight to Enq if it is timed. Enq notes the submitter's home queue in a Job and
 * posts it; HandleCompressionWork runs it there and posts the callback back home. The callables
 * copy the job structs, but these hold views and pointers to the caller's memory.
 */
#include "rpc/offload/compression.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>

#include "base/compressor.h"
#include "base/status_codes.h"
#include "base/xor_crc32.h"
#include "dispatch/global_dispatch.h"
#include "security/encryption.h"

namespace vorn::fs {
namespace {

int DoDecompress(const Compression::DecompressJob& job) {
  // Keeps only failures and turns their sign: a result of 100 becomes 0, and -5 becomes 5.
  return -std::min(Compressor::Decompress(job.type, job.in, job.out, job.out_length), 0);
}

bool UsesBuffers(const Compression::CipherJob& job) {
  return job.in_buffer.data() != nullptr && job.out_buffer.data() != nullptr;
}

template <typename In, typename Out>
Result<size_t> RunCipher(const Compression::CipherJob& job, In in, Out out) {
  return job.encrypt ? Encrypt(job.key, in, out) : Decrypt(job.key, in, out);
}

int EncryptDecryptWorker(const Compression::CipherJob& job) {
  // One buffer alone counts as none: the job then uses the lists, and both must have entries.
  if (!UsesBuffers(job) && (job.in.empty() || job.out.empty())) {
    return EINVAL;
  }
  const Result<size_t> length = UsesBuffers(job) ? RunCipher(job, job.in_buffer, job.out_buffer)
                                                 : RunCipher(job, job.in, job.out);
  // After a failure the caller's length is left as it was.
  if (length.ok() && job.result_length != nullptr) {
    *job.result_length = *length;
  }
  return length.code();
}

int DoSerialize(const RpcMessage& message, std::span<char> buffer, uint32_t* size) {
  // This call also caches the sizes of nested messages, which the serialising below relies on, so
  // the message must not change in between.
  const size_t needed = message.ByteSizeLong();
  *size = needed;
  if (needed > buffer.size()) {
    return ENOMEM;
  }
  message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(buffer.data()));
  return 0;
}

// The scratch memory is created when the work runs, so a job that waits in a queue or for its
// delay holds none.
auto WithOwnScratch(Compression::Worker work) {
  return [work = std::move(work)]() mutable {
    work(*CreateCompressScratchMem());
    return 0;
  };
}

}  // namespace

struct Compression::Job {
  Work work;
  Done done;
  CpuQid origin = kNoQueue;
};

Status Compression::Initialize(int workers, std::string_view process_name) {
  if (!process_name.empty()) {
    SetProcessName(process_name);
  }
  // Counts only threads that have started, so after a failure ChooseQueue still picks among queues
  // that have one. A request for 8 starts 5; 0 or less starts none.
  while (workers_ < std::min(workers, kMaxWorkers)) {
    VORN_TRY(GlobalDispatch::StartQueueThread(kFirstCompressionQueue + workers_, process_name_));
    ++workers_;
  }
  return Status::Ok();
}

void Compression::SetProcessName(std::string_view name) {
  process_name_ = name.substr(0, kMaxProcessName);
}

void Compression::Compress(const CompressJob& job, Done done) {
  const auto work = [job] {
    return Compressor::Compress(job.type, job.in.data(), job.in.size(), job.out,
                                job.compressed_length, job.checksum);
  };
  Submit(job.in.size() > kMaxInlineSize, work, std::move(done));
}

void Compression::Decompress(const DecompressJob& job, Done done) {
  const auto work = [job] { return DoDecompress(job); };
  // The output length decides, not the input's: 16384 bytes are done inline, 16385 are queued.
  Submit(job.out_length > kMaxInlineSize, work, std::move(done));
}

void Compression::DecompressAndVerifyCRC(const DecompressJob& job, uint32_t checksum, Done done) {
  const auto work = [job, checksum] {
    // The checksum is that of the compressed input, so it can be compared before decompressing.
    return XorCrc32::Compute(job.in) == checksum ? DoDecompress(job) : kErrBadBlock;
  };
  Submit(true, work, std::move(done));
}

void Compression::EncryptDecryptCommon(const CipherJob& job, Done done) {
  const size_t size = UsesBuffers(job) ? job.in_buffer.size() : IovLength(job.in);
  const auto work = [job] { return EncryptDecryptWorker(job); };
  Submit(size > kMaxInlineSize, work, std::move(done));
}

void Compression::SerializeResponse(const RpcMessage& message, std::span<char> buffer,
                                    uint32_t* size, Done done) {
  const auto work = [&message, buffer, size] { return DoSerialize(message, buffer, size); };
  Submit(true, work, std::move(done));
}

void Compression::RunWorker(Worker work, Done done) {
  Submit(true, WithOwnScratch(std::move(work)), std::move(done));
}

void Compression::AddTimed(Duration delay, Worker work, Done done) {
  Enq(WithOwnScratch(std::move(work)), std::move(done), delay);
}

void Compression::Submit(bool worth_queueing, Work work, Done done) {
  if (worth_queueing && workers_ != 0) {
    Enq(std::move(work), std::move(done), std::nullopt);
    return;
  }
  const int result = work();
  if (done) {
    done(result);
  }
}

void Compression::Enq(Work work, Done done, std::optional<Duration> delay) {
  // The home queue has to be read here, on the submitting thread; on a worker it would be the
  // wrong one.
  auto job = std::make_unique<Job>(std::move(work), std::move(done), GlobalDispatch::HomeQueue());
  // Chosen before the job moves into the task, which leaves `job` null.
  const CpuQid queue = workers_ != 0 ? ChooseQueue(delay.has_value()) : job->origin;
  Task task = [this, job = std::move(job)]() mutable { HandleCompressionWork(std::move(job)); };

  // Counted before posting, or a quick worker could bring the number below zero.
  ++in_flight_;
  if (delay) {
    GlobalDispatch::ExecuteAfter(queue, *delay, std::move(task));
  } else {
    GlobalDispatch::ExecuteAt(queue, std::move(task));
  }
}

// A worker keeps its own timed work.
CpuQid Compression::ChooseQueue(bool timed) {
  const CpuQid mine = GlobalDispatch::MyCpuQid();
  // Needs at least one worker, which Enq checks. With 3 workers, a fresh cursor gives offsets 1,
  // 2, 0 and then 1 again.
  const CpuQid in_turn = kFirstCompressionQueue + ++cursors_[mine] % workers_;
  const bool is_worker = mine >= kFirstCompressionQueue && mine < kFirstCompressionQueue + workers_;
  return timed && is_worker ? mine : in_turn;
}

void Compression::HandleCompressionWork(std::unique_ptr<Job> job) {
  const int result = job->work();
  // Lowered before the callback is posted, so a count of 0 does not mean that all callbacks have
  // run.
  --in_flight_;
  if (job->done) {
    // Copied out first, because the capture in the next statement moves `job` and may be evaluated
    // before the other argument.
    const CpuQid origin = job->origin;
    GlobalDispatch::ExecuteAt(origin, [job = std::move(job), result] { job->done(result); });
  }
}

}  // namespace vorn::fs

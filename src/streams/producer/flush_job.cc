#include "streams/producer/flush_job.h"

#include "streams/producer/record_batch.h"
#include "streams/producer/send_buffer.h"

namespace vorn::fs {

QuorelFlushBuffer::QuorelFlushBuffer(QuorelSendBuffer& sendBuffer, Run run)
    : sendBuffer_(sendBuffer), run_(std::move(run)), identity_(Identity::Current()) {}

QuorelFlushBuffer::~QuorelFlushBuffer() = default;

Status QuorelFlushBuffer::FlushWrite() { return Status(); }

int64_t QuorelFlushBuffer::firstBatchSeq() const { return firstBatchSeq_; }

int QuorelFlushBuffer::FreeRecordBatches() { return 0; }

}  // namespace vorn::fs

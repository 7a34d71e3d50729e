#include "streams/producer/send_buffer.h"

#include <cerrno>

#include "streams/producer/flush_job.h"
#include "streams/producer/record_batch.h"

namespace vorn::fs {

Status SendBufferProducer::InitProducerID(const QuorelSendBuffer& buffer, ProducerIdGrant* grant) {
  return RequestProducerId(streamClient(), buffer.streamName(), grant);
}

Status RequestProducerId(QuorelClient& /*client*/, std::string_view /*streamName*/,
                         ProducerIdGrant* /*grant*/) {
  return Status(ENOSYS);
}

ProducerIdWindow::ProducerIdWindow(uint32_t pid, uint32_t window)
    : pid_(pid), window_(static_cast<int32_t>(window)), doneMarks_(window, 0) {}

bool ProducerIdWindow::Complete(int32_t /*seq*/) { return false; }

std::shared_ptr<QuorelSendBuffer> QuorelSendBuffer::Create(SendBufferProducer& producer,
                                                           SendBufferTopic topic) {
  return std::shared_ptr<QuorelSendBuffer>(new QuorelSendBuffer(producer, std::move(topic)),
                                           [](QuorelSendBuffer* buffer) {
                                             buffer->Close();
                                             delete buffer;
                                           });
}

QuorelSendBuffer::QuorelSendBuffer(SendBufferProducer& producer, SendBufferTopic topic)
    : producer_(producer), topic_(std::move(topic)) {}

QuorelSendBuffer::~QuorelSendBuffer() = default;

Status QuorelSendBuffer::AddRecord(RecordCallbackCtx* /*ctx*/) { return Status(ENOSYS); }
int32_t QuorelSendBuffer::FlushNonBlocking() { return 0; }
Status QuorelSendBuffer::Flush() { return Status(ENOSYS); }
void QuorelSendBuffer::Close() {}
int32_t QuorelSendBuffer::numBatches() const {
  const MutexLock lock(lock_);
  return numBatches_;
}
void QuorelSendBuffer::ReleaseJobSpace(QuorelFlushBuffer& /*job*/) {}
void QuorelSendBuffer::FlusherDone(QuorelFlushBuffer& /*job*/, int /*batchesFreed*/) {}
void QuorelSendBuffer::ExpireProducerId() {}
void QuorelSendBuffer::NeedMetadataRefresh() {}

}  // namespace vorn::fs

/*
 * Sends the queued frames with one sendmsg per Write and remembers how far it got. written_ counts
 * from the start of the first frame, so after a short write the next one resumes at the right
 * byte. PopWritten takes finished frames off that count, and Reset prepares for the next batch.
 */
#include "rpc/wire/write_batch.h"

#include <sys/socket.h>

#include "rpc/wire/vector_list.h"

namespace vorn::fs {
namespace {

// A buffer that one large body has grown beyond this is given back.
constexpr size_t kMaxIdleBuffer = 256 << 10;

}  // namespace

void WriteBatch::Add(RpcWorkArea& work) {
  frames_.push_back(work);
  ++added_;
}

bool WriteBatch::IsUnderWay(const RpcWorkArea& work) const {
  // Relies on a batch that is not empty and on PopWritten having run until null, which leaves a
  // half-sent frame in front.
  return &frames_.front() == &work && work.frame.has_value();
}

Result<size_t> WriteBatch::Write(int fd) {
  VectorList list(written_);
  for (const RpcWorkArea& work : frames_) {
    // The head is kept as an offset because heads_ may move while it grows.
    list.Add(heads_.data() + work.frame->head_offset, work.frame->head_size);
    list.Add(work.frame->body.data(), work.frame->body.size());
    list.Add(work.frame->payload);
  }

  msghdr message = {};
  message.msg_iov = list.vectors().data();
  message.msg_iovlen = list.vectors().size();
  const ssize_t size = sendmsg(fd, &message, MSG_NOSIGNAL);
  if (size < 0) {
    return Status::FromErrno();
  }
  written_ += size;
  return static_cast<size_t>(size);
}

RpcWorkArea* WriteBatch::PopWritten() {
  if (frames_.empty() || written_ < frames_.front().frame->wire_size) {
    return nullptr;
  }
  // With 150 bytes written and a first frame of 100, 50 still count for the next.
  written_ -= frames_.front().frame->wire_size;
  return PopFront(frames_);
}

void WriteBatch::Reset() {
  added_ = 0;
  written_ = 0;
  heads_.clear();
  if (heads_.capacity() > kMaxIdleBuffer) {
    heads_.shrink_to_fit();
  }
}

}  // namespace vorn::fs

#include "standin/net/reply_writer.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "standin/net/head_apart.h"

namespace vorn::standin {
namespace {

std::string KeyOf(const PendingReply& reply) {
  if (reply.session == nullptr) return "";
  return reply.user_key.empty() ? reply.session->key() : reply.user_key;
}

}  // namespace

void ReplyWriter::Send(PendingReply&& reply, const Fault::Steps& fault, bool more_to_come) {
  const bool whole = fault.copies == 1 && fault.piece_size == 0 && !fault.hang_up;
  Payload bytes = fault.hang_up == When::kBeforeReply ? Payload() : Encode(reply, fault);
  {
    std::lock_guard lock(write_mutex_);
    if (whole && (more_to_come || !waiting_.empty())) {
      std::ranges::move(bytes, std::back_inserter(waiting_));
      if (!more_to_come) WriteWaiting();
    } else if (whole) {
      const fs::Status written =
          reply.head_apart ? WriteHeadApart(socket_, bytes) : Write(bytes, 0);
      if (!written.ok()) End(HangUp::kClose);
    } else {
      WriteWaiting();
      for (int copy = 0; copy < fault.copies && !bytes.empty(); ++copy) {
        if (!Write(bytes, fault.piece_size).ok()) End(HangUp::kClose);
      }
      // Ended under the lock, so that no other reply follows half a frame.
      if (fault.hang_up == When::kInsideReply) End(fault.how);
    }
  }
  if (fault.hang_up) End(fault.how);
}

void ReplyWriter::Flush() {
  std::lock_guard lock(write_mutex_);
  WriteWaiting();
}

void ReplyWriter::WriteWaiting() {
  if (waiting_.empty()) return;
  if (!Write(waiting_, 0).ok()) End(HangUp::kClose);
  waiting_.clear();
}

void ReplyWriter::End(HangUp how) {
  ended_ = true;
  if (how == HangUp::kReset) {
    socket_.Reset();
  } else {
    socket_.StopWriting();
  }
}

// Takes the reply's pieces. A message moved is one made and destroyed, so the reply stays put.
Payload ReplyWriter::Encode(PendingReply& reply, const Fault::Steps& fault) const {
  const std::string key = KeyOf(reply);
  if (fault.propose_key_change && reply.session != nullptr) {
    const Session::Proposal proposal = reply.session->Propose();
    reply.header.mutable_nextsessionkey()->set_key(proposal.key);
    reply.header.set_keygeneration(proposal.generation);
  }
  Frame frame = Frame::Pack(reply.header, std::move(reply.body), key);
  frame.payload = std::move(reply.payload);
  if (fault.damage_frame) fault.damage_frame(frame);

  const bool cut = fault.hang_up == When::kInsideReply;
  if (!cut && !fault.damage_bytes) return frame.Encode(layout_);

  std::string bytes = Join(frame.Encode(layout_));
  if (fault.damage_bytes) fault.damage_bytes(bytes);
  if (cut) bytes.resize(bytes.size() / 2);
  return {Slice(std::move(bytes))};
}

fs::Status ReplyWriter::Write(const Payload& bytes, size_t piece_size) const {
  if (piece_size == 0) return socket_.Write(bytes);

  const Slice whole(Join(bytes));
  for (size_t offset = 0; offset < whole.size(); offset += piece_size) {
    VORN_TRY(socket_.Write({whole.Sub(offset, piece_size)}));
    std::this_thread::yield();  // Gives the reader the chance to see this piece alone.
  }
  return fs::Status::Ok();
}

}  // namespace vorn::standin

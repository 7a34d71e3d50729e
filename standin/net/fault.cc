/*
 * Collects what a request shall meet. The calls write into one Steps object and return the same
 * fault, so they can be chained in one expression. Setting a step again replaces its earlier
 * value, while edits of the reply pile up in the order of the calls. Nothing is carried out here;
 * the result is read through steps().
 */
#include "standin/net/fault.h"

#include "proto/rpcheader.pb.h"

namespace vorn::standin {

Fault& Fault::Before(std::function<void()> action) {
  return Set(&Steps::before, std::move(action));
}

Fault& Fault::Answer(int status) { return Set(&Steps::status, status); }

Fault& Fault::AnswerBytes(std::string body) { return Set(&Steps::body, std::move(body)); }

Fault& Fault::Reject(uint16_t reason) { return Set(&Steps::rejection, reason); }

Fault& Fault::Ignore() { return Set(&Steps::ignore, true); }

Fault& Fault::EditReply(std::function<void(Reply)> edit) {
  steps_.edits.push_back(std::move(edit));
  return *this;
}

Fault& Fault::EditHeader(std::function<void(fs::RpcHeader&)> edit) {
  return EditReply([edit = std::move(edit)](Reply reply) { edit(reply.header); });
}

Fault& Fault::FlipPayloadByte(size_t position) {
  return EditReply([position](Reply reply) {
    std::string bytes = Join(reply.payload);  // The slices may be a file's own blocks.
    if (bytes.empty()) return;
    // The position wraps around: 10 in a payload of 4 bytes hits byte 2. The mask is not zero, so
    // the byte is sure to change.
    bytes[position % bytes.size()] ^= 0x5a;
    // One changed copy takes the place of all the slices, with the same total length.
    reply.payload = {Slice(std::move(bytes))};
  });
}

Fault& Fault::AppendPayload(size_t size) {
  return EditReply([size](Reply reply) { reply.payload.emplace_back(std::string(size, 'x')); });
}

Fault& Fault::BodyInClear() {
  // Keeps the other flags. Frame::Pack then leaves the body unencrypted even under a key, and
  // gives it a check byte.
  return EditHeader([](fs::RpcHeader& header) { header.set_flags(header.flags() | kBodyInClear); });
}

Fault& Fault::ProposeKeyChange() { return Set(&Steps::propose_key_change, true); }

Fault& Fault::DamageFrame(std::function<void(Frame&)> damage) {
  return Set(&Steps::damage_frame, std::move(damage));
}

Fault& Fault::DamageBytes(std::function<void(std::string&)> damage) {
  return Set(&Steps::damage_bytes, std::move(damage));
}

Fault& Fault::Delay(std::chrono::milliseconds real_time) { return Set(&Steps::delay, real_time); }

Fault& Fault::HoldIn(std::shared_ptr<HeldReplies> held) {
  return Set(&Steps::held, std::move(held));
}

// Shares its field with ReplyTwice, so the later call of the two wins.
Fault& Fault::LoseReply() { return Set(&Steps::copies, 0); }

Fault& Fault::ReplyTwice() { return Set(&Steps::copies, 2); }

Fault& Fault::InPieces(size_t bytes_each) { return Set(&Steps::piece_size, bytes_each); }

// Shares both fields with Reset, so a fault hangs up at one moment and in one way, those of the
// last call.
Fault& Fault::Close(When when) {
  return Set(&Steps::hang_up, when).Set(&Steps::how, HangUp::kClose);
}

Fault& Fault::Reset(When when) {
  return Set(&Steps::hang_up, when).Set(&Steps::how, HangUp::kReset);
}

}  // namespace vorn::standin

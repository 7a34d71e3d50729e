#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/net/frame.h"
#include "standin/net/held_replies.h"
#include "standin/net/slice.h"

namespace vorn::fs {
class GetResponse;
class MultiTabletGetResponse;
}  // namespace vorn::fs

namespace vorn::standin {

// A reply before it is packed into a frame.
struct Reply {
  fs::RpcHeader& header;
  std::string& body;
  Payload& payload;
};

// The payload of a get carries the bytes of the rows that answer 0. After an edit of their
// statuses it is cut anew: a row that no longer answers 0 loses its bytes, the others move up.
// The bytes of a sealed reply are sealed again under its key. Other replies stay as they are.
void KeepPayloadInStep(const std::string& before, fs::GetResponse& after, Reply reply);
void KeepPayloadInStep(const std::string& before, fs::MultiTabletGetResponse& after, Reply reply);
template <typename Message>
void KeepPayloadInStep(const std::string& /*before*/, Message& /*after*/, Reply /*reply*/) {}

// When a fault hangs up.
enum class When {
  kBeforeRequest,  // The request has arrived, and is not carried out.
  kBeforeReply,    // It is carried out.
  kInsideReply,    // Half of the reply's bytes are sent.
  kAfterReply,
};

enum class HangUp { kClose, kReset };

// What happens to one request. The steps combine: Fault().Answer(ESTALE).InPieces(1). A fault
// without a step leaves the request alone. Functions run on a thread of the stand-in.
class Fault {
 public:
  // Runs before anything else. It may stop a node or change the catalog.
  Fault& Before(std::function<void()> action);

  // Each of these takes the place of carrying the request out.
  Fault& Answer(int status);
  Fault& AnswerBytes(std::string body);
  Fault& Reject(uint16_t reason = kRejectCall);
  Fault& Ignore();

  template <typename Message>
  Fault& AnswerWith(const Message& reply) {
    return AnswerBytes(reply.SerializePartialAsString());
  }

  // These change the reply, which is then protected as usual.
  Fault& EditReply(std::function<void(Reply)> edit);
  Fault& EditHeader(std::function<void(fs::RpcHeader&)> edit);
  Fault& FlipPayloadByte(size_t position = 0);  // Counted around the payload, if there is one.
  Fault& AppendPayload(size_t size);
  Fault& BodyInClear();
  Fault& ProposeKeyChange();

  // Fault().Edit<fs::GetattrResponse>([](auto& reply) { reply.clear_attr(); })
  template <typename Message, typename Function>
  Fault& Edit(Function edit) {
    return EditReply([edit](Reply reply) {
      Message message;
      message.ParsePartialFromString(reply.body);
      edit(message);
      KeepPayloadInStep(reply.body, message, reply);
      reply.body = message.SerializePartialAsString();
    });
  }

  // These damage the reply after it was protected: a check byte or a tag in the frame's pieces, a
  // length in its bytes.
  Fault& DamageFrame(std::function<void(Frame&)> damage);
  Fault& DamageBytes(std::function<void(std::string&)> damage);

  // These change how the reply travels. Other requests of the connection overtake a late one.
  Fault& Delay(std::chrono::milliseconds real_time);
  Fault& HoldIn(std::shared_ptr<HeldReplies> held);
  Fault& LoseReply();
  Fault& ReplyTwice();
  Fault& InPieces(size_t bytes_each);
  Fault& Close(When when);
  Fault& Reset(When when);

  struct Steps {
    std::function<void()> before;
    std::optional<int> status;
    std::optional<std::string> body;
    std::optional<uint16_t> rejection;
    bool ignore = false;
    std::vector<std::function<void(Reply)>> edits;
    bool propose_key_change = false;
    std::function<void(Frame&)> damage_frame;
    std::function<void(std::string&)> damage_bytes;
    std::chrono::milliseconds delay{0};
    std::shared_ptr<HeldReplies> held;
    int copies = 1;
    size_t piece_size = 0;
    std::optional<When> hang_up;
    HangUp how = HangUp::kClose;
  };
  const Steps& steps() const { return steps_; }

 private:
  template <typename Step, typename Value>
  Fault& Set(Step Steps::*step, Value value) {
    steps_.*step = std::move(value);
    return *this;
  }

  Steps steps_;
};

}  // namespace vorn::standin

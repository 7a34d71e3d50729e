#pragma once

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "dispatch/cpu_qid.h"
#include "rpc/call_context.h"
#include "rpc/call_options.h"
#include "rpc/rpc_key.h"
#include "rpc/wire/frame.h"

namespace vorn::fs {

class PayloadReader;
class RpcBinding;
class RpcConnection;

// Where the bytes of a formatted frame lie, in the order in which they are sent.
struct FrameLayout {
  size_t head_offset = 0;  // in the connection's buffer: all that had to be composed
  size_t head_size = 0;
  std::string_view body = {};  // a body that is sent from the caller's memory
  std::span<const iovec> payload = {};
  size_t wire_size = 0;
};

// One request, reply or payload read in flight. It comes from `RpcServer::AllocateWorkArea`,
// belongs to the RPC thread once it has been posted, and ends in `RpcServer::CallAllCBs`.
struct RpcWorkArea {
  using AutoUnlink = boost::intrusive::link_mode<boost::intrusive::auto_unlink>;
  using ListHook = boost::intrusive::list_member_hook<AutoUnlink>;
  using SetHook = boost::intrusive::set_member_hook<AutoUnlink>;

  enum class State {
    kWaiting,  // for a connection
    kSending,  // in the batch of `connection`
    kSent,     // on `connection`; waits for the reply or its payload
  };

  void SetRequest(uint16_t program_id, uint16_t procedure_id, const RpcMessage* request,
                  RpcMessage* reply, CallOptions&& call_options) {
    program = program_id;
    procedure = procedure_id;
    serialized = call_options.serialized;
    message = serialized ? nullptr : request;
    response = reply;
    options = std::move(call_options);
  }

  // What is sent.
  RpcBinding* binding = nullptr;
  uint16_t program = 0;
  uint16_t procedure = 0;
  const RpcMessage* message = nullptr;
  std::optional<std::string_view> serialized;  // in place of `message`
  CallOptions options;
  CallIds ids;
  bool is_reply = false;
  bool encrypt = true;        // if the binding is secure
  bool auth_message = false;  // the challenge, which passes while others wait

  // Of a reply.
  std::optional<RpcKey> reply_key;
  uint32_t request_connection_id = 0;
  bool echo_capabilities = false;
  bool body_sealed = false;  // `serialized` is encrypted already
  bool unframed = false;     // nothing but the payload is sent

  // What comes back.
  RpcMessage* response = nullptr;
  RpcCompletion done;
  CpuQid origin = kNoQueue;  // where `done` runs; the RPC thread for none
  Status status;

  // Progress. A reply may overtake the end of its request, and may come on another connection.
  State state = State::kWaiting;
  RpcConnection* connection = nullptr;
  std::optional<FrameLayout> frame;
  PayloadReader* reader = nullptr;  // while that fills our vectors
  uint64_t frames_before = 0;       // delivered on `connection` when the request was written
  bool response_received = false;   // with `status`, while still kSending
  uint64_t deadline_tick = 0;
  std::string scratch;  // a body that is parsed or serialised on another thread

  ListHook queue_hook;  // one of a binding's queues, a connection's batch, or the completed list
  ListHook timer_hook;
  SetHook call_hook;  // the binding's calls that a reply may come for
};

template <RpcWorkArea::ListHook RpcWorkArea::*Hook>
using WorkList =
    boost::intrusive::list<RpcWorkArea,
                           boost::intrusive::member_hook<RpcWorkArea, RpcWorkArea::ListHook, Hook>,
                           boost::intrusive::constant_time_size<false>>;

using WorkQueue = WorkList<&RpcWorkArea::queue_hook>;

struct CallIdOf {
  using type = uint32_t;
  uint32_t operator()(const RpcWorkArea& call) const { return call.ids.call_id; }
};

using CallTable = boost::intrusive::multiset<
    RpcWorkArea,
    boost::intrusive::member_hook<RpcWorkArea, RpcWorkArea::SetHook, &RpcWorkArea::call_hook>,
    boost::intrusive::key_of_value<CallIdOf>, boost::intrusive::constant_time_size<false>>;

// Removes and returns the first of a queue, or null.
inline RpcWorkArea* PopFront(WorkQueue& queue) {
  if (queue.empty()) {
    return nullptr;
  }
  RpcWorkArea* first = &queue.front();
  queue.pop_front();
  return first;
}

}  // namespace vorn::fs

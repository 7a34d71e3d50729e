#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rpc/wire/frame.h"

namespace vorn::fs {

class RpcHeader;
class RpcProgram;
class Ticket;
enum ServerKeyType : int;

// What is known of the frame that a socket is reading. One record serves all its frames.
struct InboundFrame {
  uint16_t program_id() const;
  uint16_t procedure() const;

  FrameHead head;
  RpcHeader& header;                     // kept by the reader, as long as this record
  RpcProgram* program = nullptr;         // of a request
  std::shared_ptr<const Ticket> ticket;  // opened, if one came
  ServerKeyType key_type = static_cast<ServerKeyType>(1);  // ServerKey: the key that had sealed it
  bool is_challenge = false;
  bool session_key_used = false;

  std::string_view body;  // in clear; valid until the socket is read again
  std::string plain;      // where encrypted parts are opened
};

}  // namespace vorn::fs

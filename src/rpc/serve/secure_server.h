#pragma once

#include "rpc/rpc_program.h"

namespace vorn::fs {

// The authentication program. It answers a challenge with the binding's session key, and takes a
// renewed ticket in place of the one that came with the challenge.
class SecureServer final : public RpcProgram {
 public:
  SecureServer();

  void RequestArrived(IncomingCall call) override;
};

}  // namespace vorn::fs

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "rpc/rpc_key.h"
#include "rpc/work_area.h"

namespace vorn::fs {

class RpcChannel;
class RpcHeader;
class RpcServer;
class TicketAndKey;

// Turns requests and replies into frames. One serves all connections of an RPC thread.
class FrameWriter {
 public:
  explicit FrameWriter(RpcServer& server);
  ~FrameWriter();

  // Appends what must be composed to `out`, and gives a request the ids of this connection. On
  // failure `out` is as it was:
  //   kErrNoTicket, kErrTicketExpired  our ticket is needed, and is missing or no longer usable
  //   ETIME                            the peer's ticket has run out
  //   E2BIG                            a part is too long, or the body cannot be serialised
  Result<FrameLayout> FormatMsg(RpcConnection& connection, RpcWorkArea& work, std::string* out);

 private:
  // How one frame is protected.
  struct Protection {
    std::optional<RpcKey> key;                   // none for a frame in clear
    std::shared_ptr<const TicketAndKey> ticket;  // if one travels
    bool encrypt_body = false;
  };

  static Result<Protection> ChooseProtection(RpcConnection& connection, const RpcWorkArea& work);
  void FillHeader(RpcChannel& channel, const RpcWorkArea& work, const Protection& protection);
  void AddAddresses(RpcChannel& channel);
  Status ProposeKeyChange(RpcChannel& channel);
  Result<FrameLayout> Compose(RpcChannel& channel, const RpcWorkArea& work,
                              const Protection& protection, std::string* out);

  RpcServer& server_;
  const std::unique_ptr<RpcHeader> header_;  // kept for its memory
  const std::vector<IpAddr> local_ips_;
  bool missing_ips_reported_ = false;
};

}  // namespace vorn::fs

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dispatch/cpu_qid.h"
#include "rpc/rpc_settings.h"
#include "rpc/work_area.h"

namespace vorn::fs {

// Has the large replies of one RPC instance parsed and serialised on the compression queues, if
// its settings ask for that. While a work area is away it is in no list and has no timer, so
// nothing else can end it. RPC thread only.
class Offloader {
 public:
  explicit Offloader(const RpcSettings& settings);

  bool WantsToParse(const RpcWorkArea& call, size_t body_size) const;
  bool WantsToSerialize(const RpcWorkArea& reply) const;

  // Parses `body`, and then goes on with the payload, which waits in the socket meanwhile.
  void OffloadDeserialize(RpcConnection& connection, RpcWorkArea& call, std::string_view body,
                          uint32_t payload_length, bool by_rdma);

  // Serialises, and if need be encrypts, the message of a reply that has its key, and sends it.
  void OffloadSerialize(RpcWorkArea& reply);

 private:
  CpuQid NextQueue();

  const int threads_;
  const uint32_t min_size_;
  int next_ = 0;
};

}  // namespace vorn::fs

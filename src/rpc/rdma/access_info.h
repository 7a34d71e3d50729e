#pragma once

// Moves access records between frame headers and the RDMA layer. RPC thread only.

namespace vorn::fs {

class RpcBinding;
class RpcHeader;

// Adds the layer's record, if it has one, to a header that is otherwise complete and has room.
void AttachRdmaAccessInfo(RpcBinding& binding, bool encrypted, RpcHeader* header);

void TakeRdmaAccessInfo(RpcBinding& binding, const RpcHeader& header);

}  // namespace vorn::fs

#pragma once

namespace vorn::fs {

struct BindingRequest;
class RpcChannel;

// Reports a node that has changed both its cluster and its description since its binding was
// made. The binding stays as it is. Any thread.
void VerifyBinding(RpcChannel& channel, const BindingRequest& request);

}  // namespace vorn::fs

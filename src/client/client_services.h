#pragma once

// Single requests that belong to no upper layer. They wait.

#include <cstdint>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "rpc/call_options.h"

namespace vorn::fs {

class RpcBinding;
class S3BucketCreateFinishRequest;
class S3BucketCreateFinishResponse;
class VorClient;

namespace cldb {
class ContainerInfo;
}

// The root directory of the volume whose root container is `cid`.
Result<Fid> GetRootInfo(VorClient& client, uint32_t cid);

// The last step of making a bucket. The request goes as the caller built it.
Status SendBucketCreateFinish(VorClient& client, std::string_view bucket_name, const Fid& fid,
                              S3BucketCreateFinishRequest& request,
                              S3BucketCreateFinishResponse* reply);

// Stores the tiering gateways that a container's record names, after any lookup of it that is
// under way.
void UpdateCidCacheGwInfo(VorClient& client, const cldb::ContainerInfo& record);

// A request for one given server, such as a tiering gateway.
struct BindingCall {
  const char* name = "";  // For the log.
  uint16_t program = 0;
  uint16_t procedure = 0;
  const RpcMessage* request = nullptr;
  RpcMessage* reply = nullptr;
};

// Gives the reply's status, as GetRespStatus reads it. A busy server is tried three times.
Status MakeRpcBindingCall(VorClient& client, RpcBinding* binding, const BindingCall& call);

}  // namespace vorn::fs

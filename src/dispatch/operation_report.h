#pragma once

#include "vorn/export.h"

namespace vorn::fs {

class PrintServerResponse;

// The kind of process that the library works in.
enum class ClientType {
  NFS_V3 = 0,
  LOOPBACK_NFS = 1,
  POSIX_CLIENT_FUSE = 2,
  NFS_V4 = 3,
  S3 = 4,
};

// The pools under whose names running operations are reported. Which exist depends on the type of
// client; an operation runs the same whether or not its pool does.
class AsyncWASlabs {
 public:
  VORN_EXPORT static void Init(ClientType type);
};

// Appends to the response's `threads` the running operations of the pools that exist, pool by pool
// and oldest first, each with the place where it last waited. Only an S3 client reports any.
void FillClientWAInfo(PrintServerResponse& response);

}  // namespace vorn::fs

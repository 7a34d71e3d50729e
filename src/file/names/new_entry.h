#pragma once

// What the requests that add an entry to a directory have in common.

#include <cstdint>
#include <string_view>

#include "base/fid.h"
#include "base/page_pool.h"
#include "base/status.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/inode_tab.h"

namespace vorn::fs {

// Sets the place, the mode, the owner and the credentials. `operation` is for the log.
template <typename Request>
Status DescribeNewEntry(VorClient& client, const char* operation, const Fid& parent,
                        std::string_view name, uint32_t mode, Request* request) {
  parent.CopyTo(request->mutable_parent());
  request->set_name(std::string(name));

  auto* sattr = request->mutable_sattr();
  const auto defaults = client.credentials().default_identity();
  sattr->set_mode(mode);
  sattr->set_uid(defaults->uid);
  sattr->set_gid(defaults->gid);

  const Status status =
      client.credentials().AddCredentials(request->mutable_creds(), {.owner = sattr});
  if (!status.ok() && InCallbackForm()) {
    VORN_ERROR(Client, "%s: AddCreds, err %s(%lld) pfid %llu.%llu.%llu", operation, status, parent);
  }
  return status;
}

template <typename Reply>
void RefreshParent(VorClient& client, const Fid& parent, const Reply& reply) {
  if (!reply.has_postparentattr()) return;
  client.Attached<InodeTab>().Update(parent, reply.postparentattr());
}

// `size` may be null.
template <typename Reply>
void ReportPageCount(const Reply& reply, uint64_t* size) {
  if (size != nullptr && reply.has_pagecount()) *size = reply.pagecount() * kPageSize;
}

}  // namespace vorn::fs

/*
 * Fills the shared part of a create request in place: the plain fields first, then the attributes,
 * whose owner is read back from the credentials that the same request already holds.
 */
#include "file/containers/dangling_request.h"

#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kDanglingMode = 0666;
constexpr uint32_t kDanglingTimeoutSeconds = 7200;

}  // namespace

void DescribeDanglingOwner(const CredentialsMsg& owner, SetattrMsg* attributes) {
  attributes->set_mode(kDanglingMode);
  attributes->set_uid(owner.uid());
  // Reading gids(0) of an empty list would be out of range.
  if (!owner.gids().empty()) attributes->set_gid(owner.gids(0));
}

void FillDanglingRequest(uint32_t cid, FileType type, FileSubType subtype, uint64_t chunk_size,
                         CreateDanglingWithTimeoutRequest* request) {
  request->set_cid(cid);
  request->set_ftype(type);
  request->set_fsubtype(subtype);
  request->set_timeout(kDanglingTimeoutSeconds);
  request->set_deleteflags(DeleteTypeMe);
  request->set_flag5(false);
  // If the credentials were not set yet, creds() would give the default message, and its uid would
  // go out as the owner.
  DescribeDanglingOwner(request->creds(), request->mutable_sattr());
  request->mutable_sattr()->set_chunksize(chunk_size);
}

}  // namespace vorn::fs

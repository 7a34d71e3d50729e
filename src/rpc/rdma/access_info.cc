/*
 * Lets the RDMA layer exchange its access records with the peer inside ordinary frame headers. The
 * sending side fills and serializes a record, and the receiving side parses it and hands it to the
 * layer. The record is optional, so either side drops it without reporting an error.
 */
#include "rpc/rdma/access_info.h"

#include "proto/rdma.pb.h"
#include "proto/rpcheader.pb.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/wire/frame.h"
#include "security/encryption.h"

namespace vorn::fs {

void AttachRdmaAccessInfo(RpcBinding& binding, bool encrypted, RpcHeader* header) {
  const auto fill = Rdma().fill_access_info;
  if (fill == nullptr || !CanCarryRdma(binding)) {
    return;
  }
  RdmaAccessInfo info;
  fill(binding, &info);
  if (info.ByteSizeLong() == 0) {
    return;
  }

  // The field's own tag and length count too, or the peer would refuse the whole frame.
  header->set_rdmaaccessinfo(info.SerializeAsString());
  const size_t size = header->ByteSizeLong();
  // Measured with the record in place; if that is too long, the header goes out without it.
  if ((encrypted ? GetEncryptedSize(size) : size) > kMaxHdrLen) {
    header->clear_rdmaaccessinfo();
  }
}

void TakeRdmaAccessInfo(RpcBinding& binding, const RpcHeader& header) {
  const auto arrived = Rdma().access_info_arrived;
  if (arrived == nullptr || !header.has_rdmaaccessinfo()) {
    return;
  }
  if (RdmaAccessInfo info; info.ParseFromString(header.rdmaaccessinfo())) {
    arrived(binding, info);
  }
}

}  // namespace vorn::fs

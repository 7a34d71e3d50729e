/*
 * Finds the program that a parsed call header names, and logs the header's fields if the server
 * has none.
 */
#include "rpc/onc/onc_header.h"

#include "rpc/rpc_server.h"

namespace vorn::fs {

RpcProgram* OncHeader::FindProgram(const RpcServer& server, size_t length) const {
  RpcProgram* found = server.LookupProgram(program);
  if (found == nullptr) {
    RPC_LOG("***ONC prog not found, len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n", length,
            message_type, rpc_version, program, procedure);
  }
  return found;
}

}  // namespace vorn::fs

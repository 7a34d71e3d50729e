// Requests that the gateway builds itself, sent over the client's connections, and the client's
// interfaces and transport switch.

#include <string>
#include <string_view>

#include "base/ip_addr.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_comm_manager.h"
#include "client/host_interfaces.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "client/yfs_comms.h"
#include "proto/common.pb.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

VorClient& ClientOf(uint64_t fs) { return *reinterpret_cast<VorClient*>(fs); }

std::string_view BytesOf(const void* req, int reqLen) {
  return reqLen > 0 ? std::string_view(static_cast<const char*>(req), reqLen) : std::string_view();
}

RawReplyHook CopyTo(GatewayCopy copyFn, void* copyArg) {
  if (copyFn == nullptr) return {};
  return [copyFn, copyArg](std::string_view body) {
    // The gateway only reads the bytes.
    copyFn(static_cast<int>(body.size()),
           reinterpret_cast<unsigned char*>(const_cast<char*>(body.data())), copyArg);
  };
}

Completion CallBack(GatewayDone cb, void* arg) {
  return [cb, arg](Status status) { cb(arg, status.code()); };
}

void HandOver(const ListInterfaceInfo& list, GatewayCopy copyFn, void* copyArg, GatewayDone cb,
              void* arg) {
  std::string bytes = list.SerializeAsString();
  copyFn(static_cast<int>(bytes.size()), reinterpret_cast<unsigned char*>(bytes.data()), copyArg);
  cb(arg, 0);
}

}  // namespace

void SendRequestToCldb(uint64_t fs, int prog, int proc, const void* req, int reqLen,
                       GatewayCopy copyFn, void* copyArg, GatewayDone cb, void* arg) {
  CldbCommManager::SendRequestToCldb(ClientOf(fs).cid_cache(),
                                     CldbRawRequest{.program = static_cast<uint16_t>(prog),
                                                    .procedure = static_cast<uint16_t>(proc),
                                                    .bytes = BytesOf(req, reqLen),
                                                    .copy_reply = CopyTo(copyFn, copyArg)},
                                     {.pool = "CldbRequest", .callback_arg = arg},
                                     CallBack(cb, arg));
}

void SendRequestToYfs(uint64_t fs, const Fid* fid, int prog, int proc, const void* req, int reqLen,
                      GatewayCopy copyFn, void* copyArg, GatewayDone cb, void* arg) {
  YfsComms::SendRequestToYfs(ClientOf(fs), *fid,
                             RawRequest{.program = static_cast<uint16_t>(prog),
                                        .procedure = static_cast<uint16_t>(proc),
                                        .bytes = BytesOf(req, reqLen),
                                        .copy_reply = CopyTo(copyFn, copyArg)},
                             {.pool = "YfsRequest", .callback_arg = arg}, CallBack(cb, arg));
}

void SendRequestToLocalService(uint64_t fs, uint16_t port, int prog, int proc, const void* req,
                               int reqLen, GatewayCopy copyFn, void* copyArg, GatewayDone cb,
                               void* arg) {
  YfsComms::SendRequestToLocalService(ClientOf(fs), port,
                                      RawRequest{.program = static_cast<uint16_t>(prog),
                                                 .procedure = static_cast<uint16_t>(proc),
                                                 .bytes = BytesOf(req, reqLen),
                                                 .copy_reply = CopyTo(copyFn, copyArg)},
                                      {.pool = "YfsRequest", .callback_arg = arg},
                                      CallBack(cb, arg));
}

void ContainerAssign(uint64_t fs, uint32_t value, bool flag, IpAddr* addr, uint32_t port,
                     unsigned char** outBytes, int* outLen, GatewayDone cb, void* arg) {
  const bool wants_reply = outBytes != nullptr && outLen != nullptr;
  CldbCommManager::SendContainerAssignReq(
      ClientOf(fs).cid_cache(),
      {.value = value,
       .flag = flag,
       .writer = addr != nullptr ? *addr : IpAddr(),
       .port = port,
       .wants_reply = wants_reply},
      arg, [=](Status status, std::string_view reply) {
        if (status.ok() && wants_reply) {
          *outBytes = reinterpret_cast<unsigned char*>(const_cast<char*>(reply.data()));
          *outLen = static_cast<int>(reply.size());
        }
        cb(arg, status.code());
      });
}

void GetInterfaces(uint64_t /*fs*/, GatewayCopy copyFn, void* copyArg, GatewayDone cb, void* arg) {
  ListInterfaceInfo list;
  VorClient::GetInterfaces(&list);
  HandOver(list, copyFn, copyArg, cb, arg);
}

void GetVipInterfaces(uint64_t /*fs*/, GatewayCopy copyFn, void* copyArg, GatewayDone cb,
                      void* arg) {
  ListInterfaceInfo list;
  fs::GetVipInterfaces(&list, /*marked_only=*/true);
  HandOver(list, copyFn, copyArg, cb, arg);
}

void SetRdmaTransport(uint64_t fs, bool on) {
  ClientOf(fs).server_features().SetSupportRdmaTransport(on,
                                                         Settings().params.ticketRefreshInterval);
}

}  // namespace vorn::fs

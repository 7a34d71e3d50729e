// RpcNative: bindings, and calls over them.

#include "api/jni/support/java_values.h"
#include "base/format.h"
#include "base/status_codes.h"
#include "java/com_vorn_fs_jni_RpcNative.h"
#include "rpc/rpc_thr.h"
#include "rpc/rpc_trace.h"
#include "security/key_type.h"

using namespace vorn::fs;
using namespace vorn::fs::jni;

namespace {

struct Peer {
  jint port = 0;
  jstring cluster = nullptr;
  jint key_type = 0;
  jint flags = 0;
  jint instance = 0;
  jint source_port = 0;
};

jlong CreateBinding(JNIEnv* env, std::vector<IpAddr> addresses, const Peer& peer) {
  const auto key_type = static_cast<ServerKeyType>(peer.key_type);
  if (!IsValidKeyType(key_type) || !std::in_range<uint16_t>(peer.port) ||
      !std::in_range<uint16_t>(peer.source_port)) {
    return 0;
  }
  return ToHandle(
      RpcBinding::GetBindingTo({.ips = std::move(addresses),
                                .port = static_cast<uint16_t>(peer.port),
                                .cluster_name = ReadString(env, peer.cluster).value_or(""),
                                .key_type = key_type,
                                .flags = static_cast<uint32_t>(peer.flags),
                                .instance = peer.instance,
                                .listen_port = static_cast<uint16_t>(peer.source_port)}));
}

jlong createBindingFor(JNIEnv* env, jbyteArray ip, const Peer& peer) {
  const std::optional<IpAddr> address = ReadAddress(env, ip);
  return address ? CreateBinding(env, {*address}, peer) : 0;
}

jlong createBindingForIps(JNIEnv* env, jobjectArray ips, const Peer& peer) {
  const std::optional<std::vector<IpAddr>> addresses = ReadAddresses(env, ips);
  return addresses ? CreateBinding(env, *addresses, peer) : 0;
}

void ThrowIfTicketFailure(JNIEnv* env, Status status, const RpcBinding& binding) {
  if (status == kErrNoTicket) {
    Throw(env, "com/vorn/security/VornSecurityException",
          StrFormat("You do not have a ticket to communicate with %s. Retry after obtaining a new "
                    "ticket using vornlogin",
                    binding.GetPeerSockAddr()));
  } else if (status == kErrInvalidTicket) {
    Throw(env, "com/vorn/security/VornSecurityAuthException",
          StrFormat("Unable to communicate with %s. Retry after obtaining a new ticket using "
                    "vornlogin",
                    binding.GetPeerSockAddr()));
  }
}

}  // namespace

extern "C" {

jlong Java_com_vorn_fs_jni_RpcNative_createBindingFor(JNIEnv* env, jclass, jbyteArray ip, jint port,
                                                      jstring cluster, jint keyType) {
  return createBindingFor(env, ip, {port, cluster, keyType});
}

jlong Java_com_vorn_fs_jni_RpcNative_createBindingFor2(JNIEnv* env, jclass, jbyteArray ip,
                                                       jint port, jstring cluster, jint keyType,
                                                       jint flags) {
  return createBindingFor(env, ip, {port, cluster, keyType, flags});
}

jlong Java_com_vorn_fs_jni_RpcNative_createBindingOnServerFor(JNIEnv* env, jclass, jbyteArray ip,
                                                              jint port, jstring cluster,
                                                              jint keyType, jint instance) {
  return createBindingFor(
      env, ip, {.port = port, .cluster = cluster, .key_type = keyType, .instance = instance});
}

jlong Java_com_vorn_fs_jni_RpcNative_createBindingForIps(JNIEnv* env, jclass, jobjectArray ips,
                                                         jint port, jstring cluster, jint keyType) {
  return createBindingForIps(env, ips, {port, cluster, keyType});
}

jlong Java_com_vorn_fs_jni_RpcNative_createBindingForIps2(JNIEnv* env, jclass, jobjectArray ips,
                                                          jint port, jstring cluster, jint keyType,
                                                          jint flags) {
  return createBindingForIps(env, ips, {port, cluster, keyType, flags});
}

jlong Java_com_vorn_fs_jni_RpcNative_createBindingForIpsWithSrcPort2(JNIEnv* env, jclass,
                                                                     jobjectArray ips, jint port,
                                                                     jint srcPort, jstring cluster,
                                                                     jint keyType, jint flags) {
  return createBindingForIps(env, ips,
                             {.port = port,
                              .cluster = cluster,
                              .key_type = keyType,
                              .flags = flags,
                              .source_port = srcPort});
}

jlong Java_com_vorn_fs_jni_RpcNative_createBindingForIpsWithSrcPort(JNIEnv* env, jclass,
                                                                    jobjectArray ips, jint port,
                                                                    jint srcPort, jstring cluster,
                                                                    jint keyType) {
  return createBindingForIps(
      env, ips, {.port = port, .cluster = cluster, .key_type = keyType, .source_port = srcPort});
}

jlong Java_com_vorn_fs_jni_RpcNative_getIpPortFromBinding(JNIEnv*, jclass, jlong handle) {
  const auto* binding = FromHandle<RpcBinding>(handle);
  return binding != nullptr ? uint64_t{binding->LowestPeerIp()} << 32 | binding->port() : 0;
}

void Java_com_vorn_fs_jni_RpcNative_doNotTimeout(JNIEnv*, jclass, jlong handle) {
  if (handle != 0) FromHandle<RpcBinding>(handle)->DoNotTimeout();
}

void Java_com_vorn_fs_jni_RpcNative_setAllowImpersonation(JNIEnv*, jclass, jlong handle) {
  if (handle != 0) FromHandle<RpcBinding>(handle)->SetAllowImpersonation();
}

jint Java_com_vorn_fs_jni_RpcNative_closeBinding(JNIEnv*, jclass, jlong handle) {
  return handle != 0 ? RpcThr::CloseBinding(FromHandle<RpcBinding>(handle)).code() : EINVAL;
}

jbyteArray Java_com_vorn_fs_jni_RpcNative_sendRequest(JNIEnv* env, jclass, jlong handle,
                                                      jint program, jint procedure,
                                                      jbyteArray request) {
  auto* binding = FromHandle<RpcBinding>(handle);
  if (binding == nullptr || request == nullptr) return nullptr;

  // The reply is copied here, so that the RPC thread never enters the VM and meets its pauses.
  std::string bytes = ReadBytes(env, request);
  const iovec body = {bytes.data(), bytes.size()};
  std::string reply;
  const Status status = RpcThr::SendRequest(
      binding, program, procedure, nullptr, nullptr,
      {.payload = {&body, 1}, .raw_reply = [&](std::string_view arrived) { reply = arrived; }});

  ThrowIfTicketFailure(env, status, *binding);
  if (!status.ok()) return nullptr;
  if (reply.empty()) {
    RPC_TRACE(1, "buflen is 0. set JByteArray to 0\n");
    return nullptr;
  }
  jbyteArray result = NewBytes(env, reply);
  if (result == nullptr) RPC_TRACE(1, "resp is NULL. set JByteArray to 0\n");
  return result;
}

}  // extern "C"

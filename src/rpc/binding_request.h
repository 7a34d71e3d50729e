#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ip_addr.h"

namespace vorn::fs {

enum ServerKeyType : int;

// Binding flags. The low byte, less `kBindingKeepAddresses`, travels in every frame header.
inline constexpr uint32_t kBindingLocalAddresses = 0x001;     // advertise our own addresses
inline constexpr uint32_t kBindingExternalAddresses = 0x002;  // advertise our external ones
inline constexpr uint32_t kBindingFromFileServer = 0x004;
inline constexpr uint32_t kBindingLocated = 0x008;        // the peer was located through a CLDB
inline constexpr uint32_t kBindingAsClient = 0x010;       // a file server that calls as a client
inline constexpr uint32_t kBindingKeepAddresses = 0x020;  // an anonymous request adds no address
inline constexpr uint32_t kBindingPerRequest = 0x040;     // never stored
inline constexpr uint32_t kBindingIncoming = 0x080;       // made for an incoming connection
inline constexpr uint32_t kBindingNeverLocal = 0x200;     // never the shared local binding

// Describes a peer to `RpcBinding::GetBindingTo`.
struct BindingRequest {
  std::vector<IpAddr> ips = {};  // repeats count once; the first 16 are used
  uint16_t port = 0;
  std::string cluster_name = {};                           // empty when unknown
  ServerKeyType key_type = static_cast<ServerKeyType>(1);  // ServerKey
  uint64_t peer_id = 0;                                    // 0 when unknown
  uint32_t flags = 0;
  int instance = 0;          // the RPC instance that carries the binding
  bool secure = false;       // whatever the cluster's options say
  uint16_t listen_port = 0;  // where the peer can call back; 0 for the instance's port
  IpAddr nat_ip = {};        // where the peer is seen from here, if it is behind translation
  bool anonymous = false;
};

}  // namespace vorn::fs

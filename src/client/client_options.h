#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cldb/cldb_addresses.h"

namespace vorn::fs {

class Server;

// What a client is made from.
struct ClientOptions {
  std::string cluster_name = {};  // Without one, security is off.
  CldbIpPortInfo cldbs = {};

  // With either of these the client is bound to that one file server and looks no root up.
  uint32_t root_cid = 0;
  std::shared_ptr<const Server> server = {};

  // A key-value store's client, which needs both of the above and never fails over.
  bool fixed_server = false;

  std::optional<std::string> token_path = {};  // VORN_JWT_TOKEN_LOCATION holds over it.
  bool disable_name_cache = false;
  bool disable_dirent_cache = false;
  bool separate_audit_path = false;
  bool use_single_yfs_port = false;

  // For the table and stream clients.
  bool async_subscription_callback_enabled = false;
  int64_t scan_prefetch_bytes = 0;
};

struct VorClientInitParams;

// The options that come from the start-up parameters.
ClientOptions ClientOptionsFrom(const VorClientInitParams& params);

}  // namespace vorn::fs

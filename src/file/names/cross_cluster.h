#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "base/status_codes.h"
#include "client/client_handle.h"

namespace vorn::fs {

// A path and the client on which it is resolved. Both change when a symbolic link leads to another
// cluster, where the original path would name an unrelated file.
class ClusterPath {
 public:
  static constexpr int kMaxHops = 32;

  ClusterPath(VorClient& client, std::string_view path) : client_(client), path_(path) {}

  VorClient& client() const { return *client_; }
  const std::string& path() const { return path_; }
  void set_path(std::string_view path) { path_ = std::string(path); }

  // Goes on at `trail`, which came with kErrCrossCluster and must stand for the whole path. Fails
  // with that status for an empty trail, with ELOOP after kMaxHops, or as connectPath does. Waits.
  Status Follow(std::string_view trail);

  // Calls attempt(&trail), which works on client() and path() and returns a Status or a Result,
  // until it no longer fails with kErrCrossCluster.
  template <typename Attempt>
  auto Resolve(Attempt attempt) {
    while (true) {
      std::string trail;
      auto result = attempt(&trail);
      if (StatusOf(result) != kErrCrossCluster) return result;

      const Status followed = Follow(trail);
      if (!followed.ok()) return decltype(result)(followed);
    }
  }

 private:
  ClientHandle client_;
  std::string path_;
  int hops_ = 0;
};

}  // namespace vorn::fs

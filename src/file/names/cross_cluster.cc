/*
 * Moves a path over to the cluster that a trail leads to, by connecting there and cutting the
 * cluster's mount prefix off.
 */
#include "file/names/cross_cluster.h"

#include "client/connect.h"
#include "client/vor_client.h"
#include "config/path_names.h"

namespace vorn::fs {
namespace {

// With prefix "/m/a", "/m/a/x" becomes "/x" and "/m/a" becomes "/", but "/m/ab" stays whole.
std::string_view WithinCluster(std::string_view path, std::string_view mount_prefix) {
  if (!path.starts_with(mount_prefix)) return path;
  const std::string_view rest = path.substr(mount_prefix.size());
  if (rest.empty()) return "/";
  return rest.front() == '/' ? rest : path;
}

}  // namespace

Status ClusterPath::Follow(std::string_view trail) {
  if (trail.empty()) return Status(kErrCrossCluster);
  if (++hops_ > kMaxHops) return Status(ELOOP);

  VORN_ASSIGN(client_, connectPath(trail));
  path_ = WithinCluster(parsePath(trail).value_or("/"), client_->mount_prefix());
  return Status::Ok();
}

}  // namespace vorn::fs

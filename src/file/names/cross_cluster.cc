#include "file/names/cross_cluster.h"

#include "client/connect.h"
#include "config/path_names.h"

namespace vorn::fs {

Status ClusterPath::Follow(std::string_view trail) {
  if (trail.empty()) return Status(kErrCrossCluster);
  if (++hops_ > kMaxHops) return Status(ELOOP);

  VORN_ASSIGN(client_, connectPath(trail));
  path_ = parsePath(trail).value_or("/");
  return Status::Ok();
}

}  // namespace vorn::fs

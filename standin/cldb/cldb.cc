/*
 * Builds the container-location service: the constructor registers four groups of procedures on
 * one Service, and a call reaches its procedure only after CheckRole accepts the node that
 * received it. Settings are copied out and changed under one mutex.
 */
#include "standin/cldb/cldb.h"

#include <algorithm>
#include <array>

#include "proto/cldb.pb.h"
#include "standin/cldb/procedures.h"

namespace vorn::standin {
namespace {

using namespace fs::cldb;

constexpr std::array kMasterProcedures = {
    ContainerAssignProc,    ContainerOnFileServerFailProc, VolumeLookupProc, SnapshotRemoveProc,
    FileServerRegisterProc, FileServerHeartbeatProc,       ClusterInfoProc,  ClusterGroupListProc};

}  // namespace

Cldb::Cldb(Catalog& catalog, std::shared_ptr<Authority> authority)
    : catalog_(catalog), authority_(std::move(authority)), service_(fs::CldbProgramId) {
  AddContainerProcedures(*this);
  AddVolumeProcedures(*this);
  AddClusterProcedures(*this);
  AddIdentityProcedures(*this);
}

CldbSettings Cldb::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void Cldb::Configure(const std::function<void(CldbSettings&)>& change) {
  std::lock_guard lock(mutex_);
  // Runs with the mutex held, so `change` must not call settings() or Configure() itself.
  change(settings_);
}

// The fallback record has the default role, read-only: a missing node still answers
// VolumePropertiesLookupProc, but gives EROFS to VolumeLookupProc.
Status Cldb::CheckRole(NodeId node, uint16_t procedure) const {
  // A node that is missing from the table has left the cluster, but has its copy of the state.
  const CldbRole role = nodes_.Find(node).value_or(CldbNodeRecord()).role;
  if (role == CldbRole::kNotReady) return Status(ESRCH);
  if (role == CldbRole::kReadOnly && std::ranges::count(kMasterProcedures, procedure) > 0) {
    return Status(EROFS);
  }
  return Status::Ok();
}

}  // namespace vorn::standin

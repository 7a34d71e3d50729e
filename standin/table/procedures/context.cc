/*
 * Helpers that the table procedures share: checks made before a table is touched, the arithmetic
 * of security policy tags, and the placing of new tablets. A tablet is a file whose parent is its
 * table, and its container comes from DataContainer or from the caller. The tag check and the
 * container search hold the same mutex of the shared state.
 */
#include <algorithm>

#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "standin/table/procedures/procedures.h"

namespace vorn::standin::table {

Status Context::CheckTable(const fs::FidMsg& table) const {
  VORN_ASSIGN(const fileserver::FilePtr file, Find(table));
  const fs::FileSubType subtype = file->Lock()->attr.subtype();
  if (file->type != fs::FTKvstore ||
      (subtype != fs::FSTKvTable && subtype != fs::FSTKvIndexTable)) {
    return Status(EINVAL);
  }
  return Status::Ok();
}

// Stops at the first refused policy in the request's order. `refusal` is written only on failure,
// but callers that pass a reply's mutable field have created it by then, so they clear it on
// success.
Status Context::CheckTags(const fs::SecurityPolicyIds& tags, fs::ExtendedError* refusal) const {
  std::lock_guard lock(tables.mutex);
  for (const uint32_t policy : tags.policyids()) {
    if (!tables.untaggable_policies.contains(policy)) continue;
    refusal->set_ecode(fs::ErrSecurityPolicyTaggingNotAllowed);
    refusal->set_esecuritypolicyid(policy);
    return Status(EACCES);
  }
  return Status::Ok();
}

void ApplyTags(const fs::SecurityPolicyIds& given, int operation, fs::SecurityPolicyIds* tags) {
  auto* ids = tags->mutable_policyids();
  const auto has = [&](uint32_t id) { return std::ranges::count(*ids, id) != 0; };
  switch (operation) {
    case fs::SPOP_ADD:
      for (const uint32_t id : given.policyids()) {
        // `has` reads the list as it grows, so adding {2, 3, 3} to {1, 2} gives {1, 2, 3}.
        if (!has(id)) ids->Add(id);
      }
      break;
    case fs::SPOP_REMOVE: {
      fs::SecurityPolicyIds kept;
      for (const uint32_t id : *ids) {
        if (std::ranges::count(given.policyids(), id) == 0) kept.add_policyids(id);
      }
      *tags = std::move(kept);
      break;
    }
    default:  // A set, or tags given without an operation.
      *tags = given;
      break;
  }
}

Fid NewTabletFid(Shared& shared, const Fid& table, uint32_t cid, uint32_t volume_id) {
  fileserver::FileState state;
  state.attr.set_type(fs::FTKvstore);
  state.attr.set_subtype(fs::FSTKvTablet);
  table.CopyTo(state.attr.mutable_parent());
  return shared.files.store.Create(cid, volume_id, std::move(state))->fid;
}

uint32_t DataContainer(Shared& shared, uint32_t volume_id, NodeId server) {
  const std::optional<VolumeRecord> volume = shared.catalog.volumes.Find(volume_id);
  const uint32_t root = volume ? volume->root_cid : 0;
  std::lock_guard lock(shared.mutex);  // Two tablets made at once find the same container.
  for (const ContainerRecord& container : shared.catalog.ContainersOf(volume_id)) {
    // Tablets stay out of the volume's root container, and a container that no server holds is
    // passed over.
    if (container.id == root || container.servers.empty()) continue;
    // Server 0 means any: the first container left will do.
    if (server == 0 || container.master == server) return container.id;
  }
  const ContainerRecord made = shared.catalog.CreateContainer(volume_id);
  if (server != 0) shared.catalog.MoveMaster(made.id, server);
  return made.id;
}

}  // namespace vorn::standin::table

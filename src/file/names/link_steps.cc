/*
 * Gets a path walk past a link by editing its WalkCursor, from which the caller then walks on. For
 * a symbolic link the target is read, the link's name is dropped, the target's names are put
 * before those still to be walked, and the cursor moves to where the target starts. For a volume
 * link the cursor advances to the root of the volume that the link names. A target in another
 * cluster ends the walk here, and the target's text with the remaining names is handed back
 * instead.
 */
#include "file/names/link_steps.h"

#include <algorithm>

#include "base/status_codes.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/names/link_target.h"
#include "file/names/path_text.h"
#include "file/names/readlink.h"
#include "file/names/roots.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

// A link may climb this far above the cluster's root, and is then at the root.
constexpr size_t kLevelsAboveRoot = 1;

// An empty target counts as a missing file. The limit is exclusive: a target of exactly
// kMaxPathBytes is already too long.
Result<std::string> ReadTarget(VorClient& client, const Fid& link,
                               std::optional<std::string_view> user_name) {
  VORN_ASSIGN(std::string text, Readlink(client, link, user_name));
  if (text.empty()) return Status(ENOENT);
  if (text.size() >= kMaxPathBytes) return Status(ENAMETOOLONG);
  return text;
}

// What lies above the cursor's base only a server knows.
Status ClimbLevels(VorClient& client, size_t levels, WalkCursor* cursor) {
  if (levels == 0) return Status::Ok();
  // Splits the climb at the cursor's base. With 3 levels and a depth of 1, `above_base` is 2: the
  // cursor climbs 1 level itself, and 2 are left over.
  const size_t above_base = levels - std::min(levels, cursor->depth());
  cursor->Climb(levels - above_base);
  if (above_base == 0) return Status::Ok();

  VORN_ASSIGN(const Fid root, client.Attached<Roots>().GetRootFid());
  // Above the cluster's root there is nothing to ask a server for. One level too many, as in
  // "../a" at the root, stays at the root, while two give EINVAL.
  if (cursor->base() == root) return Status(above_base > kLevelsAboveRoot ? EINVAL : 0);
  cursor->Insert(std::vector<std::string>(above_base, ".."));
  return Status::Ok();
}

Status GoToStartOf(VorClient& client, const LinkTarget& target, std::string_view text,
                   WalkCursor* cursor) {
  if (target.kind == LinkTarget::Kind::kAbsolute) {
    VORN_ASSIGN(const Fid root, client.Attached<Roots>().GetRootFid());
    cursor->JumpTo(root);
    return Status::Ok();
  }

  const Status status = ClimbLevels(client, target.levels_up, cursor);
  if (status.ok()) return status;
  if (InCallbackForm()) {
    VORN_ERROR(Client, "GetFullPathComponentsFromRelativePath failed for path: %s", text);
  } else {
    VORN_ERROR(Client, "GetFullPathComponentsFromRelativePath failed");
  }
  return status;
}

}  // namespace

Status ProcessSymLinkInResponse(VorClient& client, const Fid& link,
                                std::optional<std::string_view> user_name, WalkCursor* cursor,
                                std::string* trail_path) {
  const Result<std::string> text = ReadTarget(client, link, user_name);
  if (!text.ok()) {
    if (InCallbackForm()) {
      VORN_ERROR(Client, "ProcessSymlinkInResponse: readlink failed for path %s",
                 cursor->RestAsPath());
    }
    return text.status();
  }

  // Until here the rest begins with the link's own name, which is what the failure log above
  // shows. It must go before the branch for another cluster as well, or AddTrailPath would append
  // the link's name to its own target.
  cursor->Skip();
  const LinkTarget target = LinkTarget::Parse(*text, client.cluster_name());
  if (target.kind == LinkTarget::Kind::kOtherCluster) {
    *trail_path = AddTrailPath(*text, *cursor);
    return Status(kErrCrossCluster);
  }

  // Both counts are for the log. They include the link just skipped but not the target's names: a
  // depth of 2 with 3 names left gives 3 and 6.
  const size_t taken = cursor->depth() + 1;
  const size_t total = taken + cursor->rest().size();
  if (InCallbackForm()) {
    VORN_DEBUG(Client, "ProcessSymLinkInResponse async: path = %s, rcvd = %lld, sent = %lld", *text,
               taken, total);
  } else {
    VORN_DEBUG(Client, "ProcessSymLinkInResponse: path = %s, rcvd = %lld, sent = %lld", *text,
               taken, total);
  }
  // The names go in before the start is sought. ClimbLevels may insert ".." afterwards, and those
  // must come ahead of the target's names: "../a" at the base becomes "..", "a".
  cursor->Insert(target.names);
  return GoToStartOf(client, target, *text, cursor);
}

Result<VolumeRoot> ProcessVolLinkInResponse(VorClient& client, const AttrMsg& link,
                                            WalkCursor* cursor) {
  VORN_DEBUG(Client, "PathWalk: crossing volume %s vtype %llu", link.volname(),
             link.vollinkattr().type());
  // The lookup takes the cursor's position while that is still the link's directory, so it has to
  // come before Advance. On failure the cursor does not move, and the link is still its next name.
  const Result<VolumeRoot> root = client.cid_cache().GetCidForVolume(
      link.volname(), LookupOfVolumeLink(link, cursor->position()));
  if (root.ok()) {
    cursor->Advance(Fid::VolumeRoot(root->cid));
  } else if (InCallbackForm()) {
    VORN_ERROR(Client, "ProcessVolLinkInResponse: GetCidForVolume failed for vol %s, err %s(%lld)",
               link.volname(), root.status());
  }
  return root;
}

std::string AddTrailPath(std::string_view path, const WalkCursor& cursor) {
  const size_t total = cursor.depth() + cursor.rest().size();
  VORN_DEBUG(Client, "AddTrailPath: path = %s, rcvd = %lld, sent = %lld, req.size = %lld", path,
             cursor.depth(), total, total);
  std::string trail_path = std::string(path) + cursor.RestAsPath();
  VORN_DEBUG(Client, "AddTrailPath: trailpath %s", trail_path);
  return trail_path;
}

}  // namespace vorn::fs

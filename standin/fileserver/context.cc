/*
 * Decides for each request whether this server may answer it and which file it means. The
 * constructor takes the tree's lock that the procedure's kind asks for and keeps it until the
 * context goes. The finders then check in a fixed order: first that the container is served here,
 * then that it may be changed, and last that the file exists.
 */
#include "standin/fileserver/context.h"

#include <algorithm>

#include "proto/fileserver.pb.h"

namespace vorn::standin::fileserver {
namespace {

const Credentials& CallerOf(const Call& call) {
  // Static, because the context keeps a reference to it.
  static const Credentials kNobody{.uid = 0xfffffffe};
  return call.caller() ? *call.caller() : kNobody;
}

}  // namespace

Context::Context(State& state, Call& request_call, Kind kind)
    : call(request_call),
      who(CallerOf(request_call)),
      catalog(state.store.catalog()),
      store(state.store),
      tree(state.tree),
      settings(state.settings),
      grants(state.grants),
      regions_(state.regions),
      kind_(kind) {
  if (kind == Kind::kLookup) looking_ = std::shared_lock(tree.mutex());
  if (kind == Kind::kTreeUpdate) changing_ = std::unique_lock(tree.mutex());
}

Status Context::CheckServes(uint32_t cid) const {
  std::optional<ContainerRecord> container = catalog.containers.Find(cid);
  // A snapshot's container is served by whoever serves the container it was taken of, so servers
  // and master are those of the latter.
  if (container && container->snapshot_id != 0) {
    container = catalog.containers.Find(container->read_write_cid);
  }
  if (!container || std::ranges::count(container->servers, call.node()) == 0) return Status(ENODEV);
  // Relies on the order of the enumerators: each kind from kAtMaster on needs the master.
  if (kind_ >= Kind::kAtMaster && container->master != call.node()) return Status(ESRCH);
  return Status::Ok();
}

Result<Part> Context::FindPart(const fs::FidMsg& fid) const {
  VORN_TRY(CheckServes(fid.cid()));
  // Comes before the search, so an update to a snapshot answers EROFS even if the file id is
  // stale.
  VORN_TRY(CheckMayChange(Fid::From(fid)));
  return store.Find(Fid::From(fid));
}

Result<FilePtr> Context::Find(const fs::FidMsg& fid) const {
  VORN_TRY(CheckServes(fid.cid()));
  return FindAnywhere(Fid::From(fid));
}

Result<std::pair<FilePtr, FilePtr>> Context::FindPair(const fs::FidMsg& first,
                                                      const fs::FidMsg& second) const {
  // One served container is enough. If neither is, the caller gets the second one's error.
  if (!CheckServes(first.cid()).ok()) VORN_TRY(CheckServes(second.cid()));
  VORN_ASSIGN(FilePtr one, FindAnywhere(Fid::From(first)));
  VORN_ASSIGN(FilePtr other, FindAnywhere(Fid::From(second)));
  if (one->volume_id != other->volume_id) return Status(EXDEV);
  return std::pair(std::move(one), std::move(other));
}

bool Context::IsReadOnly(const Fid& fid) const {
  // The snapshot directory refuses changes even in a container that is otherwise writable.
  if (fid.cinum == SnapshotDirectoryOf(fid.cid).cinum) return true;
  const std::optional<ContainerRecord> container = catalog.containers.Find(fid.cid);
  return container && (container->snapshot_id != 0 || container->mirror_cid != 0);
}

std::optional<fs::SnapMapEntry> Context::SnapMapEntryOf(uint32_t cid) const {
  const std::optional<ContainerRecord> container = catalog.containers.Find(cid);
  if (!container || container->snapshot_id == 0) return std::nullopt;
  fs::SnapMapEntry entry;
  entry.set_snapcid(cid);
  entry.set_rwcid(container->read_write_cid);
  return entry;
}

Result<std::span<char>> Context::SharedBytes(int32_t region_id, uint64_t offset,
                                             size_t length) const {
  const std::optional<SharedRegion> region = regions_.Find(region_id);
  // Subtracts instead of adding, since offset plus length could overflow. In a region of 100
  // bytes, offset 90 leaves 10, so a length of 20 is refused.
  if (!region || offset > region->bytes.size() || length > region->bytes.size() - offset) {
    return Status(EINVAL);
  }
  return region->bytes.subspan(offset, length);
}

Result<FilePtr> Context::FindAnywhere(const Fid& fid) const {
  // Leaves out CheckServes, which the callers have done in their own ways.
  VORN_TRY(CheckMayChange(fid));
  VORN_ASSIGN(const Part part, store.Find(fid));
  if (part.chunk) return Status(EINVAL);
  return part.file;
}

Status Context::CheckMayChange(const Fid& fid) const {
  return kind_ >= Kind::kUpdate && IsReadOnly(fid) ? Status(EROFS) : Status::Ok();
}

}  // namespace vorn::standin::fileserver

#include "file/names/readdir_iter.h"

#include <string_view>
#include <vector>

#include "base/status_codes.h"
#include "base/trace.h"
#include "client/connect.h"
#include "client/vor_client.h"
#include "config/path_names.h"
#include "file/names/cached_paths.h"
#include "file/names/directory_reader.h"
#include "file/names/path_text.h"
#include "file/names/path_walker.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kPageEntries = 5000;
constexpr int kMaxClusterHops = 31;

WalkResult LookUpFresh(VorClient& client, const std::string& path) {
  PathWalker& walker = client.Attached<PathWalker>();
  const WalkOptions options = {.follow_last_link = true, .want_attr = true};
  WalkResult found = walker.LookupFid(path, options);
  if (found.status != ESTALE && found.status != ENOENT) return found;
  client.Attached<CachedPaths>().DeletePathFromCache(path);
  return walker.LookupFid(path, options);
}

// What a trail path, which names a cluster, is called on that cluster.
std::string PathWithin(const VorClient& client, std::string_view trail_path) {
  std::string_view path = parsePath(trail_path).value_or("/");
  const std::string& prefix = client.mount_prefix();
  if (path == prefix || path.starts_with(prefix + "/")) path.remove_prefix(prefix.size());
  return std::string(path);
}

}  // namespace

Status ReaddirIter::ForEachDirEntry(VorClient& client, const std::string& path) {
  if (path.size() >= kMaxPathBytes) return Status(EINVAL);
  VORN_ASSIGN(const Located start, LookupFid(client, path));
  const Status visited = Visit(start, nullptr, path);
  if (stopped() || !options_.recursive) return visited;
  return Outcome(WalkBelow(start, path));
}

Status ReaddirIter::ForEachDirEntry(VorClient& client, const Fid& dir, const std::string& path) {
  if (path.size() >= kMaxPathBytes) return Status(EINVAL);
  if (!options_.recursive) return Status::Ok();
  return Outcome(WalkBelow({ClientHandle(client), {.fid = dir}, path}, path));
}

Result<ReaddirIter::Located> ReaddirIter::LookupFid(VorClient& client, const std::string& path) {
  Located file = {ClientHandle(client), {}, path};
  for (int hops = 0; hops <= kMaxClusterHops; ++hops) {
    WalkResult found = LookUpFresh(*file.client, file.path);
    if (found.ok()) {
      file.attr = std::move(found.attr);
      file.attr.fid = found.fid;
      return file;
    }
    if (found.status != kErrCrossCluster || found.trail_path.empty()) return found.status;
    VORN_DEBUG(Client, "ForEachDirEntry: File %s, LookupFid rpc error = EDIFFCLUSTER %lld",
               file.path, found.status.code());
    VORN_ASSIGN(file.client, connectPath(found.trail_path));
    file.path = PathWithin(*file.client, found.trail_path);
  }
  return Status(ELOOP);
}

Status ReaddirIter::WalkBelow(const Located& dir, const std::string& path) {
  ReaddirLiteOptions page = {
      .with_attributes = true, .max_entries = kPageEntries, .flag3 = true, .flag11 = true};
  Status last;
  for (bool eod = false; !eod;) {
    std::vector<VorClntFileAttr> entries;
    const Status read =
        DirectoryReader(*dir.client).ReaddirLite(dir.attr.fid, path, &entries, page, &eod);
    if (!read.ok()) {
      VORN_ERROR(Client, "readdirlite failed for dir %s, error = %s(%lld)", path, read);
      return EndWalk(read);
    }
    for (VorClntFileAttr& entry : entries) {
      page.cookie = entry.cookie;
      last = VisitEntry(dir, path, std::move(entry));
      if (stopped()) return last;
    }
  }
  return last;
}

Status ReaddirIter::VisitEntry(const Located& dir, const std::string& dir_path,
                               VorClntFileAttr entry) {
  const std::string path = JoinPath(dir_path, entry.name);
  if (path.size() >= kMaxPathBytes) {
    VORN_ERROR(Client,
               "readdirlite failed, File Path too long,Parent Fid %llu.%llu.%llu, Parent Path: %s "
               "FileName: %s",
               dir.attr.fid, dir_path, entry.name);
    return Note(Status(ENAMETOOLONG));
  }

  std::string local_path = JoinPath(dir.path, entry.name);
  const Result<Located> file = entry.IsSymlink() && options_.follow_links
                                   ? LookupFid(*dir.client, local_path)
                                   : Located{dir.client, std::move(entry), std::move(local_path)};
  if (!file.ok()) {
    VORN_ERROR(Client, "ForEachDirEntry: File %s, LookupFid rpc error = %lld", path, file.code());
    return EndWalk(file.status());
  }
  const Status visited = Visit(*file, &dir.attr.fid, path);
  return stopped() || !file->attr.IsDirectory() ? visited : WalkBelow(*file, path);
}

Status ReaddirIter::Visit(const Located& file, const Fid* parent, const std::string& path) {
  return Note(callback_({file.client.get(), parent, file.attr.fid, path, file.attr, this}));
}

Status ReaddirIter::Note(Status result) {
  if (first_failure_.ok()) first_failure_ = result;
  return result;
}

Status ReaddirIter::EndWalk(Status failure) {
  ended_ = true;
  return Note(failure);
}

Status ReaddirIter::Outcome(Status last) const {
  return options_.keep_first_failure ? first_failure_ : last;
}

}  // namespace vorn::fs

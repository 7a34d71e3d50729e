// Finding files: the path walk, directory pages, link targets, and the path of a file id.

#include <algorithm>
#include <limits>

#include "proto/fileserver.pb.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

bool IsBucket(File& file) {
  // Testing for a directory first spares other files the lock.
  return file.is_directory() && file.Lock()->attr.subtype() == fs::FSTDirS3Bucket;
}

// Why a walk cannot go on beyond `file`, which it reached by `name`; WalkDone if it can.
fs::PathWalkStatus StopAt(File& file, const std::string& name,
                          const fs::PathWalkPlusRequest& request) {
  // Links are tested first, so a symlink in another container is reported as a symlink.
  if (file.type == fs::FTSymlink) return fs::WalkAbortedAtSymlink;
  if (file.type == fs::FTVolLink) return fs::WalkAbortedAtVolLink;
  // A bucket reached by a dot name does not stop the walk, even if the request asks to stop at
  // buckets.
  if (request.abortats3bucket() && !IsDot(name) && IsBucket(file)) return fs::WalkAbortedAtS3Bucket;
  // The comparison is with the container where the request began. A file in another one ends the
  // walk, and the client can go on from there with a new request.
  return file.fid.cid == request.parent().cid() ? fs::WalkDone : fs::WalkAbortedAtContainer;
}

void AddResult(Context& context, File& file, fs::PathWalkPlusResponse* reply) {
  fs::PathWalkComponentResult* result = reply->add_results();
  file.fid.CopyTo(result->mutable_node());
  file.Describe(result->mutable_attr());
  if (const auto entry = context.SnapMapEntryOf(file.fid.cid)) *result->mutable_snapmap() = *entry;
}

Status PathWalk(Context& context, const fs::PathWalkPlusRequest& request,
                fs::PathWalkPlusResponse* reply) {
  // Set first, so that each early return below carries it; only the two successful ends overwrite
  // it. Results added before a failing name stay in the reply.
  reply->set_pstatus(fs::WalkAbortedOnError);
  VORN_ASSIGN(FilePtr file, context.Find(request.parent()));
  if (request.components().empty()) return Status(EINVAL);

  // A lone "." ends a walk whose last name led into another container, so it suits any file.
  if (request.components_size() == 1 && request.components(0) == ".") {
    AddResult(context, *file, reply);
    reply->set_pstatus(fs::WalkDone);
    return Status::Ok();
  }

  fs::PathWalkStatus stop = fs::WalkDone;
  for (const std::string& name : request.components()) {
    // Each file found becomes the directory for the next name.
    VORN_ASSIGN(file, context.tree.Search(file, name, context.who));
    AddResult(context, *file, reply);
    // Judged after the file was added, so the reply includes the one that stopped the walk. For a,
    // b and c with b a symlink, the results are a and b, the status is WalkAbortedAtSymlink, and c
    // is not looked up.
    stop = StopAt(*file, name, request);
    if (stop != fs::WalkDone) break;
  }
  reply->set_pstatus(stop);
  return Status::Ok();
}

// One page of a directory. It takes at least one entry, so that every listing ends.
class Page {
 public:
  Page(Context& context, const FilePtr& directory, const fs::ReaddirRequest& request,
       fs::ReaddirResponse* reply)
      : tree_(context.tree), directory_(directory), after_(request.cookie()), reply_(reply) {
    const uint32_t page_size = context.settings.page_size;
    entries_left_ = std::min(LimitOf(request.count()), LimitOf(page_size));
    // The client's byte limit counts only if the settings have no page size. A page size of 100
    // and a count of 20 give 20 entries and no byte limit; a page size of 0, a count of 0 and a
    // pagelimit of 4096 limit the bytes alone.
    bytes_left_ = LimitOf(page_size == 0 ? request.pagelimit() : 0);
  }

  // False when the page is full without the entry.
  bool Offer(uint64_t cookie, const std::string& name) {
    // Entries that the client already has, and names whose file is not found, are passed over.
    // They return true because they take no room and must not end the page.
    const FilePtr file = cookie > after_ ? tree_.Child(directory_, name) : nullptr;
    if (file == nullptr) return true;
    // Tested before the entry's size is known, so the last entry may exceed the byte limit. With
    // 50 bytes and entries of 40, the first leaves 10, the second -30, and the third is refused.
    // Both limits start above 0, which lets the first entry in.
    if (entries_left_ == 0 || bytes_left_ <= 0) return false;

    fs::ReaddirEnt* entry = reply_->add_entries();
    file->fid.CopyTo(entry->mutable_node());
    entry->set_name(name);
    entry->set_cookie(cookie);
    file->Describe(entry->mutable_attr());
    --entries_left_;
    bytes_left_ -= static_cast<int64_t>(entry->ByteSizeLong());
    return true;
  }

 private:
  // Zero means no limit.
  static int64_t LimitOf(uint32_t value) {
    return value == 0 ? std::numeric_limits<int64_t>::max() : value;
  }

  Tree& tree_;
  // A copy of the pointer, so the directory lives at least as long as the page.
  const FilePtr directory_;
  const uint64_t after_;
  fs::ReaddirResponse* const reply_;
  int64_t entries_left_;
  // Signed, because the last entry may take it below zero.
  int64_t bytes_left_;
};

Status Readdir(Context& context, const fs::ReaddirRequest& request, fs::ReaddirResponse* reply) {
  VORN_ASSIGN(const FilePtr directory, context.Find(request.parent()));
  VORN_TRY(CheckDirectory(*directory, context.who, kMayRead));

  Page page(context, directory, request, reply);
  // The dots are not among the directory's entries, so they are offered by hand under fixed
  // cookies. On later pages Offer skips them by those cookies.
  bool fits = page.Offer(Directory::kDotCookie, ".") && page.Offer(Directory::kDotDotCookie, "..");
  const auto& entries = directory->entries.by_cookie();
  // The cookie is that of the last entry received, so the page starts just after it.
  for (auto next = entries.upper_bound(request.cookie()); fits && next != entries.end(); ++next) {
    fits = page.Offer(next->first, next->second.name);
  }
  // False only if an entry was refused. A page that the last entry fills exactly is still the end.
  reply->set_eod(fits);
  directory->Describe(reply->mutable_parentattr());
  return Status::Ok();
}

Status Readlink(Context& context, const fs::ReadlinkRequest& request, fs::ReadlinkResponse* reply) {
  VORN_ASSIGN(const FilePtr link, context.Find(request.node()));
  if (link->type != fs::FTSymlink) return Status(EINVAL);
  // One lock covers the target and the attributes, so that the size matches the target.
  const File::Locked state = link->Lock();
  reply->set_target(state->link_target);
  state->Describe(reply->mutable_attr());
  return Status::Ok();
}

// The client puts the path of the volume's mount point in front, so a volume's root has an empty
// path, unless it is the root of the cluster.
Status GetPathForFid(Context& context, const fs::GetPathForFidRequest& request,
                     fs::GetPathForFidResponse* reply) {
  VORN_ASSIGN(const Part part, context.FindPart(request.node()));
  VORN_ASSIGN(const std::string path, context.tree.PathOf(part.file));
  const std::optional<VolumeRecord> volume = context.catalog.volumes.Find(part.file->volume_id);
  // Only an empty path in the root volume becomes "/". The root of another volume, or of one
  // missing from the catalog, keeps its empty path.
  reply->set_path(path.empty() && volume && volume->name == kRootVolumeName ? "/" : path);
  reply->set_volid(part.file->volume_id);
  return Status::Ok();
}

Status GetRoot(Context& context, const fs::GetRootRequest& request, fs::GetRootResponse* reply) {
  VORN_TRY(context.CheckServes(request.cid()));
  const FilePtr root = context.store.Get(Fid::VolumeRoot(request.cid()));
  // A container can be served and yet have no volume root in it, which answers ENOENT.
  if (root == nullptr) return Status(ENOENT);
  root->fid.CopyTo(reply->mutable_fid());
  return Status::Ok();
}

}  // namespace

// The procedures that go through the tree or a directory register as kLookup; Readlink and GetRoot
// fetch a single file by its id and use kQuery.
void AddLookupProcedures(Procedures& procedures) {
  procedures.Add(fs::PathWalkPlusProc, Kind::kLookup, PathWalk);
  procedures.Add(fs::ReaddirProc, Kind::kLookup, Readdir);
  procedures.Add(fs::ReadlinkProc, Kind::kQuery, Readlink);
  procedures.Add(fs::GetPathForFidProc, Kind::kLookup, GetPathForFid);
  procedures.Add(fs::GetRootProc, Kind::kQuery, GetRoot);
}

}  // namespace vorn::standin::fileserver

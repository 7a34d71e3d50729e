#include "file/names/tree_removal.h"

#include <utility>
#include <vector>

#include "base/trace.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "file/names/cached_paths.h"
#include "file/names/directory_reader.h"
#include "file/names/path_text.h"
#include "file/names/path_walker.h"
#include "file/names/removal.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// Anything else would be looked up as a path, through links or upwards, and emptied.
bool IsEntryName(std::string_view name) {
  return !name.empty() && !IsDotEntry(name) && name.find('/') == std::string_view::npos;
}

}  // namespace

Status TreeRemoval::Run(const Fid& parent, std::optional<std::string_view> name) {
  if (name && !IsEntryName(*name)) return Status(EINVAL);
  Level& top = Enter({.parent = parent, .name = std::optional<std::string>(name), .dir = parent});
  if (name) {
    VORN_TRY(LookUp(top));
    Status listed = ListMore(top);
    if (listed == ESTALE || listed == ENOENT) {
      ForgetTop(top);
      VORN_TRY(LookUp(top));
      listed = ListMore(top);
    }
    if (listed == ENOTDIR && IsSymlink(top.dir)) return Removal(client_).Unlink(parent, *name);
    if (!listed.ok()) return *ListingFailed(listed);
  }
  while (true) {
    if (const std::optional<Status> result = Step()) return *result;
  }
}

TreeRemoval::Level& TreeRemoval::Enter(Level level) {
  if (mode_ == Mode::kBatched) {
    VORN_DEBUG(Client, "Rmdirsbatched : Dir %s, ParentFid %llu.%llu.%llu", level.printed_name(),
               level.parent);
  } else {
    VORN_DEBUG(Client, "rmdirs : Dir %s, ParentFid %llu.%llu.%llu", level.printed_name(),
               level.parent);
  }
  return levels_.emplace_back(std::move(level));
}

Status TreeRemoval::LookUp(Level& top) {
  const WalkResult dir = client_.Attached<PathWalker>().LookupFid(*top.name, {.start = top.parent});
  if (dir.ok()) {
    top.dir = dir.fid;
    return Status::Ok();
  }
  const Status failure = dir.status;
  const TraceLevel level = LookupFailureLevel(failure);
  if (mode_ == Mode::kBatched) {
    VORN_TRACE(Client, level,
               "Rmdirsbatched failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu",
               *top.name, failure, top.parent);
  } else if (InCallbackForm()) {
    VORN_TRACE(Client, level,
               "Rmdirs failed for dir %s, Lookup rpc err %s(%lld) fid %llu.%llu.%llu", *top.name,
               failure, top.parent);
  } else {
    VORN_TRACE(Client, level,
               "Rmdirs failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu", *top.name,
               failure, top.parent);
  }
  return failure;
}

void TreeRemoval::ForgetTop(Level& top) {
  CachedPaths& cache = client_.Attached<CachedPaths>();
  cache.DeletePathFromCache(*top.name);
  cache.RemovePathFromDirentCache(top.parent, *top.name);
  top.pages = nullptr;
}

bool TreeRemoval::IsSymlink(const Fid& fid) {
  VorClntFileAttr attr;
  return client_.Attached<Attributes>().GetAttr(fid, &attr).ok() && attr.IsSymlink();
}

Status TreeRemoval::ListMore(Level& level) {
  return mode_ == Mode::kBatched ? ListPage(level) : ListWhole(level);
}

Status TreeRemoval::ListWhole(Level& level) {
  std::vector<VorClntFileAttr> records;
  VORN_TRY(DirectoryReader(client_).Readdir(level.dir, level.printed_name(), &records,
                                            {.mark_vol_links = true, .no_fid_cache = true}));
  for (VorClntFileAttr& record : records) {
    level.entries.push_back({std::move(record.name), record.fid, record.IsDirectory()});
  }
  level.listed_all = true;
  return Status::Ok();
}

Status TreeRemoval::ListPage(Level& level) {
  if (level.pages == nullptr) level.pages = std::make_unique<DirectoryPages>(client_, level.dir);
  VORN_TRY(level.pages->ReadNext(VORN_REQUEST_LINE("RmdirProc pfid %llu.%llu.%llu name %s",
                                                   level.parent, level.printed_name())));
  for (const ReaddirEnt& entry : level.pages->page().entries()) {
    if (IsDotEntry(entry.name())) continue;
    VORN_DEBUG(Client, "Readdirplus: Entry name \"%s\" fid %llu.%llu.%llu cookie 0x%llx",
               entry.name(), entry.node(), entry.cookie());
    level.entries.push_back(
        {entry.name(), Fid::From(entry.node()), entry.attr().type() == FTDirectory});
  }
  level.listed_all = level.pages->page().eod();
  return Status::Ok();
}

std::optional<Status> TreeRemoval::Step() {
  Level& level = levels_.back();
  if (!level.entries.empty()) return RemoveNextEntry(level);
  if (level.listed_all) {
    return Leave(level.name ? Removal(client_).Rmdir(level.parent, *level.name) : first_failure_);
  }
  const Status listed = ListMore(level);
  return listed.ok() ? std::nullopt : ListingFailed(listed);
}

std::optional<Status> TreeRemoval::RemoveNextEntry(Level& level) {
  Entry entry = std::move(level.entries.front());
  level.entries.pop_front();
  if (entry.is_directory) {
    Enter({.parent = level.dir, .name = std::move(entry.name), .dir = entry.fid});
    return std::nullopt;
  }
  VORN_DEBUG(Client, "Unlink: File %s in fid %llu.%llu.%llu", entry.name, level.dir);
  return EntryEnded(entry.name, Removal(client_).Unlink(level.dir, entry.name));
}

std::optional<Status> TreeRemoval::ListingFailed(Status failure) {
  const std::string_view name = levels_.back().printed_name();
  const Fid& dir = levels_.back().dir;
  if (mode_ == Mode::kBatched) {
    VORN_TRACE(Client, LookupFailureLevel(failure),
               "Rmdirsbatched readdir failed for dir %s rpc error %s(%lld) fid %llu.%llu.%llu",
               name, failure, dir);
  } else if (InCallbackForm()) {
    VORN_ERROR(Client, "Rmdirs failed for dir %s, Readdir err %s(%lld) fid %llu.%llu.%llu", name,
               failure, dir);
  } else {
    VORN_ERROR(Client, "Rmdirs failed for dir %s,Readdirplus rpc error %s(%lld) fid %llu.%llu.%llu",
               name, failure, dir);
  }
  return Leave(failure);
}

std::optional<Status> TreeRemoval::Leave(Status result) {
  const Level left = std::move(levels_.back());
  levels_.pop_back();
  return levels_.empty() ? result : EntryEnded(left.printed_name(), result);
}

std::optional<Status> TreeRemoval::EntryEnded(std::string_view name, Status result) {
  if (result.ok()) return std::nullopt;
  const Level& level = levels_.back();
  if (mode_ == Mode::kBatched) {
    VORN_DEBUG(Client, "Rmdirs unlink failed for entry %s, rpc error %s(%lld) fid %llu.%llu.%llu",
               name, result, level.dir);
    if (first_failure_.ok() && result != ENOENT) first_failure_ = result;
    return std::nullopt;
  }
  if (InCallbackForm()) {
    VORN_ERROR(Client, "Rmdirs failed for dir/file %s, rpc err %lld fid %llu.%llu.%llu", name,
               result.code(), level.parent);
  } else {
    VORN_ERROR(Client, "Rmdirs failed for dir/file %s, rpc error %lld fid %llu.%llu.%llu", name,
               result.code(), level.parent);
  }
  return result;
}

}  // namespace vorn::fs

#pragma once

#include <functional>
#include <string>

#include "standin/fileserver/context.h"

// The steps that the procedures which make and remove directory entries have in common.
namespace vorn::standin::fileserver {

// A name in a directory, and what it leads to.
struct Entry {
  FilePtr directory;
  std::string name;
  FilePtr file = nullptr;
};

// Gives a new file what only its type has.
using Finish = std::function<void(FileState&)>;

// Whether the caller may give the entry's name to a file. With EEXIST `entry->file` has the name.
Status CheckNameIsFree(Context& context, Entry* entry);

// Makes `entry->file`, or fails as CheckNameIsFree does.
Status MakeFile(Context& context, Entry* entry, fs::FileType type, const fs::SetattrMsg& wanted,
                const Finish& finish);

// An entry that the caller may remove.
Result<Entry> FindRemovable(Context& context, const FilePtr& directory, const std::string& name);

// Carries out a request that has `parent`, `name` and `sattr`. The reply describes the file that
// has the name afterwards, be it new or not, as far as its type has fields for that.
template <typename Request, typename Reply>
Status MakeEntry(Context& context, const Request& request, Reply* reply, fs::FileType type,
                 const Finish& finish = nullptr) {
  VORN_ASSIGN(const FilePtr directory, context.Find(request.parent()));
  Entry entry{directory, request.name()};
  const Status status = MakeFile(context, &entry, type, request.sattr(), finish);
  if (entry.file == nullptr) return status;

  entry.file->fid.CopyTo(reply->mutable_child());
  if constexpr (requires { reply->postchildattr(); }) {
    entry.file->Describe(reply->mutable_postchildattr());
    directory->Describe(reply->mutable_postparentattr());
  }
  if constexpr (requires { request.wantpagecount(); }) {
    if (request.wantpagecount()) reply->set_pagecount(context.store.BlocksIn(directory->fid.cid));
  }
  return status;
}

// Carries out a request that has `parent` and `name`, if `check` accepts the file.
template <typename Request, typename Reply>
Status RemoveEntry(Context& context, const Request& request, Reply* reply,
                   Status (*check)(File& file)) {
  VORN_ASSIGN(const FilePtr directory, context.Find(request.parent()));
  VORN_ASSIGN(const Entry entry, FindRemovable(context, directory, request.name()));
  VORN_TRY(check(*entry.file));
  context.tree.Unlink(*directory, entry.name, *entry.file);
  directory->Describe(reply->mutable_postparentattr());
  return Status::Ok();
}

}  // namespace vorn::standin::fileserver

/*
 * Checks a directory entry before it is made or removed, and makes the file for a new one.
 * MakeFile starts with CheckNameIsFree, so a taken name or a missing right leaves the store and
 * the tree untouched. FindRemovable changes nothing itself: it returns the entry for the caller to
 * unlink.
 */
#include "standin/fileserver/procedures/entries.h"

#include <utility>

#include "standin/fileserver/access.h"
#include "standin/fileserver/attributes.h"

namespace vorn::standin::fileserver {

Status CheckNameIsFree(Context& context, Entry* entry) {
  const Result<FilePtr> existing = context.tree.Search(entry->directory, entry->name, context.who);
  if (existing.ok()) {
    entry->file = *existing;
    return Status(EEXIST);
  }
  // Only ENOENT means that the name is free. The write check comes after it, so a taken name
  // answers EEXIST even to a caller who may not write.
  if (existing.status() != ENOENT) return existing.status();
  return CheckDirectory(*entry->directory, context.who, kMayWrite);
}

Status MakeFile(Context& context, Entry* entry, fs::FileType type, const fs::SetattrMsg& wanted,
                const Finish& finish) {
  VORN_TRY(CheckNameIsFree(context, entry));
  File& directory = *entry->directory;
  FileState state;
  VORN_ASSIGN(state.attr, NewAttributes(type, directory.Lock()->attr, wanted, context.who));
  // Runs before Create, so the file is complete once the store has it.
  if (finish) finish(state);
  entry->file = context.store.Create(directory.fid.cid, directory.volume_id, std::move(state));
  context.tree.Link(directory, entry->name, *entry->file);
  return Status::Ok();
}

Result<Entry> FindRemovable(Context& context, const FilePtr& directory, const std::string& name) {
  VORN_ASSIGN(const FilePtr file, context.tree.Search(directory, name, context.who));
  // The dots and the snapshot directory are found, but are no entries.
  if (!directory->entries.Find(name)) return Status(EINVAL);
  VORN_TRY(CheckRemovable(*directory, *file, context.who));
  return Entry{directory, name, file};
}

}  // namespace vorn::standin::fileserver

// Removing and renaming entries.

#include "proto/fileserver.pb.h"
#include "standin/fileserver/procedures/entries.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

Status CheckNoDirectory(File& file) { return file.is_directory() ? Status(EISDIR) : Status::Ok(); }

// The type is tested first, so a plain file gives ENOTDIR and only a real directory can give
// ENOTEMPTY.
Status CheckEmptyDirectory(File& file) {
  if (!file.is_directory()) return Status(ENOTDIR);
  return file.entries.empty() ? Status::Ok() : Status(ENOTEMPTY);
}

Status Unlink(Context& context, const fs::UnlinkRequest& request, fs::UnlinkResponse* reply) {
  return RemoveEntry(context, request, reply, CheckNoDirectory);
}

Status Rmdir(Context& context, const fs::RmdirRequest& request, fs::RmdirResponse* reply) {
  return RemoveEntry(context, request, reply, CheckEmptyDirectory);
}

// Clears the way for a rename onto a name in use. The old entry must be removable by the caller,
// and its kind must fit: a directory replaces only an empty directory (else ENOTDIR or ENOTEMPTY),
// and anything else replaces only what is no directory (else EISDIR).
Status RemoveReplaced(Context& context, const File& moved, const Entry& target) {
  VORN_TRY(FindRemovable(context, target.directory, target.name));
  File& replaced = *target.file;
  VORN_TRY(moved.is_directory() ? CheckEmptyDirectory(replaced) : CheckNoDirectory(replaced));
  context.tree.Unlink(*target.directory, target.name, replaced);
  return Status::Ok();
}

// `target` is a copy because CheckNameIsFree fills in the file that already has the name. EEXIST
// is therefore no failure here, while other errors end the move.
Status Move(Context& context, const Entry& source, Entry target) {
  const Status free = CheckNameIsFree(context, &target);
  if (free != EEXIST) VORN_TRY(free);
  // Two names of one file: POSIX has rename succeed and leave both in place.
  if (target.file == source.file) return Status::Ok();
  // Moving a directory below itself, such as a to a/b, would cut it off from the tree.
  if (context.tree.IsWithin(target.directory, *source.file)) return Status(EINVAL);
  if (target.file != nullptr) VORN_TRY(RemoveReplaced(context, *source.file, target));

  // The new name is added before the old one goes, so the file is never without a name.
  context.tree.Link(*target.directory, target.name, *source.file);
  context.tree.Unlink(*source.directory, source.name, *source.file);
  return Status::Ok();
}

Status Rename(Context& context, const fs::RenameRequest& request, fs::RenameResponse* reply) {
  VORN_ASSIGN(const auto directories, context.FindPair(request.srcparent(), request.dstparent()));
  const auto& [from, to] = directories;
  VORN_ASSIGN(const Entry source, FindRemovable(context, from, request.srcname()));
  VORN_TRY(Move(context, source, {to, request.dstname()}));
  // Described after the move, so that the caller sees both directories as the rename left them.
  from->Describe(reply->mutable_postsrcparentattr());
  to->Describe(reply->mutable_postdstparentattr());
  return Status::Ok();
}

}  // namespace

void AddRemoveProcedures(Procedures& procedures) {
  procedures.Add(fs::UnlinkProc, Kind::kTreeUpdate, Unlink);
  procedures.Add(fs::RmdirProc, Kind::kTreeUpdate, Rmdir);
  procedures.Add(fs::RenameProc, Kind::kTreeUpdate, Rename);
}

}  // namespace vorn::standin::fileserver

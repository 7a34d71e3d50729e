// Making files, directories, links and devices.

#include <climits>

#include "proto/fileserver.pb.h"
#include "standin/fileserver/access.h"
#include "standin/fileserver/procedures/entries.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

Status Create(Context& context, const fs::CreateRequest& request, fs::CreateResponse* reply) {
  return MakeEntry(context, request, reply, fs::FTRegular);
}

Status Mkdir(Context& context, const fs::MkdirRequest& request, fs::MkdirResponse* reply) {
  return MakeEntry(context, request, reply, fs::FTDirectory);
}

Status MakeBucket(Context& context, const fs::MkdirRequest& request, fs::MkdirResponse* reply) {
  // The subtype is set before the file enters the store, so nobody can find the bucket as a plain
  // directory. The path walk reads it to decide whether to stop there.
  return MakeEntry(context, request, reply, fs::FTDirectory,
                   [](FileState& state) { state.attr.set_subtype(fs::FSTDirS3Bucket); });
}

Status Symlink(Context& context, const fs::SymlinkRequest& request, fs::SymlinkResponse* reply) {
  // Both checks on the target come before MakeEntry, so a bad target is reported even if the
  // parent does not exist or the name is taken.
  if (request.symname().empty()) return Status(EINVAL);
  // PATH_MAX counts the terminating null byte, so the longest target accepted has PATH_MAX - 1
  // bytes.
  if (request.symname().size() >= PATH_MAX) return Status(ENAMETOOLONG);
  return MakeEntry(context, request, reply, fs::FTSymlink, [&](FileState& state) {
    state.link_target = request.symname();
    // A link's size is the length of its target in bytes: "../a" gives 4.
    state.attr.set_size(state.link_target.size());
  });
}

Status CreateDevice(Context& context, const fs::CreateDevRequest& request,
                    fs::CreateDevResponse* reply) {
  // Both ends are allowed. The test relies on the device subtypes being numbered without a gap for
  // others between FSTDevPipe and FSTDevChar.
  if (request.subtype() < fs::FSTDevPipe || request.subtype() > fs::FSTDevChar) {
    return Status(EINVAL);
  }
  return MakeEntry(context, request, reply, fs::FTDevice, [&](FileState& state) {
    state.attr.set_subtype(request.subtype());
    state.attr.set_major_(request.major_());
    state.attr.set_minor_(request.minor_());
  });
}

Status HardLink(Context& context, const fs::HardLinkRequest& request, fs::HardLinkResponse* reply) {
  VORN_ASSIGN(const auto files, context.FindPair(request.sourcefid(), request.targetdirfid()));
  const auto& [source, directory] = files;
  Entry entry{directory, request.linkname()};
  // The name is checked before the source's type, so linking a directory to a taken name answers
  // EEXIST, not EPERM. Unlike MakeEntry, this leaves the reply empty when the name is taken.
  VORN_TRY(CheckNameIsFree(context, &entry));
  if (source->is_directory() || source->type == fs::FTVolLink) return Status(EPERM);

  context.tree.Link(*directory, entry.name, *source);
  // Both files are described after Link, so that the reply shows what the link changed.
  source->Describe(reply->mutable_postsourceattr());
  directory->Describe(reply->mutable_posttargetdirattr());
  return Status::Ok();
}

}  // namespace

// Gives a table that was made without a name its first one. A repeated request finds the name
// given.
Status DirConnect(Context& context, const fs::DirConnectRequest& request, fs::DirConnectResponse*) {
  VORN_TRY(CheckName(request.name()));
  VORN_ASSIGN(const auto files, context.FindPair(request.parent(), request.child()));
  const auto& [directory, child] = files;
  if (child->type != fs::FTKvstore) return Status(EINVAL);
  // True if the table's only name is the one asked for, in the same directory; then nothing is
  // changed. A table already named "a" there gets EINVAL below when the request says "b", since
  // this procedure gives first names only.
  if (child->names == std::vector<File::Name>{{directory->fid, request.name()}}) {
    return Status::Ok();
  }
  if (!child->names.empty()) return Status(EINVAL);
  // Rights on the directory are not enough: the caller must pass the owner check on the table too.
  // The name check below covers the directory.
  VORN_TRY(CheckOwner(child->Lock()->attr, context.who));
  Entry entry{directory, request.name()};
  VORN_TRY(CheckNameIsFree(context, &entry));
  context.tree.Link(*directory, entry.name, *child);
  return Status::Ok();
}

void AddCreateProcedures(Procedures& procedures) {
  procedures.Add(fs::CreateProc, Kind::kTreeUpdate, Create);
  procedures.Add(fs::MkdirProc, Kind::kTreeUpdate, Mkdir);
  // Both numbers share one function, so a change to Mkdir affects the two alike.
  procedures.Add(fs::MkdirSUProc, Kind::kTreeUpdate, Mkdir);
  procedures.Add(fs::S3CreateBucketDirProc, Kind::kTreeUpdate, MakeBucket);
  procedures.Add(fs::SymlinkProc, Kind::kTreeUpdate, Symlink);
  procedures.Add(fs::CreateDevProc, Kind::kTreeUpdate, CreateDevice);
  procedures.Add(fs::HardLinkProc, Kind::kTreeUpdate, HardLink);
  procedures.Add(fs::DirConnectProc, Kind::kTreeUpdate, DirConnect);
}

}  // namespace vorn::standin::fileserver

/*
 * Creates a directory on the file server and turns the reply into a fid, also where the name was
 * already there. Mkdir builds the request, sends it and then goes one of two ways: a new directory
 * is entered in the directory-entry cache, while on EEXIST the present entry is looked at, and a
 * volume link or symbolic link is replaced by what it leads to. TraverseAndCreateDirs checks the
 * length of the path and leaves the rest to DirectoryChain, which calls back into Mkdir for each
 * name it has to make.
 */
#include "file/names/directory_maker.h"

#include "file/inode/attributes.h"
#include "file/names/cached_paths.h"
#include "file/names/directory_chain.h"
#include "file/names/new_entry.h"
#include "file/names/path_text.h"
#include "file/names/path_walker.h"
#include "file/names/roots.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

Status SendMkdir(VorClient& client, const Fid& parent, MkdirRequest& request, MkdirResponse* reply,
                 const MkdirOptions& options) {
  // Both calls take the same request and reply; the ordinary one also names an older procedure.
  if (options.bucket_dir) {
    return client.Call(
        S3CreateBucketDirProc, parent, request, reply,
        {.label = "S3CreateBucketDirProc",
         .line = VORN_REQUEST_LINE("S3CreateBucketDirProc compress %d chunksize %lu DirName %s ",
                                   options.compress, options.chunk_size, request.name()),
         .is_update = true});
  }
  return client.Call(
      MkdirSUProc, parent, request, reply,
      {.label = "MkdirSUProc",
       .line = VORN_REQUEST_LINE("Mkdir(SU)Proc compress %d chunksize %lu DirName %s ",
                                 options.compress, options.chunk_size, request.name()),
       .is_update = true,
       .older_procedure = MkdirProc});
}

MkdirResult RecordNewDirectory(VorClient& client, const MkdirRequest& request,
                               const MkdirResponse& reply) {
  const Fid parent = Fid::From(request.parent());
  RefreshParent(client, parent, reply);
  // The server has reported success here, so the directory may exist although the caller gets
  // EINVAL. The parent has been refreshed by then.
  if (!reply.has_child()) {
    VORN_ERROR(Client, "Mkdir failed for %s in fid %llu.%llu.%llu, child not found in response",
               request.name(), parent);
    return {.status = Status(EINVAL)};
  }

  const Fid child = Fid::From(reply.child());
  client.Attached<CachedPaths>().UpdateDirentCache(parent, request.name(), child,
                                                   LinkType::kOrdinary, request.creds().uid());
  return {.fid = child};
}

MkdirResult ResolveVolumeLink(VorClient& client, const Fid& parent, std::string_view name,
                              const AttrMsg& link) {
  VORN_DEBUG(Client, "Mkdir: vol link encountered for %s", name);
  // Success replaces the EEXIST, so a volume link counts as the directory itself, with the fid of
  // the volume's root.
  const Result<Fid> root = client.Attached<Roots>().GetRootBehindLink(link, parent);
  if (!root.ok()) return {.status = root.status()};
  return {.fid = *root};
}

MkdirResult ResolveSymlink(VorClient& client, const Fid& parent, std::string_view name) {
  VORN_DEBUG(Client, "Mkdir: symlink encountered for %s", name);
  // Starting at the parent makes the name relative to it. The trail path has to go along on a
  // failure, as DirectoryChain passes it on for kErrCrossCluster.
  WalkResult target =
      client.Attached<PathWalker>().LookupFid(name, {.follow_last_link = true, .start = parent});
  if (!target.ok()) return {.status = target.status, .trail_path = std::move(target.trail_path)};
  return {.fid = target.fid};
}

MkdirResult GetExistingEntryInfo(VorClient& client, const Fid& parent, std::string_view name,
                                 const MkdirResponse& reply) {
  MkdirResult exists = {.status = Status(EEXIST)};
  // Here the entry's type is not looked at, so even a file's fid is returned with EEXIST; the
  // attributes that Mkdir adds, if they were sent, let the caller tell them apart.
  if (client.Attached<Attributes>().skipOwnerAccessCheck()) {
    if (reply.has_child()) exists.fid = Fid::From(reply.child());
    return exists;
  }
  if (!reply.has_child() || !reply.has_postchildattr()) {
    VORN_ERROR(Client,
               "Mkdir failed for %s in fid %llu.%llu.%llu, child/attrs not found in response", name,
               parent);
    return {.status = Status(EINVAL)};
  }

  const AttrMsg& entry = reply.postchildattr();
  if (entry.type() == FTVolLink) return ResolveVolumeLink(client, parent, name, entry);
  if (entry.type() == FTSymlink) return ResolveSymlink(client, parent, name);
  // For a file the fid stays empty, and that is how GivesDirectory in the chain knows that EEXIST
  // is a real failure.
  if (entry.type() == FTDirectory) exists.fid = Fid::From(reply.child());
  return exists;
}

}  // namespace

MkdirResult DirectoryMaker::Mkdir(const Fid& parent, std::string_view name,
                                  const MkdirOptions& options) {
  MkdirRequest request;
  Status status = DescribeNewEntry(client_, "Mkdir", parent, name, options.mode, &request);
  if (!status.ok()) return {.status = status};
  // GetExistingEntryInfo needs the entry's type from the reply to tell a directory from a link.
  request.set_needattrs(true);
  if (options.mask & kSetCompressed) request.mutable_sattr()->set_compression(options.compress);
  if (options.mask & kSetChunkSize) request.mutable_sattr()->set_chunksize(options.chunk_size);
  if (options.size != nullptr) request.set_wantpagecount(true);
  if (InCallbackForm()) {
    VORN_DEBUG(Client, "Mkdir: compress %d chunksize %lu DirName %s", options.compress,
               options.chunk_size, name);
  }

  MkdirResponse reply;
  MkdirResult result = {.status = SendMkdir(client_, parent, request, &reply, options)};
  if (result.status.ok()) {
    result = RecordNewDirectory(client_, request, reply);
  } else if (result.status == EEXIST) {
    result = GetExistingEntryInfo(client_, parent, name, reply);
  }
  ReportPageCount(reply, options.size);
  VORN_DEBUG(Client, "Mkdir: Dir %s, resp status %lld", name, result.status);
  // EEXIST goes on, because its reply may describe the entry that has the name.
  if (!result.status.ok() && result.status != EEXIST) return result;

  if (reply.has_postchildattr()) {
    // These are the entry's own: behind a volume link, result.fid is the root of the volume and
    // attr.fid the link.
    GetAttrFromMsg(reply.postchildattr(), &result.attr);
    result.attr.fid = Fid::From(reply.child());
  }
  VORN_DEBUG(Client, "Mkdir: Dir %s, resp fid %llu.%llu.%llu", name, result.fid.value_or(Fid()));
  return result;
}

Result<Fid> DirectoryMaker::TraverseAndCreateDirs(std::string_view parent_path,
                                                  std::optional<std::string_view> child,
                                                  const ChainOptions& options) {
  const std::string_view shown_child = child.value_or("(nil)");
  VORN_DEBUG(Client, ">TraverseAndCreateDirs: parentName %s, child %s", parent_path, shown_child);
  // The separating slash counts: "/a/b" and "c" give 4 + 1 + 1 = 6. A total of 1023 passes and
  // 1024 does not.
  const size_t length = parent_path.size() + (child ? 1 + child->size() : 0);
  if (length >= kMaxPathBytes) {
    VORN_ERROR(Client, "mkdirs failed, path length %lld greater than %lld or less than minimum",
               length + 1, kMaxPathBytes);
    return Status(EINVAL);
  }

  const Result<Fid> made = DirectoryChain(client_, parent_path, child, options).Make();
  VORN_DEBUG(Client, "<TraverseAndCreateDirs: parentName %s, childName %s, err %lld", parent_path,
             shown_child, made.code());
  return made;
}

}  // namespace vorn::fs

/*
 * Turns a path into an InodePlus, either by opening what is there or by creating it. Both entry
 * points hand ClusterPath a callback that asks it for the client and path at the time of the call,
 * so the work is done on the cluster that the path has led to. A creation makes the parent
 * directories, then the entry, and then settles what to do if the entry already existed. Failures
 * travel as Results through to BuildOn, which wraps the inode only on success.
 */
#include "file/open/opening.h"

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/names/cached_paths.h"
#include "file/names/close.h"
#include "file/names/cross_cluster.h"
#include "file/names/directory_maker.h"
#include "file/names/file_creator.h"
#include "file/names/file_opener.h"
#include "file/names/path_text.h"

namespace vorn::fs {
namespace {

VorClntFileAttr AttributesOf(const NewFile& file) {
  // The fields of NewFile win over those in deviceAttr, so a device too takes its mode, mask,
  // replication and chunk size from `file`.
  VorClntFileAttr attrs = file.deviceAttr.value_or(VorClntFileAttr{});
  attrs.replication = file.replication;
  attrs.chunkSize = file.chunkSize;
  attrs.mode = file.mode;
  attrs.mask = file.attrMask;
  return attrs;
}

// The creation of a file on one cluster. Each of its two steps may once blame the path caches.
class Creation {
 public:
  // Keeps a view of `path` and references to the other two, so it must not outlive them. create()
  // uses it as a temporary within one callback.
  Creation(VorClient& client, std::string_view path, const NewFile& file)
      : client_(client), path_(path), parts_(SplitLastName(path)), file_(file) {}

  // The result is empty for a device.
  Result<InodeRef> Run(std::string* trail);

 private:
  Result<Fid> MakeParent(std::string* trail);
  CreateResult MakeEntry(const Fid& parent);
  Result<InodeRef> Settle(CreateResult made);
  Result<InodeRef> Truncate(InodeRef existing);
  bool ForgetParentOnce(Status failure, bool* forgotten);

  VorClient& client_;
  const std::string_view path_;
  const ParentAndName parts_;
  const NewFile& file_;
};

// Each retry sets one of two flags, so there are at most three rounds. For example, ENOENT from
// the parent starts a second round, ESTALE from the entry a third, and another ESTALE from the
// entry is then returned by Settle.
Result<InodeRef> Creation::Run(std::string* trail) {
  bool parent_retried = false;
  bool entry_retried = false;
  while (true) {
    const Result<Fid> parent = MakeParent(trail);
    if (ForgetParentOnce(parent.status(), &parent_retried)) continue;
    // A trail means that the path goes on elsewhere. That is for Resolve to follow, and so is not
    // logged as an error.
    if (!parent.ok() && trail->empty()) {
      VORN_ERROR(LibHdfsApiSupport, "Create failed for file %s, parent mkdir error: %s(%lld)",
                 path_, parent.status());
    }
    VORN_TRY(parent);

    CreateResult made = MakeEntry(*parent);
    if (!ForgetParentOnce(made.status, &entry_retried)) return Settle(std::move(made));
  }
}

Result<Fid> Creation::MakeParent(std::string* trail) {
  VORN_DEBUG(LibHdfsApiSupport, "parent = %s, end = %s", parts_.parent,
             path_.substr(parts_.parent.size()));
  // Directories that are missing get the mode, mask and chunk size meant for the file.
  const MkdirOptions directory = {
      .mode = file_.mode, .mask = file_.attrMask, .compress = true, .chunk_size = file_.chunkSize};
  const Result<Fid> parent = client_.Attached<DirectoryMaker>().TraverseAndCreateDirs(
      parts_.parent, std::nullopt,
      {.directory = directory, .create_parents = true, .trail_path = trail});
  // The traversal saw only the parent, so the last name is added to make the trail a whole path:
  // /x/b becomes /x/b/f for a file named f.
  if (!trail->empty()) *trail = JoinPath(*trail, parts_.name);
  return parent;
}

CreateResult Creation::MakeEntry(const Fid& parent) {
  FileCreator& creator = client_.Attached<FileCreator>();
  const VorClntFileAttr attrs = AttributesOf(file_);
  // Only the status is kept, which leaves the inode null. Success therefore gives an empty result,
  // and an existing path gives EEXIST even with `overwrite`.
  if (file_.deviceAttr) return {creator.CreateDevice(parent, parts_.name, attrs, path_).status()};
  return creator.Create(parent, parts_.name, attrs, {.path = path_, .size = file_.createInfo});
}

Result<InodeRef> Creation::Settle(CreateResult made) {
  if (made.status.ok()) {
    VORN_DEBUG(LibHdfsApiSupport, "<VornClient::create %s, inode %p", path_, made.inode.get());
    return std::move(made.inode);
  }
  if (made.status != EEXIST) {
    VORN_ERROR(LibHdfsApiSupport, "Create failed for file %s, error: %s(%lld)", path_, made.status);
    return made.status;
  }
  // Anything but a regular file, such as a directory, keeps its EEXIST, and the inode that came
  // with it is closed below.
  if (file_.overwrite && made.inode && made.attr.IsRegular())
    return Truncate(std::move(made.inode));

  VORN_DEBUG(LibHdfsApiSupport, "Create failed for file %s, it already exists %s", path_,
             made.attr.IsDirectory() ? "as a directory" : "");
  if (made.inode) Close(std::move(made.inode), /*flush=*/true).IgnoreError();
  return made.status;
}

Result<InodeRef> Creation::Truncate(InodeRef existing) {
  // The mask names only the size, so the existing file keeps its own mode, replication and chunk
  // size, whatever NewFile asks for.
  const Status status =
      client_.Attached<Attributes>().SetAttr(existing->fid(), {.mask = kSetSize, .fileSize = 0},
                                             {.check_owner = true, .flush_first = true});
  if (status.ok()) return existing;

  VORN_ERROR(LibHdfsApiSupport, "Unable to truncate file %s, error %s(%lld)", path_, status);
  Close(std::move(existing), /*flush=*/true).IgnoreError();
  return status;
}

bool Creation::ForgetParentOnce(Status failure, bool* forgotten) {
  // The order of the tests matters: the flag is set only for ENOENT or ESTALE, so another failure
  // does not use up the retry.
  if ((failure != ENOENT && failure != ESTALE) || std::exchange(*forgotten, true)) return false;
  client_.Attached<CachedPaths>().DeletePathFromCache(parts_.parent);
  return true;
}

Result<std::unique_ptr<InodePlus>> BuildOn(Result<InodeRef> inode, hdfsStreamType type) {
  VORN_TRY(inode);
  // A null inode stands for a device and must not reach the constructor, which dereferences it.
  // The constructor also records the current identity as the opener, so this has to run as the
  // caller.
  return *inode ? std::make_unique<InodePlus>(*std::move(inode), type) : nullptr;
}

}  // namespace

Result<std::unique_ptr<InodePlus>> open(VorClient& client, hdfsStreamType type,
                                        std::string_view path) {
  VORN_DEBUG(LibHdfsApiSupport, " -- Enter libhdfs Open -- %s", path);
  ClusterPath at(client, path);
  Result<InodeRef> inode = at.Resolve([&](std::string* trail) {
    return at.client().Attached<FileOpener>().Open(at.path(),
                                                   {.file_only = true, .trail_path = trail});
  });
  VORN_DEBUG(LibHdfsApiSupport, "-- Exit libhdfs Open -- %s, inode %p, err %lld", path,
             inode.ok() ? inode->get() : nullptr, inode.code());
  return BuildOn(std::move(inode), type);
}

Result<std::unique_ptr<InodePlus>> create(VorClient& client, std::string_view path,
                                          const NewFile& file) {
  VORN_DEBUG(LibHdfsApiSupport, " -- Enter libhdfs Create -- %s", path);
  VORN_DEBUG(LibHdfsApiSupport, "start = %s, end = %s", path,
             path.substr(SplitLastName(path).parent.size()));
  ClusterPath at(client, path);
  Result<InodeRef> inode = at.Resolve(
      [&](std::string* trail) { return Creation(at.client(), at.path(), file).Run(trail); });
  VORN_DEBUG(LibHdfsApiSupport, " -- Exit libhdfs Create -- %s", path);
  return BuildOn(std::move(inode), file.type);
}

}  // namespace vorn::fs

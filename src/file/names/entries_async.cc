#include <optional>
#include <string>

#include "base/strings.h"
#include "base/trace.h"
#include "file/inode/async_call.h"
#include "file/names/directory_reader.h"
#include "file/names/fid_output.h"
#include "file/names/link_maker.h"
#include "file/names/removal.h"
#include "file/names/renames.h"
#include "vorn/async/entries.h"

namespace vorn::fs {
namespace {

using RemoveEntry = Status (Removal::*)(const Fid& parent, std::string_view name);

void StartRemoval(const AsyncCall& call, RemoveEntry remove, const FidMsg* parent,
                  const char* name) {
  if (AnyNull(parent, name)) return call.Finish(Status(EINVAL));
  const Fid dir = Fid::From(*parent);
  call.Start("removell", dir, [client = call.client, remove, dir, name = std::string(name)] {
    return (Removal(*client).*remove)(dir, name);
  });
}

}  // namespace

void async::Readdir(VorClient* client, const FidMsg* dir, const char* path,
                    std::vector<VorClntFileAttr>* entries, const ReaddirOptions& options, bool* eod,
                    const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (AnyNull(dir, entries)) return call.Finish(Status(EINVAL));
  const Fid fid = Fid::From(*dir);
  call.Start("readdirll", fid, [=, path = std::string(ViewOf(path))] {
    return DirectoryReader(*client).Readdir(fid, path, entries, options, eod);
  });
}

void async::CreateSymlink(VorClient* client, const FidMsg* parent, const char* target,
                          const char* link_name, FidMsg* fid, VorClntFileAttr* attr,
                          const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (AnyNull(parent, target, link_name)) return call.Finish(Status(EINVAL));
  const Fid dir = Fid::From(*parent);
  call.Start("symlinkll", dir, [=, target = std::string(target), name = std::string(link_name)] {
    return LinkMaker(*client).createSymlink(dir, target, name, FidOutput(fid), attr);
  });
}

void async::Link(VorClient* client, const FidMsg* source, const FidMsg* target_dir,
                 const char* link_name, VorClntFileAttr* attr, const CredentialsMsg* creds,
                 AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (AnyNull(source, target_dir, link_name)) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*source);
  call.Start("linkll", file, [=, dir = Fid::From(*target_dir), name = std::string(link_name)] {
    return LinkMaker(*client).Link(file, dir, name, attr);
  });
}

void async::Rename(VorClient* client, const FidMsg* src_parent, const FidMsg* dst_parent,
                   const char* src_name, const char* dst_name, const CredentialsMsg* creds,
                   AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (AnyNull(src_parent, dst_parent, src_name, dst_name)) return call.Finish(Status(EINVAL));
  const Fid src = Fid::From(*src_parent);
  const Fid dst = Fid::From(*dst_parent);
  call.Start("renameLL", src, [=, from = std::string(src_name), to = std::string(dst_name)] {
    return Renames(*client).Rename(src, dst, from, to);
  });
}

void async::GetPhantomFilesDirFid(VorClient* client, const FidMsg* in_volume, FidMsg* dir,
                                  const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (creds == nullptr) VORN_ERROR(Client, "GetPhantomFilesDirFid: failed, creds is NULL");
  if (AnyNull(creds, in_volume)) return call.Finish(Status(EINVAL));
  const Fid root = Fid::VolumeRoot(Fid::From(*in_volume).cid);
  call.Start("GetPhantomFilesDirFid", root,
             [=] { return Renames(*client).GetPhantomFilesDirFid(root, FidOutput(dir)); });
}

void async::MakeHidden(VorClient* client, const FidMsg* parent, const FidMsg* file,
                       const char* name, FidMsg* new_parent, const CredentialsMsg* creds,
                       AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (creds == nullptr) VORN_ERROR(Client, "MakeHidden: failed, creds is NULL");
  if (AnyNull(creds, parent, file, name)) return call.Finish(Status(EINVAL));
  const Fid dir = Fid::From(*parent);
  call.Start("MakeHidden", dir, [=, fid = Fid::From(*file), name = std::string(name)] {
    return Renames(*client).MakeHidden(dir, fid, name, FidOutput(new_parent));
  });
}

void async::Unlink(VorClient* client, const FidMsg* parent, const char* name,
                   const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  StartRemoval({client, creds, cb, arg}, &Removal::Unlink, parent, name);
}

void async::Rmdir(VorClient* client, const FidMsg* parent, const char* name,
                  const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  StartRemoval({client, creds, cb, arg}, &Removal::Rmdir, parent, name);
}

void async::Rmdirs(VorClient* client, const FidMsg* parent, const char* name,
                   const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (parent == nullptr) return call.Finish(Status(EINVAL));
  std::optional<std::string> top;
  if (name != nullptr) top = name;
  call.Start("rmdirs", kNoQueue,
             [client, dir = Fid::From(*parent), top] { return Removal(*client).Rmdirs(dir, top); });
}

}  // namespace vorn::fs

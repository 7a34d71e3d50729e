/*
 * Offers the creation of files, devices and directories as calls that report through a callback.
 * Each entry point rejects missing arguments, copies its inputs into a closure and hands that to
 * AsyncCall. The closure runs the creator or maker, stores the results through the caller's
 * pointers and returns the status. The pointers are copied but not what they point to, so the
 * output targets and the client must last until the closure has run.
 */
#include "base/status_codes.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/names/directory_maker.h"
#include "file/names/file_creator.h"
#include "file/names/path_text.h"
#include "vorn/async/create.h"

namespace vorn::fs {
namespace {

Status Deliver(CreateResult result, const async::CreateOutputs& out) {
  // Without an inode no output is touched here, so the caller's variables keep what they held.
  if (!result.inode) return result.status;
  // Detach hands the reference over to the caller; if there is no place for it, it is dropped
  // together with `result`.
  if (out.inode != nullptr) *out.inode = result.inode.Detach();
  if (out.attr != nullptr) *out.attr = std::move(result.attr);
  return result.status;
}

Status Deliver(MkdirResult result, const async::MkdirOutputs& out) {
  // Each output has its own condition instead of hanging on the status: an id that the maker
  // supplied is handed over even with an error, and the trail path goes out only for
  // kErrCrossCluster.
  if (out.fid != nullptr && result.fid) result.fid->CopyTo(out.fid);
  if (out.attr != nullptr && result.attr.valid) *out.attr = std::move(result.attr);
  if (out.trail_path != nullptr && result.status == kErrCrossCluster) {
    *out.trail_path = std::move(result.trail_path);
  }
  return result.status;
}

}  // namespace

void async::Create(VorClient* client, const FidMsg* parent, const char* name,
                   const VorClntFileAttr* attrs, const char* path, const CreateOutputs& out,
                   const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  // Has to come before the pointers are dereferenced below. The error goes through the call
  // object, as the function itself returns nothing.
  if (parent == nullptr || name == nullptr || attrs == nullptr) return call.Finish(Status(EINVAL));
  const Fid directory = Fid::From(*parent);
  call.Start("Create", directory,
             [=, name = std::string(name), attrs = *attrs, path = CopyOf(path)] {
               FileCreator& creator = client->Attached<FileCreator>();
               return Deliver(creator.Create(directory, name, attrs, {path, out.size}), out);
             });
}

void async::CreateDevice(VorClient* client, const FidMsg* parent, const char* name,
                         const VorClntFileAttr* attrs, const char* path, VorClntFileAttr* out,
                         const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (parent == nullptr || name == nullptr || attrs == nullptr) return call.Finish(Status(EINVAL));
  const Fid directory = Fid::From(*parent);
  call.Start("CreateDevice", directory,
             [=, name = std::string(name), attrs = *attrs, path = CopyOf(path)] {
               const Result<VorClntFileAttr> made =
                   client->Attached<FileCreator>().CreateDevice(directory, name, attrs, path);
               // On a failure there is no value to read, and the caller's attributes stay as they
               // were.
               if (made.ok() && out != nullptr) *out = *made;
               return made.status();
             });
}

void async::Mkdir(VorClient* client, const FidMsg* parent, const char* name, const MkdirInputs& in,
                  const MkdirOutputs& out, const CredentialsMsg* creds, AsyncCallback cb,
                  void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (parent == nullptr || name == nullptr) return call.Finish(Status(EINVAL));
  const Fid directory = Fid::From(*parent);
  // Read out of `in` now, so that the closure needs nothing from it later.
  const MkdirOptions options = {.mode = in.mode,
                                .mask = in.mask,
                                .compress = in.compress,
                                .chunk_size = in.chunk_size,
                                .bucket_dir = in.bucket_dir,
                                .size = out.size};
  call.Start("Mkdir", directory, [=, name = std::string(name)] {
    return Deliver(client->Attached<DirectoryMaker>().Mkdir(directory, name, options), out);
  });
}

}  // namespace vorn::fs

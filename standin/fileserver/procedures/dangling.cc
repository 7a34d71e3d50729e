// Files without a name: dangling files and stripelets.

#include "proto/fileserver.pb.h"
#include "standin/fileserver/attributes.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

// It inherits from the root of its volume, for want of a directory.
Result<FileState> NamelessState(Context& context, uint32_t cid, const fs::SetattrMsg& wanted,
                                fs::FileSubType subtype) {
  VORN_TRY(context.CheckServes(cid));
  const std::optional<VolumeRecord> volume = context.catalog.VolumeOfContainer(cid);
  // The root may lie in another container than `cid`, so it is looked up by the volume's own root
  // container. ESTALE covers both a container without a volume and a root that this store does not
  // have.
  const FilePtr root = volume ? context.store.Get(Fid::VolumeRoot(volume->root_cid)) : nullptr;
  if (root == nullptr) return Status(ESTALE);

  FileState state;
  // The root's attributes stand where MakeFile passes those of the parent directory. The type is
  // always regular, and only the subtype differs between callers.
  VORN_ASSIGN(state.attr, NewAttributes(fs::FTRegular, root->Lock()->attr, wanted, context.who));
  state.attr.set_subtype(subtype);
  return state;
}

uint32_t VolumeOf(Context& context, uint32_t cid) {
  // Without a volume this yields the id of a default record. The callers run NamelessState first,
  // which has already failed with ESTALE in that case.
  return context.catalog.VolumeOfContainer(cid).value_or(VolumeRecord()).id;
}

Status CreateDangling(Context& context, const fs::CreateDanglingWithTimeoutRequest& request,
                      fs::CreateDanglingWithTimeoutResponse* reply) {
  // Other types are refused because NamelessState makes regular files only.
  if (request.ftype() != fs::FTRegular || request.timeout() == 0) return Status(EINVAL);
  VORN_ASSIGN(FileState state,
              NamelessState(context, request.cid(), request.sattr(), request.fsubtype()));
  // Set before the file enters the store. Confirm clears the mark, and DeleteDangling accepts only
  // files that still bear it.
  state.dangling = true;

  const FilePtr file =
      context.store.Create(request.cid(), VolumeOf(context, request.cid()), std::move(state));
  file->fid.CopyTo(reply->mutable_child());
  file->Describe(reply->mutable_postchildattr());
  return Status::Ok();
}

Status Confirm(Context& context, const fs::CreateConfirmRequest& request,
               fs::CreateConfirmResponse*) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.childfid()));
  // The mark is cleared whether or not it was set, so a repeated confirmation succeeds too.
  file->Lock()->dangling = false;
  return Status::Ok();
}

Status DeleteDangling(Context& context, const fs::DeleteDanglingRequest& request,
                      fs::DeleteDanglingResponse*) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.childfid()));
  // A confirmed file, or one made with a name, is refused. The lock is a temporary that ends with
  // the condition, so Remove runs without it.
  if (!file->Lock()->dangling) return Status(EINVAL);
  context.store.Remove(*file);
  return Status::Ok();
}

Status CreateStripelets(Context& context, const fs::CreateStripeletRequest& request,
                        fs::CreateStripeletResponse* reply) {
  // One state serves as the pattern for all stripelets of the request. It is const, so each file
  // gets a copy and none can empty it for the next.
  VORN_ASSIGN(const FileState state,
              NamelessState(context, request.cid(), request.sattr(), fs::FSTRegStripelet));
  const uint32_t volume_id = VolumeOf(context, request.cid());

  // New stripelets come first in the reply, then the named ones in the order of the request. With
  // numstripelets 2 and one fid named, the reply has three fids, the named one last.
  for (uint32_t i = 0; i < request.numstripelets(); ++i) {
    context.store.Create(request.cid(), volume_id, state)->fid.CopyTo(reply->add_stripeletfids());
  }
  for (const fs::FidMsg& named : request.stripeletfids()) {
    const Fid fid = Fid::From(named);
    if (fid.cid != request.cid()) return Status(EINVAL);
    // A fid that exists already is left as it is but still reported, so a repeated request gets
    // the same answer for its named fids.
    if (context.store.Get(fid) == nullptr) {
      context.store.Add(std::make_shared<File>(fid, volume_id, state), {});
    }
    *reply->add_stripeletfids() = named;
  }
  return Status::Ok();
}

// The reply names those that there were.
Status DeleteStripelets(Context& context, const fs::DeleteStripeletRequest& request,
                        fs::DeleteStripeletResponse* reply) {
  for (const fs::StripeletInfo& stripelet : request.stripelets()) {
    const Result<FilePtr> file = context.Find(stripelet.fid());
    // A stripelet that is gone counts as deleted and is left out of the reply, so a request can be
    // repeated. Other errors end the loop.
    if (file.status() == ESTALE) continue;
    VORN_TRY(file);
    // Keeps files of other subtypes from being removed by this call. Stripelets earlier in the
    // list are gone by then, and the reply names them.
    if ((*file)->Lock()->attr.subtype() != fs::FSTRegStripelet) return Status(EINVAL);

    context.store.Remove(**file);
    *reply->add_stripeletfids() = stripelet.fid();
  }
  return Status::Ok();
}

}  // namespace

void AddDanglingProcedures(Procedures& procedures) {
  procedures.Add(fs::CreateDanglingWithTimeoutProc, Kind::kUpdate, CreateDangling);
  procedures.Add(fs::CreateConfirmProc, Kind::kUpdate, Confirm);
  procedures.Add(fs::DeleteDanglingProc, Kind::kUpdate, DeleteDangling);
  procedures.Add(fs::CreateStripeletProc, Kind::kUpdate, CreateStripelets);
  procedures.Add(fs::DeleteStripeletProc, Kind::kUpdate, DeleteStripelets);
}

}  // namespace vorn::standin::fileserver

/*
 * Offers path walks, link steps, link reading and volume lookups in a form that reports through a
 * callback. Each entry point packs client, credentials, callback and argument into an AsyncCall,
 * ends it with EINVAL if a required argument is unusable, and otherwise starts a task that runs
 * the waiting version. Inputs are copied before the task starts, while outputs are written through
 * the caller's pointers from inside it. Those outputs, and a request that is to be rewritten, must
 * therefore stay alive until the task is done.
 */
#include "base/status_codes.h"
#include "base/strings.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/names/link_steps.h"
#include "file/names/path_text.h"
#include "file/names/readlink.h"
#include "file/names/roots.h"
#include "file/names/walk.h"
#include "proto/fileserver.pb.h"
#include "vorn/async/walk.h"

namespace vorn::fs {
namespace {

using WalkFunction = WalkResult (PathWalker::*)(std::string_view, const WalkOptions&);

// A null message becomes an empty optional, which the walk options take as no explicit start.
std::optional<Fid> CopyOfFid(const FidMsg* fid) {
  if (fid == nullptr) return std::nullopt;
  return Fid::From(*fid);
}

// Outputs are optional, and one that does not apply is left untouched. The fid is also given at a
// bucket, the trail path only at a bucket or on kErrCrossCluster, and attributes only on success.
// from_cache is set to true but never to false, so the caller must initialise it.
Status Deliver(WalkResult result, const async::WalkOutputs& out) {
  const bool at_bucket = result.status == kErrS3Bucket;
  if (out.fid != nullptr && (result.ok() || at_bucket)) result.fid.CopyTo(out.fid);
  if (out.attr != nullptr && result.ok()) *out.attr = std::move(result.attr);
  if (out.from_cache != nullptr && result.from_cache) *out.from_cache = true;
  if (out.trail_path != nullptr && (at_bucket || result.status == kErrCrossCluster)) {
    *out.trail_path = std::move(result.trail_path);
  }
  return result.status;
}

void StartWalk(const AsyncCall& call, const char* pool, CpuQid queue, WalkFunction walk,
               const async::WalkInputs& in, const async::WalkOutputs& out) {
  // path_end points at the last character, not past it, so path_end + 1 == path is a valid empty
  // path and only an earlier end is refused.
  if (in.path == nullptr || (in.path_end != nullptr && in.path_end + 1 < in.path)) {
    return call.Finish(Status(EINVAL));
  }
  // For "/a/b/c" with path_end at index 3 the copy is "/a/b". Without path_end the path must end
  // in a NUL.
  std::string path = in.path_end ? std::string(in.path, in.path_end + 1) : std::string(in.path);
  // Attributes are requested only if there is somewhere to put them. The reply goes to out.reply
  // by way of last_reply, from the walk itself and not from Deliver.
  WalkOptions options = {.follow_last_link = in.follow_last_link,
                         .start = CopyOfFid(in.start),
                         .want_attr = out.attr != nullptr,
                         .is_table = in.is_table,
                         .skip_cache = in.skip_cache,
                         .abort_at_s3_bucket = in.abort_at_s3_bucket,
                         .last_reply = out.reply};
  // The user name counts only when no credentials message is given.
  std::optional<std::string> user = CopyOf(call.creds == nullptr ? in.user_name : nullptr);
  call.Start(pool, queue,
             [=, client = call.client, path = std::move(path), user = std::move(user)]() mutable {
               // Set inside the task so that the options refer to the closure's own string, not to
               // the local one that was moved from.
               options.user_name = user;
               return Deliver((client->Attached<PathWalker>().*walk)(path, options), out);
             });
}

// Runs `step(last result, cursor)` at the link where a reply stopped, and rewrites the request.
template <typename Step>
void StartLinkStep(const AsyncCall& call, const char* pool, PathWalkStatus stop,
                   PathWalkPlusRequest* request, const PathWalkPlusResponse* reply, Step step) {
  // The reply must have stopped at the kind of link this step handles. The fit test runs last
  // because it needs both messages, and it guarantees the last result used below.
  if (request == nullptr || reply == nullptr || reply->pstatus() != stop ||
      !ResultsFitRequest(*request, *reply)) {
    return call.Finish(Status(EINVAL));
  }
  // The cursor takes a span of adjacent strings, which a repeated protobuf field does not provide.
  const std::vector<std::string> names(request->components().begin(), request->components().end());
  WalkCursor cursor(Fid::From(request->parent()), names);
  // For a/b/c stopped at b, the cursor now stands at the fid of a, with b and c to go.
  cursor.AdvanceToLastResult(*reply);
  // The link is copied, so the reply is not needed once the task has been started; the request
  // still is.
  call.Start(pool, kNoQueue, [=, link = *reply->results().rbegin()]() mutable -> Status {
    // If the step fails, the task returns here and the request keeps its old parent and names.
    VORN_TRY(step(link, &cursor));
    cursor.FillRequest(request);
    return Status::Ok();
  });
}

// Runs `look_up(volume, options)` on copies of what describes the link.
template <typename LookUp>
void StartVolumeLookup(const AsyncCall& call, const char* pool, const async::VolumeLink& link,
                       LookUp look_up) {
  if (link.volume == nullptr) return call.Finish(Status(EINVAL));
  VolumeLookupOptions options = {.link_type = link.type,
                                 .init_lookup = link.init_lookup,
                                 .want_cldb_info = link.want_cldb_info};
  // Read now and not in the task, so the caller's directory message is needed only during this
  // call.
  if (link.directory != nullptr) options.link_cid = link.directory->cid();
  std::optional<AttrMsg> attr;
  if (link.attr != nullptr) attr = *link.attr;
  call.Start(pool, kNoQueue, [=, volume = std::string(link.volume)]() mutable -> Status {
    // The address is taken inside the task, since it must be that of the closure's copy and not of
    // the local one.
    if (attr) options.link_attr = &*attr;
    return look_up(volume, options);
  });
}

}  // namespace

void async::LookupFid(VorClient* client, const WalkInputs& in, const WalkOutputs& out,
                      const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  // The queue follows from the start fid, or from a default Fid if none is given.
  const CpuQid queue = QueueOf(CopyOfFid(in.start).value_or(Fid()));
  StartWalk({client, creds, cb, arg}, "LookupFid", queue, &PathWalker::LookupFid, in, out);
}

void async::PathWalk(VorClient* client, const WalkInputs& in, const WalkOutputs& out,
                     const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  StartWalk({client, creds, cb, arg}, "PathWalk", kNoQueue, &PathWalker::PathWalk, in, out);
}

void async::DoPathWalk(VorClient* client, const WalkInputs& in, const WalkOutputs& out,
                       const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  // Differs from PathWalk only in that the cache is skipped, whatever the caller's inputs say. The
  // copy need not outlive this call, because StartWalk takes what it needs from it.
  WalkInputs uncached = in;
  uncached.skip_cache = true;
  StartWalk({client, creds, cb, arg}, "DoPathWalk", kNoQueue, &PathWalker::PathWalk, uncached, out);
}

void async::ProcessSymlinkInResponse(VorClient* client, PathWalkPlusRequest* request,
                                     const PathWalkPlusResponse* reply, std::string* trail_path,
                                     const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const auto follow = [=](const PathWalkComponentResult& link, WalkCursor* cursor) {
    // The step needs a string to write to, so a caller who passes no trail_path gets one that is
    // thrown away.
    std::string unwanted;
    return ProcessSymLinkInResponse(*client, Fid::From(link.node()), std::nullopt, cursor,
                                    trail_path != nullptr ? trail_path : &unwanted);
  };
  StartLinkStep({client, creds, cb, arg}, "ProcessSymlinkInResponse", WalkAbortedAtSymlink, request,
                reply, follow);
}

void async::ProcessVolLinkInResponse(VorClient* client, PathWalkPlusRequest* request,
                                     const PathWalkPlusResponse* reply, bool* from_cache,
                                     const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const auto cross = [=](const PathWalkComponentResult& link, WalkCursor* cursor) {
    // The fs:: is needed: unqualified, the name would find the async function being defined here.
    const Result<VolumeRoot> root = fs::ProcessVolLinkInResponse(*client, link.attr(), cursor);
    // Written as true or false on success and left alone on failure.
    if (root.ok() && from_cache != nullptr) *from_cache = root->from_cache;
    return root.status();
  };
  StartLinkStep({client, creds, cb, arg}, "ProcessVolLinkInResponse", WalkAbortedAtVolLink, request,
                reply, cross);
}

void async::Readlink(VorClient* client, const FidMsg* link, char* buffer, int size,
                     const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  // Checked before the fid is read from the message and before the buffer's address is handed to
  // the task.
  if (link == nullptr || buffer == nullptr || size <= 0) return call.Finish(Status(EINVAL));
  const Fid fid = Fid::From(*link);
  call.Start("Readlink", fid, [=]() -> Status {
    VORN_ASSIGN(const std::string target, fs::Readlink(*client, fid));
    CopyToBuffer(target, buffer, size);
    return Status::Ok();
  });
}

void async::GetCidForVolume(VorClient* client, const VolumeLink& link, uint32_t* cid,
                            bool* from_cache, const CredentialsMsg* creds, AsyncCallback cb,
                            void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (cid == nullptr) return call.Finish(Status(EINVAL));
  const auto look_up = [=](std::string_view volume, const VolumeLookupOptions& options) -> Status {
    // On failure the task returns here, so neither cid nor from_cache is written.
    VORN_ASSIGN(const VolumeRoot root, client->cid_cache().GetCidForVolume(volume, options));
    *cid = root.cid;
    if (from_cache != nullptr) *from_cache = root.from_cache;
    return Status::Ok();
  };
  StartVolumeLookup(call, "GetCidForVolume", link, look_up);
}

void async::GetVolumeRootFidAndAttr(VorClient* client, const VolumeLink& link, FidMsg* root,
                                    VorClntFileAttr* attr, const CredentialsMsg* creds,
                                    AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  // Only root is required here; a null volume name is refused in StartVolumeLookup.
  if (root == nullptr) return call.Finish(Status(EINVAL));
  const auto look_up = [=](std::string_view volume, const VolumeLookupOptions& options) -> Status {
    VORN_ASSIGN(const Fid fid,
                client->Attached<Roots>().GetVolumeRootFidAndAttr(volume, options, attr));
    // Reached only on success, so a failed lookup leaves root as it was.
    fid.CopyTo(root);
    return Status::Ok();
  };
  StartVolumeLookup(call, "GetVolumeRootFidAndAttr", link, look_up);
}

}  // namespace vorn::fs

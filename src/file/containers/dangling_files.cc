/*
 * Builds and sends the requests that create a dangling file, confirm it, and create or delete
 * stripelets. Both ways to create a dangling file run through DanglingRequest and Create, and both
 * stripelet procedures through CallForStripelets, so request options and the reading of replies
 * are settled once for each pair. Inside, errors travel as a Status; the public functions reduce
 * it to an int code, 0 for success. Nothing is kept here between calls, and results go out through
 * the caller's pointers.
 */
#include "vorn/dangling_files.h"

#include "client/vor_client.h"
#include "file/containers/dangling_request.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

Status AddCredentials(VorClient& client, CredentialsMsg* creds) {
  const Status status = client.credentials().AddCredentials(creds);
  if (!status.ok()) VORN_ERROR(Client, "Error in adding creds %d", status.code());
  return status;
}

// Serves both public creators, which differ in whose credentials they send and in compression.
CreateDanglingWithTimeoutRequest DanglingRequest(const NewDanglingFile& file,
                                                 const CredentialsMsg& creds, bool compressed) {
  CreateDanglingWithTimeoutRequest request;
  *request.mutable_creds() = creds;
  FillDanglingRequest(file.cid, file.type, file.subtype, file.chunk_size, &request);
  // Set after FillDanglingRequest, which gets the whole request, so the caller's choice of
  // compression is the one that stands.
  request.mutable_sattr()->set_compression(compressed);
  if (compressed) request.mutable_sattr()->set_compressiontype(FCT_LZ4);
  // The parent is optional; without one the request's parent field stays unset.
  if (file.parent) {
    file.parent->CopyTo(request.mutable_parent());
    VORN_DEBUG(Client, "CreateDanglingWT parentFid %u.%u.%u\n", *file.parent);
  }
  return request;
}

Status Create(VorClient& client, CreateDanglingWithTimeoutRequest request, Fid* child) {
  // The new file has no fid until the reply brings one, so the call is addressed by a Fid that
  // names just the container.
  const Fid container = {.cid = request.cid()};
  CreateDanglingWithTimeoutResponse reply;
  const Status status = client.Call(
      CreateDanglingWithTimeoutProc, container, request, &reply,
      {.label = "CreateDanglingWithTimeoutProc",
       .line = VORN_REQUEST_LINE("CreateDanglingWithTimeoutProc fid %llu.%llu.%llu", container),
       .is_update = true});
  if (!status.ok()) {
    VORN_ERROR(Client,
               "CreateDanglingWithTimeoutProc failed with error %s(%lld) for fid %llu.%llu.%llu",
               status, container);
    // Leaves before `child` is written, so a failed create keeps whatever the caller had there.
    return status;
  }
  *child = Fid::From(reply.child());
  return Status::Ok();
}

// `options` has the texts. A gateway that stripes would rather turn to another container than wait.
template <typename Reply, typename Request>
Status CallForStripelets(VorClient& client, uint16_t procedure, const Fid& fid, Request& request,
                         RequestOptions options, Stripelets* result) {
  // Set on this function's own copy, over whatever the caller passed, so that creating and
  // deleting stripelets run under the same rules.
  options.is_update = true;
  options.no_hard_mount = true;
  options.probe = true;

  Reply reply;
  // Returns at once on failure, with `result` untouched.
  VORN_TRY(client.Call(procedure, fid, request, &reply, options));
  *result = {.value = static_cast<uint32_t>(reply.value3())};
  // The assignment above replaced the whole result, so the list ends up with this reply's fids
  // alone, in the reply's order.
  for (const FidMsg& stripelet : reply.stripeletfids())
    result->fids.push_back(Fid::From(stripelet));
  return Status::Ok();
}

// Serves both public overloads: one gives a count and no fids, the other gives fids and a count of
// 0.
Status CreateStripelets(VorClient& client, uint32_t cid, uint32_t count,
                        const std::vector<Fid>& named, Stripelets* made) {
  CreateStripeletRequest request;
  request.set_cid(cid);
  request.set_numstripelets(count);
  for (const Fid& fid : named) fid.CopyTo(request.add_stripeletfids());
  VORN_TRY(client.credentials().AddCredentials(request.mutable_creds()));
  // Reads the credentials out of the request, so it has to follow the line that puts them there.
  DescribeDanglingOwner(request.creds(), request.mutable_sattr());
  request.mutable_sattr()->set_compression(false);
  // Cleared ahead of the call because a failed call does not touch `made`, and the caller should
  // not take old fids for new ones. It comes after the loop that copies `named`, so a caller may
  // pass the same vector for both.
  made->fids.clear();

  const auto line = [](TraceLevel level, bool profile) {
    VORN_TRACE_WITH(WriteTrace, profile ? Module::ProfileRpc : Module::Client, level,
                    "CreateStripeletProc cid:");
  };
  const Fid container = {.cid = cid};
  const Status status = CallForStripelets<CreateStripeletResponse>(
      client, CreateStripeletProc, container, request,
      {.label = "CreateStripeletProc,", .line = line}, made);
  if (!status.ok()) {
    VORN_ERROR(Client, "CreateStripeletProc failed with error %s(%lld) for fid %llu.%llu.%llu",
               status, container);
  }
  return status;
}

}  // namespace

// Creates the file LZ4-compressed and under the credentials given, which need at least one gid.
// Another type than a regular file, or an unknown subtype, is EINVAL before anything is sent.
int CreateDanglingWithTimeout(VorClient* client, const NewDanglingFile& file,
                              const CredentialsMsg& creds, Fid* child) {
  if (file.type != FTRegular || !FileSubType_IsValid(file.subtype) || creds.gids().empty()) {
    return EINVAL;
  }
  const Status status = Create(*client, DanglingRequest(file, creds, /*compressed=*/true), child);
  if (status.ok()) VORN_DEBUG(Client, "CreateDanglingWT retFid %u.%u.%u\n", *child);
  return status.code();
}

// Creates an uncompressed file of subtype FSTKvXattr with the client's own credentials. If those
// cannot be added, their error is returned and no request goes out.
int CreateDanglingWithTimeout(VorClient* client, uint32_t cid, uint32_t chunk_size, Fid* child) {
  CredentialsMsg creds;
  if (const Status status = AddCredentials(*client, &creds); !status.ok()) return status.code();

  const NewDanglingFile file = {
      .cid = cid, .type = FTRegular, .subtype = FSTKvXattr, .chunk_size = chunk_size};
  return Create(*client, DanglingRequest(file, creds, /*compressed=*/false), child).code();
}

// Addressed to the dangling file's own fid, unlike its creation, which could name just a
// container.
int CreateConfirm(VorClient* client, const Fid& dangling) {
  CreateConfirmRequest request;
  dangling.CopyTo(request.mutable_childfid());
  request.set_ftype(FTRegular);
  Status status = AddCredentials(*client, request.mutable_creds());
  if (!status.ok()) return status.code();

  CreateConfirmResponse reply;
  status =
      client->Call(CreateConfirmProc, dangling, request, &reply,
                   {.label = "CreateConfirmProc",
                    .line = VORN_REQUEST_LINE("CreateConfirmProc fid %llu.%llu.%llu", dangling),
                    .is_update = true});
  if (!status.ok()) {
    VORN_ERROR(Client, "CreateConfirmProc, failed with error %s(%lld) for fid %llu.%llu.%llu",
               status, dangling);
  }
  return status.code();
}

int CreateStripelets(VorClient* client, uint32_t cid, uint32_t count, Stripelets* made) {
  return CreateStripelets(*client, cid, count, {}, made).code();
}

int CreateStripelets(VorClient* client, uint32_t cid, const std::vector<Fid>& fids,
                     Stripelets* made) {
  return CreateStripelets(*client, cid, /*count=*/0, fids, made).code();
}

// Deletes stripelets of a single container with one request, addressed by the first fid. An empty
// list is EINVAL, which also keeps front() valid.
int DeleteStripelets(VorClient* client, const std::vector<Fid>& fids, Stripelets* deleted) {
  if (fids.empty()) return EINVAL;

  const Fid first = fids.front();
  DeleteStripeletRequest request;
  for (const Fid& fid : fids) {
    // One request reaches one container, so fids of containers 2049 and 2050 together are EINVAL.
    // The check runs while the request is being built, so a mismatch even at the last fid means
    // that nothing is deleted.
    if (fid.cid != first.cid) return EINVAL;
    fid.CopyTo(request.add_stripelets()->mutable_fid());
  }

  const auto line = [&](TraceLevel level, bool profile) {
    VORN_TRACE_WITH(WriteTrace, profile ? Module::ProfileRpc : Module::Client, level,
                    "DeleteStripeletProc fid %llu.%llu.%llu", first);
  };
  const Status status = CallForStripelets<DeleteStripeletResponse>(
      *client, DeleteStripeletProc, first, request, {.label = "DeleteStripeletProc,", .line = line},
      deleted);
  if (!status.ok()) {
    VORN_ERROR(Client, "DeleteStripeletProc failed with error %s(%lld) for fid %llu.%llu.%llu",
               status, first);
  }
  return status.code();
}

}  // namespace vorn::fs

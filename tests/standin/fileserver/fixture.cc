/*
 * Turns typed calls on file operations into requests and carries them to a file server. Helpers
 * that take a path first resolve it through `files_`, which needs an existing parent, and then
 * pick the master of the container that holds the resolved fid. All of them end in `Exchange`,
 * which shares `callers_` and `reply_payload_` between servers.
 */
#include "standin/fileserver/fixture.h"

#include "proto/fileserver.pb.h"

namespace vorn::standin {

Status FileServerTest::Exchange(Node& server, uint16_t program, uint16_t procedure,
                                const google::protobuf::MessageLite& request,
                                google::protobuf::MessageLite* reply, Payload payload) {
  CallerOptions options;
  // Only the first call to a server uses these options, because `try_emplace` keeps a caller that
  // is already there. Its ticket stays that of the first user, while the credentials inside each
  // request follow `user_`.
  if (cluster_.authority()) options.ticket = cluster_.authority()->Issue({.user = user_});
  Caller& caller = callers_.try_emplace(server.id(), server.endpoint(), options).first->second;
  return caller.Call(program, procedure, request, reply, std::move(payload), &reply_payload_);
}

fs::CreateResponse FileServerTest::Create(const std::string& path) {
  return Create(path, fs::SetattrMsg());
}

fs::CreateResponse FileServerTest::Create(const std::string& path, const fs::SetattrMsg& sattr) {
  fs::CreateRequest request;
  *request.mutable_sattr() = sattr;
  return SendAbout<fs::CreateResponse>(path, fs::CreateProc, request);
}

int FileServerTest::Unlink(const std::string& path) {
  return SendAbout<fs::UnlinkResponse>(path, fs::UnlinkProc, fs::UnlinkRequest()).status();
}

fs::GetattrResponse FileServerTest::Getattr(const fs::Fid& fid) {
  fs::GetattrRequest request;
  fid.CopyTo(request.mutable_node());
  return Send<fs::GetattrResponse>(fid, fs::GetattrProc, request);
}

fs::SetattrResponse FileServerTest::Setattr(const std::string& path, const fs::SetattrMsg& change) {
  return Setattr(path, change, fs::SetattrSUProc);
}

fs::SetattrResponse FileServerTest::Setattr(const std::string& path, const fs::SetattrMsg& change,
                                            uint16_t procedure) {
  fs::SetattrRequest request;
  // The target is the node itself, not its parent as in `Create`, so a directory with its own
  // container is changed at that container's master.
  FidOf(path).CopyTo(request.mutable_node());
  *request.mutable_sattr() = change;
  return Send<fs::SetattrResponse>(FidOf(path), procedure, request);
}

fs::PathWalkPlusResponse FileServerTest::Walk(const fs::Fid& start,
                                              const std::vector<std::string>& names,
                                              bool stop_at_bucket) {
  fs::PathWalkPlusRequest request;
  start.CopyTo(request.mutable_parent());
  // Names go out one by one and unchanged, so "..", "." and overlong names reach the server.
  request.mutable_components()->Add(names.begin(), names.end());
  request.set_abortats3bucket(stop_at_bucket);
  return Send<fs::PathWalkPlusResponse>(start, fs::PathWalkPlusProc, request);
}

fs::GetFidMapResponse FileServerTest::ChunkMap(const fs::Fid& file, uint64_t first,
                                               uint32_t count) {
  fs::GetFidMapRequest request;
  file.CopyTo(request.mutable_primaryfid());
  // Counts chunks, not bytes: the defaults 0 and 64 ask for chunks 0 to 63.
  request.set_chunkidx(first);
  request.set_nchunks(count);
  return Send<fs::GetFidMapResponse>(file, fs::GetFidMapProc, request);
}

}  // namespace vorn::standin

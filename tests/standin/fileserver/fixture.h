#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "proto/fileserver.pb.h"
#include "standin/cluster.h"
#include "standin/net/caller.h"

namespace vorn::standin {

inline const Credentials kRoot{0, {0}};
inline const Credentials kAnn{1001, {100, 200}};
inline const Credentials kBob{1002, {100}};
inline const Credentials kEve{1003, {300}};

// Sends plain requests to a cluster's file servers, as `user_`.
class FileServerTest : public ::testing::Test {
 protected:
  explicit FileServerTest(ClusterOptions options = {}) : cluster_(std::move(options)) {}

  template <typename Reply, typename Request>
  Reply SendTo(Node& server, uint16_t procedure, Request request, Payload payload = {}) {
    CallerOptions options;
    if (cluster_.authority()) options.ticket = cluster_.authority()->Issue({.user = user_});
    Caller& caller = callers_.try_emplace(server.id(), server.endpoint(), options).first->second;
    user_.CopyTo(request.mutable_creds());
    Reply reply;
    const Status sent = caller.Call(fs::FileServerProgramId, procedure, request, &reply,
                                    std::move(payload), &reply_payload_);
    EXPECT_EQ(sent.code(), 0);
    return reply;
  }

  // To the master of the container of `fid`.
  template <typename Reply, typename Request>
  Reply Send(const fs::Fid& fid, uint16_t procedure, const Request& request, Payload payload = {}) {
    return SendTo<Reply>(cluster_.MasterOf(fid.cid), procedure, request, std::move(payload));
  }

  // For a request with `parent` and `name`, which are taken from the path.
  template <typename Reply, typename Request>
  Reply SendAbout(const std::string& path, uint16_t procedure, Request request) {
    const fs::Fid parent = ParentOf(path);
    parent.CopyTo(request.mutable_parent());
    request.set_name(NameOf(path));
    return Send<Reply>(parent, procedure, request);
  }

  fs::Fid FidOf(const std::string& path) { return files_.Find(path).value(); }
  fs::Fid ParentOf(const std::string& path) { return FidOf(path.substr(0, path.rfind('/'))); }
  static std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  fs::CreateResponse Create(const std::string& path, const fs::SetattrMsg& sattr = {}) {
    fs::CreateRequest request;
    *request.mutable_sattr() = sattr;
    return SendAbout<fs::CreateResponse>(path, fs::CreateProc, request);
  }

  int Unlink(const std::string& path) {
    return SendAbout<fs::UnlinkResponse>(path, fs::UnlinkProc, fs::UnlinkRequest()).status();
  }

  fs::GetattrResponse Getattr(const fs::Fid& fid) {
    fs::GetattrRequest request;
    fid.CopyTo(request.mutable_node());
    return Send<fs::GetattrResponse>(fid, fs::GetattrProc, request);
  }

  fs::SetattrResponse Setattr(const std::string& path, const fs::SetattrMsg& change,
                              uint16_t procedure = fs::SetattrSUProc) {
    fs::SetattrRequest request;
    FidOf(path).CopyTo(request.mutable_node());
    *request.mutable_sattr() = change;
    return Send<fs::SetattrResponse>(FidOf(path), procedure, request);
  }

  fs::PathWalkPlusResponse Walk(const fs::Fid& start, const std::vector<std::string>& names,
                                bool stop_at_bucket = false) {
    fs::PathWalkPlusRequest request;
    start.CopyTo(request.mutable_parent());
    request.mutable_components()->Add(names.begin(), names.end());
    request.set_abortats3bucket(stop_at_bucket);
    return Send<fs::PathWalkPlusResponse>(start, fs::PathWalkPlusProc, request);
  }

  fs::GetFidMapResponse ChunkMap(const fs::Fid& file, uint64_t first = 0, uint32_t count = 64) {
    fs::GetFidMapRequest request;
    file.CopyTo(request.mutable_primaryfid());
    request.set_chunkidx(first);
    request.set_nchunks(count);
    return Send<fs::GetFidMapResponse>(file, fs::GetFidMapProc, request);
  }

  Cluster cluster_;
  FileView& files_ = cluster_.files();
  Credentials user_ = kRoot;
  std::string reply_payload_;

 private:
  std::map<NodeId, Caller> callers_;
};

}  // namespace vorn::standin

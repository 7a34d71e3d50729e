#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "standin/cluster.h"
#include "standin/net/caller.h"

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace vorn::fs {
class CreateResponse;
class GetattrResponse;
class GetFidMapResponse;
class PathWalkPlusResponse;
class SetattrMsg;
class SetattrResponse;
}  // namespace vorn::fs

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
    return CallProgram<Reply>(server, fs::FileServerProgramId, procedure, std::move(request),
                              std::move(payload));
  }

  // The same for another program that file servers serve.
  template <typename Reply, typename Request>
  Reply CallProgram(Node& server, uint16_t program, uint16_t procedure, Request request,
                    Payload payload = {}) {
    user_.CopyTo(request.mutable_creds());
    Reply reply;
    EXPECT_EQ(Exchange(server, program, procedure, request, &reply, std::move(payload)).code(), 0);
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

  fs::CreateResponse Create(const std::string& path);
  fs::CreateResponse Create(const std::string& path, const fs::SetattrMsg& sattr);
  int Unlink(const std::string& path);
  fs::GetattrResponse Getattr(const fs::Fid& fid);

  // As the superuser's procedure unless `procedure` says otherwise.
  fs::SetattrResponse Setattr(const std::string& path, const fs::SetattrMsg& change);
  fs::SetattrResponse Setattr(const std::string& path, const fs::SetattrMsg& change,
                              uint16_t procedure);

  fs::PathWalkPlusResponse Walk(const fs::Fid& start, const std::vector<std::string>& names,
                                bool stop_at_bucket = false);
  fs::GetFidMapResponse ChunkMap(const fs::Fid& file, uint64_t first = 0, uint32_t count = 64);

  Cluster cluster_;
  FileView& files_ = cluster_.files();
  Credentials user_ = kRoot;
  std::string reply_payload_;

 private:
  // Sends as `user_`, over one connection for each server, and keeps the reply's payload.
  Status Exchange(Node& server, uint16_t program, uint16_t procedure,
                  const google::protobuf::MessageLite& request,
                  google::protobuf::MessageLite* reply, Payload payload);

  std::map<NodeId, Caller> callers_;
};

}  // namespace vorn::standin

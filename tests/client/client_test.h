#pragma once

#include "cldb/cid_cache.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"
#include "support/cluster_test.h"

namespace vorn::test {

// Adds the simplest query and the simplest update, both about the root directory.
class ClientTest : public ClusterTest {
 protected:
  using ClusterTest::ClusterTest;

  fs::Fid Root() { return {cluster_.root_volume().root_cid, 16, 2}; }

  fs::Status Getattr(const fs::RequestOptions& options = {}) { return Getattr(client(), options); }

  fs::Status Getattr(fs::VorClient& through, const fs::RequestOptions& options = {}) {
    fs::GetattrRequest request;
    Root().CopyTo(request.mutable_node());
    fs::GetattrResponse reply;
    return through.Call(fs::GetattrProc, Root(), request, &reply, options);
  }

  fs::Status Mkdir(const std::string& name) {
    fs::MkdirRequest request;
    Root().CopyTo(request.mutable_parent());
    request.set_name(name);
    fs::MkdirResponse reply;
    return client().Call(fs::MkdirSUProc, Root(), request, &reply,
                         {.is_update = true, .older_procedure = fs::MkdirProc});
  }

  const standin::Match getattr_ = standin::FileCall(fs::GetattrProc);
  const standin::Match lookup_ = standin::CldbCall(fs::cldb::ContainerLookupProc);
};

}  // namespace vorn::test

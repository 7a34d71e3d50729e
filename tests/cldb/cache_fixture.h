#pragma once

#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cldb/cid_cache.h"
#include "config/clusters_file.h"
#include "rpc/rpc_thr.h"
#include "security/security.h"
#include "standin/cluster.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace vorn::fs {

// The least that a client is to its cache.
class TestOwner : public CidCacheOwner {
 public:
  static constexpr uint32_t kUid = 1234;

  Status AddCredentials(CredentialsMsg* creds) override;

  const StopFlag& stop_flag() const override { return stop; }

  bool ClusterContainsIP(const IpAddr& address, int port) const override {
    return cluster.ContainsIP(address, port);
  }

  IpAddr ClientIp() const override { return IpAddr::FromNumeric("127.0.0.99"); }

  ClusterConfEntry cluster;
  StopFlag stop;
  // A test sets this to make AddCredentials fail; the uid is filled in even then.
  Status credentials_error;
};

// A cache on a stand-in cluster. Time stands still, and pauses are recorded instead of taken.
class CacheFixture : public testing::Test {
 protected:
  explicit CacheFixture(standin::ClusterOptions options = {.cldbs = 3})
      : cluster_(std::move(options)) {
    cluster_.home().Export();
    clock_.SkipSleeps();
    EXPECT_OK(RpcThr::Initialize({.process_name = "cldb_test"}, 2));
    // The entry is looked up by name after the cluster's home has been exported, and gives the
    // owner the addresses that Init connects to.
    ClusterConfParser clusters(&Security::GetSecurityInstance().cluster_options());
    owner_.cluster = clusters.FindEntry(cluster_.name()).value();
  }

  std::unique_ptr<CidCache> NewCache(CidCacheOptions options = {}) {
    // These two settings replace whatever the test passed. All caches of a test share one record
    // directory.
    options.cluster_name = cluster_.name();
    options.record_directory = records_.path();
    return std::make_unique<CidCache>(owner_, options);
  }

  // Replaces `cache_` by a new one.
  Result<uint32_t> TryToConnect(const CidCacheOptions& options = {}) {
    cache_ = NewCache(options);
    return cache_->Init(standin::kRootVolumeName, GetClusterHostPorts(&owner_.cluster));
  }

  void Connect(const CidCacheOptions& options = {}) {
    // A successful Init returns the container id of the root volume. The requests made while
    // connecting are then forgotten, so Sent counts from zero.
    EXPECT_THAT(TryToConnect(options), test::IsOkAndHolds(cluster_.root_volume().root_cid));
    Forget();
  }

  // Empties the records of requests and pauses.
  void Forget() {
    cluster_.log().Clear();
    clock_.ClearSleeps();
  }

  uint32_t NewContainer() {
    return cluster_.catalog().CreateContainer(cluster_.root_volume().id).id;
  }

  // Applies the fault to the next `times` calls of the procedure.
  void Script(uint16_t procedure, standin::Fault fault, size_t times = 1) {
    cluster_.faults().Add(standin::CldbCall(procedure), std::move(fault), times);
  }

  size_t Sent(uint16_t procedure) { return cluster_.log().Count(standin::CldbCall(procedure)); }

  template <typename Message>
  Message LastSent(uint16_t procedure) {
    return cluster_.log().Last(standin::CldbCall(procedure)).template As<Message>();
  }

  // For each request that has arrived, the position of its CLDB node.
  std::vector<size_t> Receivers(uint16_t procedure) {
    std::vector<size_t> nodes;
    for (const standin::Request& request : cluster_.log().Requests(standin::CldbCall(procedure))) {
      // Relies on the request having gone to one of the cluster's CLDB nodes; the position in the
      // result is the node's index, not its id.
      size_t index = 0;
      while (cluster_.cldb_node(index).id() != request.node) ++index;
      nodes.push_back(index);
    }
    return nodes;
  }

  void StopAllCldbs() {
    for (size_t i = 0; i < cluster_.cldb_count(); ++i) cluster_.cldb_node(i).Stop();
  }

  // Fails the test when there is none.
  ServerBinding Bind(uint32_t cid, const BindingOptions& options = {}) {
    const Result<ServerBinding> bound = cache_->GetBinding(cid, options);
    EXPECT_OK(bound);
    // After a failure the test goes on with an empty binding, for which NodeOf gives 0.
    return bound.value_or({});
  }

  static standin::NodeId NodeOf(const ServerBinding& bound) {
    return bound.binding != nullptr ? bound.binding->peer_id() : 0;
  }

  test::TestClock clock_;
  test::TempDir records_;
  standin::Cluster cluster_;
  TestOwner owner_;
  // Declared last and so destroyed first, while the owner and the cluster that it uses still
  // exist. A cache from NewCache must not outlive the fixture either.
  std::unique_ptr<CidCache> cache_;
};

}  // namespace vorn::fs

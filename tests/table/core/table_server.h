#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fid.h"
#include "standin/cluster.h"
#include "standin/net/service.h"

namespace vorn::fs {
class TabletLookupRequest;
class TabletLookupResponse;
}  // namespace vorn::fs

namespace vorn::test {

// A server of the table service, program 35, that holds one container of the cluster's root
// volume. Containers made after it may have copies on it too, which it does not serve. A test adds
// the procedures it needs; faults and the log are the cluster's.
class TableServer {
 public:
  explicit TableServer(standin::Cluster& cluster);

  standin::Service& service() { return service_; }
  standin::Service& file_service() { return files_; }  // Program 28, for the procedures it needs.
  standin::Node& node() { return node_; }
  uint32_t cid() const { return cid_; }

  // A table, and a directory, of that container.
  fs::Fid table() const { return {cid_, 100, 1}; }
  fs::Fid directory() const { return {cid_, 16, 2}; }

  // A container of the volume that no server holds.
  uint32_t MakeContainerWithoutServer();

 private:
  standin::Cluster& cluster_;
  standin::Service service_{35};
  standin::Service files_{28};
  standin::Node node_;
  uint32_t cid_ = 0;
};

// Answers a lookup with the tablets between `splits`, as many as it asks for from the one that
// holds its key, each a file of container `cid` numbered from 1000.
void AddTabletsBetween(const std::vector<std::string>& splits, uint32_t cid,
                       const fs::TabletLookupRequest& request, fs::TabletLookupResponse* reply);

}  // namespace vorn::test

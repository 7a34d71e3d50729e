#include "table/core/table_server.h"

#include <algorithm>

#include "proto/dbserver.pb.h"

namespace vorn::test {

TableServer::TableServer(standin::Cluster& cluster)
    : cluster_(cluster),
      node_({&service_, &files_}, cluster.AsMember({.addresses = {"127.0.3.1"}})) {
  cluster.catalog().servers.Put({.id = node_.id(),
                                 .hostname = "tables",
                                 .topology = "/data/rack1/tables",
                                 .addresses = node_.addresses(),
                                 .port = node_.port()});
  cid_ = cluster.catalog().CreateContainer(cluster.root_volume().id).id;
  cluster.catalog().containers.Update(cid_, [&](standin::ContainerRecord& record) {
    record.master = node_.id();
    record.servers = {node_.id()};
  });
}

uint32_t TableServer::MakeContainerWithoutServer() {
  const uint32_t cid = cluster_.catalog().CreateContainer(cluster_.root_volume().id).id;
  cluster_.catalog().containers.Update(cid, [](standin::ContainerRecord& record) {
    record.master = 0;
    record.servers.clear();
  });
  return cid;
}

void AddTabletsBetween(const std::vector<std::string>& splits, uint32_t cid,
                       const fs::TabletLookupRequest& request, fs::TabletLookupResponse* reply) {
  // The number of splits at or below the key is the index of the tablet that holds it. With splits
  // "g" and "n", the key "g" gives 1: the tablet from "g" to "n", file 1001.
  const size_t first = static_cast<size_t>(
      std::upper_bound(splits.begin(), splits.end(), request.key()) - splits.begin());
  const size_t wanted = request.has_numtablets() ? request.numtablets() : 1;
  // There is one tablet more than there are splits, hence the <=. A request for more than remain
  // gets fewer.
  for (size_t i = first; i <= splits.size() && i < first + wanted; ++i) {
    fs::TabletDesc* desc = reply->add_tablets();
    fs::Fid{cid, uint32_t(1000 + i), 1}.CopyTo(desc->mutable_fid());
    // An empty key stands for an open side, at the first start and the last end.
    desc->set_startkey(i == 0 ? "" : splits[i - 1]);
    desc->set_endkey(i == splits.size() ? "" : splits[i]);
  }
}

}  // namespace vorn::test

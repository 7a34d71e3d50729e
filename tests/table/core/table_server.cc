#include "table/core/table_server.h"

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

}  // namespace vorn::test

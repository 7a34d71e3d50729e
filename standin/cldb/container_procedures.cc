/*
 * Answers where containers lie and takes reports of servers that failed. The procedures pick
 * containers by id, by volume or by a member container, and Catalog::Describe fills in the reply.
 * A failure report can change the catalog, so later lookups see the new masters.
 */
#include "proto/cldb.pb.h"
#include "standin/cldb/cldb.h"
#include "standin/cldb/procedures.h"

namespace vorn::standin {
namespace {

using namespace fs::cldb;

Status LookUpContainers(Cldb& cldb, Call&, const ContainerLookupRequest& request,
                        ContainerLookupResponse* reply) {
  for (const int32_t cid : request.cids()) {
    // The entry is added before Describe can fail, so one unknown id clears the whole list: a
    // reply has every container asked for or none.
    if (!cldb.catalog().Describe(cid, reply->add_containers(), request.needtrelgw())) {
      reply->clear_containers();
      return Status(ENOENT);
    }
  }
  return Status::Ok();
}

Status ReportFailure(Cldb& cldb, Call&, const ContainerOnFileServerFailRequest& request,
                     ContainerOnFileServerFailResponse* reply) {
  Catalog& catalog = cldb.catalog();
  if (!catalog.containers.Find(request.cid())) return Status(ENOENT);

  const auto server = catalog.servers.Find(request.serverid());
  // A server that the catalog lacks counts as dead. For a live one nothing moves, and the client
  // gets EAGAIN along with the current record.
  const bool alive = server && server->running;
  if (!alive) catalog.FailServer(request.serverid());
  catalog.Describe(request.cid(), reply->mutable_container());
  return Status(alive ? EAGAIN : 0);
}

Status ListContainers(Cldb& cldb, Call&, const VolumeContainersMapRequest& request,
                      VolumeContainersMapResponse* reply) {
  const Catalog& catalog = cldb.catalog();
  const auto volume = request.has_volumeid() ? catalog.volumes.Find(request.volumeid())
                                             : catalog.VolumeOfContainer(request.cid());
  if (!volume) return Status(ENOENT);

  reply->set_hasmorecontainers(false);
  for (const ContainerRecord& container : catalog.ContainersOf(volume->id)) {
    if (container.id < static_cast<uint32_t>(request.startcontainerid())) continue;
    // Tested before adding, so the flag means that at least one more container qualifies. With ids
    // 2049, 2050 and 2051 and a limit of 2, the first two go out, and a call starting at 2051 gets
    // the rest.
    if (reply->containers_size() >= request.maxcontainers()) {
      reply->set_hasmorecontainers(true);
      break;
    }
    catalog.Describe(container.id, reply->add_containers());
  }
  return Status::Ok();
}

}  // namespace

void AddContainerProcedures(Cldb& cldb) {
  cldb.Add(ContainerLookupProc, LookUpContainers);
  cldb.Add(ContainerOnFileServerFailProc, ReportFailure);
  cldb.Add(VolumeContainersMapProc, ListContainers);
}

}  // namespace vorn::standin

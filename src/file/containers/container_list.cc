// What the CLDB knows of a volume's containers and of snapshot containers.

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/snapshot_map.h"
#include "cldb/tier_gateways.h"
#include "client/vor_client.h"
#include "proto/cldb.pb.h"
#include "vorn/containers.h"

namespace vorn::fs {

// Fetches one page, starting at *start_cid, and appends it to `page` without clearing what is
// there. With want_info the rows go to `infos`, otherwise just their ids go to `cids`. A failed
// send or a nonzero reply status is returned before `page` or *start_cid changes.
int GetContainerList(VorClient* client, int32_t volume_id, bool want_info, int32_t max_containers,
                     int32_t* start_cid, ContainerListPage* page) {
  VORN_DEBUG(Client, "GetContainerList, volId: %d", volume_id);
  cldb::VolumeContainersMapRequest request;
  request.set_volumeid(volume_id);
  request.set_startcontainerid(*start_cid);
  request.set_maxcontainers(max_containers);
  if (want_info) request.set_contmapval9(true);
  cldb::VolumeContainersMapResponse reply;
  const Status sent = TRELGwSendReqToCLDB(client->cid_cache().cldb(), cldb::VolumeContainersMapProc,
                                          request, &reply, want_info);
  if (!sent.ok()) return sent.code();
  if (reply.status() != 0) return reply.status();

  // Cuts a reply that is longer than asked for, and takes a negative max_containers as 0: of 8
  // containers sent for a maximum of 5, the first 5 are kept.
  const int listed = std::min(reply.containers_size(), std::max(max_containers, 0));
  for (int i = 0; i < listed; ++i) {
    const cldb::ContainerInfo& container = reply.containers(i);
    if (want_info) {
      page->infos.push_back(container);
    } else {
      page->cids.push_back(static_cast<uint32_t>(container.cid()));
    }
  }
  // The next page starts one past the last container kept: after 2049, 2050 and 2060 it starts at
  // 2061. An empty page leaves the start where it was.
  if (listed > 0) *start_cid = reply.containers(listed - 1).cid() + 1;
  page->has_more = reply.hasmorecontainers();
  VORN_DEBUG(Client,
             "GetContainerList, volId: %d, numCntrs: %d, startContainerId: %d, "
             "hasMoreContainers: %d",
             volume_id, listed, *start_cid, page->has_more);
  return 0;
}

// A cid that is not a snapshot container's comes back as it is, without a request to the CLDB.
uint32_t GetRWContainerId(VorClient* client, uint32_t cid, int* error) {
  VORN_DEBUG(Client, "Enter GetRWContainerId, cid: %d", cid);
  uint32_t rw_cid = cid;
  Status status;
  if (IsSnapshotContainer(cid)) {
    // From here on 0 means no answer, so a failed lookup does not hand the snapshot's own cid back
    // as the writable one.
    rw_cid = 0;
    cldb::ContainerLookupRequest request;
    request.add_cids(static_cast<int32_t>(cid));
    request.set_flageleven(true);
    cldb::ContainerLookupResponse reply;
    status = client->credentials().AddCredentials(request.mutable_creds());
    if (status.ok()) {
      status = TRELGwSendReqToCLDB(client->cid_cache().cldb(), cldb::ContainerLookupProc, request,
                                   &reply, false);
    }
    // A request that went through can still be refused in its reply; folding that status in lets
    // one check below cover credentials, sending and refusal.
    if (status.ok() && reply.status() != 0) status = Status(reply.status());
    if (!status.ok()) {
      VORN_ERROR(Client, "ContainerLookupProc failed with err %d, cid: %u", status.code(), cid);
    } else if (reply.containers_size() > 0 && reply.containers(0).has_rwcid()) {
      rw_cid = static_cast<uint32_t>(reply.containers(0).rwcid());
    } else {
      // A reply with no container, or whose first one lacks an rwcid, becomes ENOENT and shows in
      // the debug trace alone.
      status = Status(ENOENT);
    }
  }
  VORN_DEBUG(Client, "Exit GetRWContainerId, cid: %u, rwCid: %u, err: %d", cid, rw_cid,
             status.code());
  *error = status.code();
  return rw_cid;
}

}  // namespace vorn::fs

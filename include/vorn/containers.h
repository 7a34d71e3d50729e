#pragma once

// What the platform's own tools ask about one container. These calls block, act as the calling
// thread's user, and return 0 or an error code. Unless one says otherwise, a failure leaves its
// outputs as they were.

#include <cstdint>
#include <vector>

#include "vorn/export.h"
#include "vorn/fid.h"

namespace vorn::fs {

namespace cldb {
class ContainerInfo;
}

class ContainerVcdListRequest;
class ContainerVcdListResponse;
class ContainerVcdStatsResponse;
class InodeIteratorCookie;
class InodeListMsg;
class MiniInodeMsg;
class RpcBinding;
class SnapshotList;
class TieredAuditRequest;
class TieredAuditResponse;
class TieredDataPurgeRequest;
class VorClient;

// ---- Listings ----

// Brief records of at most `count` inodes, from the number in the low half of `start` on.
VORN_EXPORT int GetInodesLight(VorClient* client, uint32_t cid, uint64_t start, uint32_t count,
                               std::vector<MiniInodeMsg>* inodes, bool* more);

// One page of a container's inodes, as of a snapshot. `cookie` is empty at first and is then left
// for the next page.
VORN_EXPORT int GetInodes(VorClient* client, uint32_t cid, uint32_t snap_cid,
                          InodeIteratorCookie* cookie, bool* eof, InodeListMsg* inodes);

// Appends the container's snapshots, and last the container itself as snapshot 1. After a failure
// the pages before it stay appended. EIO if the server's pages do not advance.
VORN_EXPORT int GetSnapshotList(VorClient* client, uint32_t cid, SnapshotList* snapshots);

// One page of a volume's containers, by ascending id from `*start_cid` on, which then names the
// next page. With `want_info` their whole records, from the master CLDB; else only their ids.
struct ContainerListPage {
  std::vector<uint32_t> cids;
  std::vector<cldb::ContainerInfo> infos;
  bool has_more = false;
};
VORN_EXPORT int GetContainerList(VorClient* client, int32_t volume_id, bool want_info,
                                 int32_t max_containers, int32_t* start_cid,
                                 ContainerListPage* page);

// The read-write container of a snapshot container, or the container itself if it is none. 0 on
// failure, with the error in `*error`: ENOENT for a snapshot that the CLDB does not tie to one.
VORN_EXPORT uint32_t GetRWContainerId(VorClient* client, uint32_t cid, int* error);

// ---- Tiered data ----

// The server's reply is left in `reply`, whatever it says. Requests go as the caller built them.
VORN_EXPORT int GetContainerVcdStats(VorClient* client, uint32_t cid,
                                     ContainerVcdStatsResponse* reply);
VORN_EXPORT int GetVcdListFromContainer(VorClient* client, ContainerVcdListRequest* request,
                                        ContainerVcdListResponse* reply);

// Starts an offload of the container.
VORN_EXPORT int GetOffloadReadCookie(VorClient* client, uint32_t cid, uint64_t* cookie);

// `stale_cids` gets the containers that the server calls stale, also after a failure; if there are
// any, a success becomes ESTALE. EINVAL for a request without an entry.
VORN_EXPORT int SendTieredDataPurgeReq(VorClient* client, uint32_t cid,
                                       TieredDataPurgeRequest* request,
                                       std::vector<uint32_t>* stale_cids);

// Fills in the request's credentials and sends it to the container of its chunk, or else its file.
VORN_EXPORT int SendTieredAuditReq(VorClient* client, TieredAuditRequest* request,
                                   TieredAuditResponse* reply);

// ---- Erasure-coded stripes, at a tiering gateway ----

// A failure leaves `stripes` empty.
VORN_EXPORT int ECAllocStripe(VorClient* client, RpcBinding* gateway, uint32_t group_id,
                              uint32_t count, std::vector<Fid>* stripes);
VORN_EXPORT int ECDeleteStripe(VorClient* client, RpcBinding* gateway, uint32_t group_id,
                               const std::vector<Fid>& stripes);

}  // namespace vorn::fs

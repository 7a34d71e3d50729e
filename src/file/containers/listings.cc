// A container's inodes and snapshots.

#include "client/vor_client.h"
#include "file/containers/paging.h"
#include "proto/fileserver.pb.h"
#include "vorn/containers.h"

namespace vorn::fs {
namespace {

// Leaves the last page in `page`.
Status AppendSnapshotPages(VorClient& client, uint32_t cid, GetSnapshotListResponse* page,
                           SnapshotList* snapshots) {
  GetSnapshotListRequest request;
  request.set_cid(cid);
  // The first request carries no cookie. Each later one carries the cookie of the page before,
  // which is why `page` must keep its contents between rounds.
  for (;; *request.mutable_cookie() = page->cookie()) {
    VORN_TRY(client.Call(GetSnapshotListProc, {.cid = cid}, request, page,
                         {.label = "GetSnapshotListProc",
                          .line = VORN_REQUEST_LINE(" GetSnapshotListProc for cid %d", cid)}));
    // This appends, so entries that the caller's list already holds stay in front of the new ones.
    snapshots->mutable_snapcids()->MergeFrom(page->snapshotlist().snapcids());

    // The end is tested before the cookie, because a last page needs no cookie that leads on.
    if (page->eof()) return Status::Ok();
    if (!CookieAdvances(page->has_cookie(), page->cookie(), request.cookie())) return Status(EIO);
  }
}

}  // namespace

int GetInodesLight(VorClient* client, uint32_t cid, uint64_t start, uint32_t count,
                   std::vector<MiniInodeMsg>* inodes, bool* more) {
  VORN_DEBUG(Client, "ContainerGetInodes: cid: %d", cid);
  const Fid container = {.cid = cid};
  ContainerGetInodesRequest request;
  container.CopyTo(request.mutable_containerfid());
  request.set_startinode(static_cast<uint32_t>(start));
  request.set_maxinodes(count);
  request.set_secondflag(true);

  ContainerGetInodesResponse reply;
  const Status status =
      client->Call(ContainerGetInodesProc, container, request, &reply,
                   {.label = "ContainerGetInodesProc",
                    .line = VORN_REQUEST_LINE("ContainerGetInodesProc for cid %d", cid),
                    .is_update = true});
  // A failure leaves `inodes` and `more` as they were.
  if (!status.ok()) {
    VORN_ERROR(Client, " ContainerGetInodesProc failed with err %d for cid %d", status.code(), cid);
    return status.code();
  }

  // The reply may list more than was asked for. With a count of 100 and 120 inodes listed, the
  // first 100 are kept and `more` becomes true, whatever the server's flag says. With 80 listed,
  // all are kept and the flag alone decides.
  const size_t listed = reply.inodes_size();
  inodes->assign(reply.inodes().begin(), reply.inodes().begin() + std::min<size_t>(listed, count));
  *more = reply.firstflag() || listed > count;
  return 0;
}

// Fetches one page per call. `cookie` goes in as the place to continue from and comes out as the
// place for the next call, so the caller passes the same object again until `eof` is true.
int GetInodes(VorClient* client, uint32_t cid, uint32_t snap_cid, InodeIteratorCookie* cookie,
              bool* eof, InodeListMsg* inodes) {
  VORN_DEBUG(Client, "GetInodes: cid: %d, snapCid: %d", cid, snap_cid);
  GetInodeAttributesRequest request;
  request.set_cid(cid);
  request.set_snapcid(snap_cid);
  // A cookie without a cinum stands for the beginning and is not sent.
  if (cookie->has_cinum()) *request.mutable_cookie() = *cookie;

  GetInodeAttributesResponse reply;
  const Status status = client->Call(
      GetInodeAttributesProc, {.cid = cid}, request, &reply,
      {.label = "GetInodeAttributesProc",
       .line = VORN_REQUEST_LINE("GetInodeAttributesProc for cid %d, snapCid %d", cid, snap_cid)});
  if (!status.ok()) {
    VORN_ERROR(Client, " GetInodeAttributes failed with err %d for cid %d, snapCid %d",
               status.code(), cid, snap_cid);
    return status.code();
  }

  // The outputs change only after a success, so after a failure the caller still has the cookie it
  // sent and can ask for the same page again.
  inodes->Clear();
  *inodes->mutable_inodes() = reply.inodelist().inodes();
  *cookie = reply.cookie();
  *eof = reply.eof();
  return 0;
}

int GetSnapshotList(VorClient* client, uint32_t cid, SnapshotList* snapshots) {
  VORN_DEBUG(Client, "GetSnapshotList, cid: %d", cid);
  GetSnapshotListResponse last;
  // If a later page fails, the entries of the earlier ones stay in `snapshots`, but the
  // container's own entry and the version bounds are not added.
  if (const Status status = AppendSnapshotPages(*client, cid, &last, snapshots); !status.ok()) {
    VORN_ERROR(Client, "GetSnapshotList failed with err %d for cid %d", status.code(), cid);
    return status.code();
  }

  // The container itself is listed last, as if it were a snapshot with id 1. For container 2049
  // without snapshots, an empty list comes back with the one entry of snapid 1 and snapcid 2049.
  constexpr uint32_t kLiveContainerSnapId = 1;
  SnapCidInfo* itself = snapshots->add_snapcids();
  itself->set_snapid(kLiveContainerSnapId);
  itself->set_snapcid(cid);
  // Both bounds come from the last page alone; those of earlier pages are not looked at.
  snapshots->set_minvn(last.snapshotlist().minvn());
  snapshots->set_maxvn(last.snapshotlist().maxvn());
  VORN_DEBUG(Client, "GetSnapshotList, cid: %d, snapshot count: %d", cid,
             snapshots->snapcids_size());
  return 0;
}

}  // namespace vorn::fs

// Listings of a whole container, and the requests of the tiering tools.

#include "proto/fileserver.pb.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

// One more than fit a page, if there are as many.
Result<std::vector<Fid>> InodesFrom(Context& context, uint32_t cid, uint32_t first, size_t page) {
  // Fails before the store is read, so a container that is not served gives an error and not an
  // empty list.
  VORN_TRY(context.CheckServes(cid));
  std::vector<Fid> fids;
  for (const Part& part : context.store.PartsIn(cid)) {
    // The test lets in page + 1 files, and the extra one tells the callers that there is more.
    // With a page of 2 and the inodes 5, 6, 9 and 12, a start at 6 gives 6, 9 and 12. Going on by
    // inode number needs PartsIn to yield ascending numbers.
    if (part.fid.cinum >= first && fids.size() <= page) fids.push_back(part.fid);
  }
  return fids;
}

Status GetInodesLight(Context& context, const fs::ContainerGetInodesRequest& request,
                      fs::ContainerGetInodesResponse* reply) {
  VORN_ASSIGN(std::vector<Fid> fids, InodesFrom(context, request.containerfid().cid(),
                                                request.startinode(), request.maxinodes()));
  // The flag says that inodes are left after this page. For a maxinodes of 0 the list stays empty,
  // and the flag tells whether there is any inode from startinode on.
  reply->set_firstflag(fids.size() > request.maxinodes());
  // With the flag set there is at least one element, so pop_back never meets an empty vector.
  if (reply->firstflag()) fids.pop_back();
  for (const Fid& fid : fids) reply->add_inodes()->set_firstnumber(fid.cinum);
  return Status::Ok();
}

Status GetInodes(Context& context, const fs::GetInodeAttributesRequest& request,
                 fs::GetInodeAttributesResponse* reply) {
  const size_t page = context.settings.RecordsPerPage();
  VORN_ASSIGN(std::vector<Fid> fids,
              InodesFrom(context, request.cid(), request.cookie().cinum(), page));
  reply->set_eof(fids.size() <= page);
  if (!reply->eof()) {
    // The cookie is the first inode that was left out, and must be read before pop_back drops it.
    // With a page of 2 and 5, 6 and 9 found, the reply lists 5 and 6, and the next request starts
    // at 9, itself included.
    reply->mutable_cookie()->set_cinum(fids.back().cinum);
    fids.pop_back();
  }

  for (const Fid& fid : fids) {
    fs::InodeMetadata* inode = reply->mutable_inodelist()->add_inodes();
    inode->set_cinum(fid.cinum);
    inode->set_uniq(fid.uniq);
  }
  return Status::Ok();
}

Status GetSnapshotList(Context& context, const fs::GetSnapshotListRequest& request,
                       fs::GetSnapshotListResponse* reply) {
  VORN_TRY(context.CheckServes(request.cid()));
  fs::SnapshotList* list = reply->mutable_snapshotlist();
  for (const SnapshotRecord& snapshot : context.catalog.snapshots.List()) {
    const auto frozen = snapshot.containers.find(request.cid());
    if (frozen == snapshot.containers.end() || snapshot.id < request.cookie().snapid()) continue;

    // A full page is noticed only when another match turns up, so a list that just fits ends
    // without a cookie. With a page of 2 and the matching ids 3, 7 and 9, the reply holds 3 and 7
    // and the cookie is 9. This counts on List giving ascending ids.
    if (list->snapcids_size() == context.settings.RecordsPerPage()) {
      reply->mutable_cookie()->set_snapid(snapshot.id);
      break;
    }
    fs::SnapCidInfo* entry = list->add_snapcids();
    entry->set_snapid(snapshot.id);
    entry->set_snapcid(frozen->second);
  }
  reply->set_eof(!reply->has_cookie());
  return Status::Ok();
}

// The stand-in keeps nothing that these could change or report. It logs them, and a test scripts
// any other answer.
template <typename Request, typename Reply>
Status Acknowledge(Context&, const Request&, Reply*) {
  return Status::Ok();
}

}  // namespace

void AddContainerProcedures(Procedures& procedures) {
  procedures.Add(fs::ContainerGetInodesProc, Kind::kAtMaster, GetInodesLight);
  procedures.Add(fs::GetInodeAttributesProc, Kind::kQuery, GetInodes);
  procedures.Add(fs::GetSnapshotListProc, Kind::kQuery, GetSnapshotList);

  // Add deduces its message types from the function pointer, so Acknowledge needs its template
  // arguments spelled out.
  procedures.Add(fs::TieredDataPurgeProc, Kind::kUpdate,
                 Acknowledge<fs::TieredDataPurgeRequest, fs::TieredDataPurgeResponse>);
  procedures.Add(
      fs::ContainerInitiateOffloadProc, Kind::kUpdate,
      Acknowledge<fs::ContainerInitiateOffloadRequest, fs::ContainerInitiateOffloadResponse>);
  procedures.Add(fs::TieredAuditProc, Kind::kUpdate,
                 Acknowledge<fs::TieredAuditRequest, fs::TieredAuditResponse>);
  procedures.Add(fs::ContainerVcdStatsProc, Kind::kQuery,
                 Acknowledge<fs::ContainerVcdStatsRequest, fs::ContainerVcdStatsResponse>);
  procedures.Add(fs::ContainerVcdListProc, Kind::kAtMaster,
                 Acknowledge<fs::ContainerVcdListRequest, fs::ContainerVcdListResponse>);
}

}  // namespace vorn::standin::fileserver

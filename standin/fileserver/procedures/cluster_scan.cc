// Where the clusters of a chunk are stored.

#include <algorithm>

#include "proto/fileserver.pb.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

using ScanRequest = fs::ScanFileClustersRequest;
using ScanReply = fs::ScanFileClustersResponse;

void DescribeId(const Vcd& vcd, fs::LocalVcdidMsg* id) {
  id->set_cycleid(vcd.cycle);
  id->set_seqnum(vcd.sequence);
}

// Records beyond the blocks stand for pages of zeros, whose checksum is 0.
void DescribeBlocks(const std::vector<Block>& blocks, ScanReply::Cluster* cluster) {
  for (const Block& block : blocks) {
    ScanReply::Cluster::BlockRep* record = cluster->add_blockreps();
    record->set_crc(block.checksum);
    record->set_compressed(block.codec.has_value());
    record->set_clen(static_cast<uint32_t>(block.bytes.size()));
  }
  // Fills up to kBlocksPerCluster records, so that a record's position tells which block of the
  // cluster it is about. The checksum is left unset, which reads as 0.
  while (cluster->blockreps_size() < int{kBlocksPerCluster}) {
    cluster->add_blockreps()->set_clen(kBlockSize);
  }
}

// The file offsets of the part's clusters with data, from byte `first` of the part on.
std::vector<uint64_t> ClustersFrom(const FileState& state, ChunkIndex chunk, uint64_t first,
                                   uint64_t length = kMaxFileSize) {
  // Offsets in a request count from the start of the part, those in the block map from the start
  // of the file. The result is cut to the part's own range, so that a scan of one chunk never
  // shows clusters of its neighbour.
  const ByteRange held = state.RangeOf(chunk);
  const uint64_t begin = state.BaseOf(chunk) + first;
  return state.blocks.ClustersIn({std::max(begin, held.begin), std::min(begin + length, held.end)});
}

void ScanClusters(Context& context, const Part& part, const FileState& state,
                  const ScanRequest& request, ScanReply* reply) {
  // The expiry is taken once and goes into both the grant and the reply, because Grants::Check
  // refuses a token that comes with any other value.
  Grant grant = {.expiry_ms = context.grants.NextExpiry(),
                 .fid = part.fid,
                 .volume_id = part.file->volume_id,
                 .wire_secure = state.attr.wiresecurityenabled()};
  for (const uint64_t offset : ClustersFrom(state, part.chunk, request.coff() * kClusterSize,
                                            request.count() * kClusterSize)) {
    ScanReply::Cluster* cluster = reply->add_clusters();
    // Counted from the part's base: a cluster that lies two cluster sizes after it has index 2,
    // wherever the chunk is in the file.
    cluster->set_clusteridx((offset - state.BaseOf(part.chunk)) / kClusterSize);
    const VcdPtr vcd = state.blocks.VcdAt(offset);
    cluster->set_purged(vcd != nullptr);
    DescribeBlocks(vcd ? vcd->blocks : state.blocks.PagesOfCluster(offset), cluster);
    // Clusters that are not purged end here: they have no id to report, and the token does not
    // cover them.
    if (vcd == nullptr) continue;

    DescribeId(*vcd, cluster->mutable_lvcdid());
    if (vcd->codec) cluster->set_ctype(static_cast<fs::FileCompressionType>(*vcd->codec));
    grant.vcds.push_back(vcd);
  }
  reply->set_tokenexpirytime(grant.expiry_ms);
  // Issued even if no cluster was purged; the grant then lists none.
  reply->set_token(context.grants.Issue(std::move(grant)));
}

// Each cluster is a run of its own.
void ScanOwnedBlocks(const Context& context, const Part& part, const FileState& state,
                     const ScanRequest& request, ScanReply* reply) {
  for (const uint64_t offset : ClustersFrom(state, part.chunk, request.offset())) {
    const VcdPtr vcd = state.blocks.VcdAt(offset);
    // Purged clusters are passed over before the page limit is tested, so they take no room in the
    // reply.
    if (vcd != nullptr && request.foroffload()) continue;
    // Tested when one more run is at hand, so hasmore is never set for nothing: with a limit of 2,
    // two clusters fill the page without it, and a third sets it.
    if (reply->ownedblocks_size() == context.settings.RecordsPerPage()) {
      reply->set_hasmore(true);
      return;
    }
    fs::OwnedBlocks* run = reply->add_ownedblocks();
    run->set_offset(offset - state.BaseOf(part.chunk));
    run->set_length(kClusterSize);
    if (vcd != nullptr) DescribeId(*vcd, run->add_lvcdids());
  }
}

Status Scan(Context& context, const ScanRequest& request, ScanReply* reply) {
  VORN_ASSIGN(const Part part, context.FindPart(request.fid()));
  VORN_ASSIGN(const File::Locked state, part.Lock());
  VORN_TRY(CheckRegular(state->attr));
  VORN_TRY(CheckAccess(state->attr, context.who, kMayRead));
  // Bounding coff by the quotient keeps its product with the cluster size within kMaxFileSize.
  if (request.coff() > kMaxFileSize / kClusterSize || request.offset() > kMaxFileSize) {
    return Status(EINVAL);
  }

  const auto volume = context.catalog.volumes.Find(part.file->volume_id);
  // A volume that the catalog does not have counts as not tiered.
  reply->set_tieredvolume(volume && volume->tier_id != 0);
  part.file->fid.CopyTo(reply->mutable_primaryfid());
  // The presence of the count picks the form of the answer, not its value: a count of 0 still gets
  // the cluster form, with a token.
  if (request.has_count()) {
    ScanClusters(context, part, *state, request, reply);
  } else {
    ScanOwnedBlocks(context, part, *state, request, reply);
  }
  return Status::Ok();
}

}  // namespace

void AddClusterScanProcedures(Procedures& procedures) {
  procedures.Add(fs::FileClusterScanProc, Kind::kQuery, Scan);
}

}  // namespace vorn::standin::fileserver

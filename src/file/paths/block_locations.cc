/*
 * Finds which servers hold the parts of a file's range. The file is opened, whatever its type, and
 * its range is cut into stretches by chunk before any server is asked for. Each stretch is then
 * located in order and added to the list, with the hosts of the file's own id standing in where a
 * chunk has none. A failure to locate one stretch fails the whole call, but a failed count of disk
 * blocks is only noted beside the list.
 */
#include "file/paths/block_locations.h"

#include <algorithm>

#include "base/error_text.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/io/chunk_location.h"
#include "file/io/chunk_piece.h"
#include "file/names/close.h"
#include "file/names/file_opener.h"
#include "file/paths/call_trace.h"

namespace vorn::fs {
namespace {

// Failures of the open that a Java caller expects.
constexpr int kQuietOpenFailures[] = {ENOSYS, kErrTieredFile};

// A block, before it is known where it lies.
struct Stretch {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t located_at = 0;  // The offset whose servers are reported.
  bool primary_for_zero = false;
};

// `size` is 0 for anything but a regular file. There is always a first block.
std::vector<Stretch> CutRange(const FileLayout& file, uint64_t size, const BlockQuery& query) {
  const bool in_primary = file.dataInPrimaryFid;
  // Such a file has no chunk borders to cut at: it is not regular, is empty, or fits wholly under
  // its own id. A chunk size of 0 then stands for no chunks.
  const bool single = size == 0 || (in_primary && size <= kPrimaryFidBytes);
  const uint64_t chunk_size = single ? 0 : file.chunkSize;

  std::vector<Stretch> blocks;
  uint64_t offset = query.start;
  uint64_t left = query.length;
  // For a 260 MiB file in 256 MiB chunks, with nothing under its own id, a range of 600 MiB from 0
  // gives blocks at 0 and 256 MiB, both 256 MiB long. The next would start at 512 MiB, beyond the
  // size, so the loop ends with some of the range left.
  do {
    const bool early = offset < kPrimaryFidBytes;
    const uint64_t length =
        FirstChunkPiece(offset, left, chunk_size, in_primary && query.use_primary).length;

    // A block that spans the file's own id and chunk 0 goes by the chunk.
    const bool spans = chunk_size != 0 && in_primary && early && !query.use_primary;
    // The extra block repeats the offset and length of the chunk's block that follows it; only the
    // id it is located by differs.
    if (early && !in_primary && query.with_primary && blocks.empty()) {
      blocks.push_back({offset, length, offset, /*primary_for_zero=*/true});
    }
    blocks.push_back({offset, length, spans ? kPrimaryFidBytes : offset, in_primary || size == 0});
    offset += length;
    left -= length;
  } while (left > 0 && offset < size);
  return blocks;
}

// Finds the blocks of an open file.
class BlockLocator {
 public:
  BlockLocator(const DoorPath& at, Inode& inode, const BlockQuery& query)
      : at_(at), inode_(inode), attr_(inode.attributes()), query_(query) {}

  Result<BlockList> Run();

 private:
  Status Add(const Stretch& stretch, const ContainerHosts& primary);
  Result<uint64_t> CountBlocks(const Stretch& stretch, const Fid& fid) const;

  const DoorPath& at_;
  Inode& inode_;
  const VorClntFileAttr attr_;
  // A copy and not a reference, because Run may turn `use_primary` on.
  BlockQuery query_;
  BlockList list_ = {.in_file = true};
};

Result<BlockList> BlockLocator::Run() {
  if (attr_.chunkSize <= kPrimaryFidBytes && attr_.dataInPrimaryFid) query_.use_primary = true;
  const uint64_t size = attr_.IsRegular() ? attr_.fileSize : 0;

  // Java may ask where an empty file's first byte will go.
  const bool first_byte = query_.start == 0 && query_.use_primary && at_.from_java();
  // The list returned here has `in_file` false, unlike `list_`. Only regular files are turned
  // away, since anything else has size 0 here and would always start at its end.
  if (attr_.IsRegular() && query_.start >= size && !first_byte) return BlockList();

  // Fetched before the blocks, because Add falls back on these hosts. Without them the call fails,
  // even if every chunk has servers of its own.
  const Result<ChunkLocation> primary = GetFidMap(inode_, 0, /*primary_for_zero=*/true);
  if (!primary.ok()) {
    VORN_PATH_ERROR(at_, "getBlockInfo failed for file %s, could not get primary's fidmap",
                    at_.path());
    return primary.status();
  }

  const std::vector<Stretch> stretches = CutRange(inode_.layout(), size, query_);
  VORN_PATH_DEBUG(at_, "getBlockInfo: %s, numChunks %llu, fsize %llu", at_.path(), stretches.size(),
                  size);
  for (const Stretch& stretch : stretches) VORN_TRY(Add(stretch, primary->hosts));
  return std::move(list_);
}

Status BlockLocator::Add(const Stretch& stretch, const ContainerHosts& primary) {
  const size_t index = list_.blocks.size();
  if (at_.from_java()) {
    VORN_PATH_DEBUG(at_,
                    "getBlockInfo: File %s, chunk %lld offset %llu, reqOff %llu, fidlen %llu, "
                    "toWrite %llu, chunkSize %llu, chunkRemaining %llu",
                    at_.path(), index, stretch.offset, stretch.located_at, stretch.length,
                    query_.length - (stretch.offset - query_.start), attr_.chunkSize,
                    attr_.chunkSize == 0 ? 0 : attr_.chunkSize - stretch.offset % attr_.chunkSize);
  }
  Result<ChunkLocation> chunk = GetFidMap(inode_, stretch.located_at, stretch.primary_for_zero);
  if (!chunk.ok()) {
    VORN_PATH_ERROR(at_, "getBlockInfo failed for file %s, could not get fidmap", at_.path());
    return chunk.status();
  }

  BlockLocation& block = list_.blocks.emplace_back(
      BlockLocation{stretch.offset, stretch.length, chunk->fid, std::move(chunk->hosts)});
  // Reset for each block, so that in the end it tells of the last one only.
  list_.nblocks_status = Status::Ok();
  if (block.hosts.servers.empty()) {
    VORN_PATH_DEBUG(
        at_, "getBlockInfo: File %s, NO LOCATION for chunk %lld, offset %llu, setting to pfid's",
        at_.path(), index, block.offset);
    // The block keeps the chunk's id and takes just the hosts of the file's own. Its `nblocks`
    // stays 0, as the count below is not reached.
    block.hosts = primary;
    return Status::Ok();
  }

  const HostPort& first = block.hosts.servers.front();
  VORN_PATH_DEBUG(at_, "getBlockInfo: File %s, Location %s:%lld for chunk %lld, offset %llu",
                  at_.path(), first.host, first.port, index, block.offset);
  if (query_.with_nblocks) {
    const Result<uint64_t> count = CountBlocks(stretch, block.fid);
    block.nblocks = count.value_or(0);
    list_.nblocks_status = count.status();
  }
  return Status::Ok();
}

Result<uint64_t> BlockLocator::CountBlocks(const Stretch& stretch, const Fid& fid) const {
  // A block that spans the own id and chunk 0 is located at 64 KiB, so it fails this test and is
  // counted by its chunk.
  if (attr_.dataInPrimaryFid && stretch.located_at < kPrimaryFidBytes) return attr_.nblocks;

  VorClntFileAttr chunk;
  const Status status = inode_.client().Attached<Attributes>().GetAttr(fid, &chunk);
  if (status.ok()) return chunk.nblocks;
  VORN_PATH_ERROR(at_,
                  "getBlockInfo: failed for file %s, Error %s( %d), Could not get attributes for "
                  "fid at offset%llu",
                  at_.path(), ErrorText(status.code()), status.code(), stretch.located_at);
  return status;
}

Result<InodeRef> OpenAnyType(DoorPath& at) {
  InodeRef file;
  const Status status = at.OnItsCluster([&](std::string* trail) {
    VORN_ASSIGN(file, at.client().Attached<FileOpener>().Open(at.path(), {.trail_path = trail}));
    return Status::Ok();
  });
  if (status.ok()) return file;

  const bool quiet = at.from_java() && std::ranges::count(kQuietOpenFailures, status.code()) != 0;
  VORN_PATH_TRACE(at, quiet ? TraceLevel::kDebug : TraceLevel::kError,
                  "getBlockInfo failed, Could not open file %s", at.path());
  return status;
}

}  // namespace

Result<BlockList> getBlockInfo(DoorPath& at, BlockQuery query) {
  const CallTrace trace(at, "getBlockInfo");
  VORN_ASSIGN(InodeRef file, OpenAnyType(at));
  // The locator refers to the open inode, so it has to finish before the file is closed. A failed
  // list is kept too, and the file is closed all the same.
  Result<BlockList> list = BlockLocator(at, *file, query).Run();

  // A failed write is for the file's writer to hear of.
  Close(std::move(file), /*flush=*/true).IgnoreError();
  return list;
}

}  // namespace vorn::fs

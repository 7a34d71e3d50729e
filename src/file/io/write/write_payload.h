#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/iovec.h"
#include "base/page_set.h"
#include "security/crypto/iov_cursor.h"

namespace vorn::fs {

class WriteFileRequest;
class WriteRequestBlockInfo;

// Data travels in blocks, none of which crosses a multiple of this in the file.
inline constexpr size_t BlockSize = 8192;

// The most that is added to a payload at a time. A range of this size starts at a multiple of it.
inline constexpr size_t ClusterSize = 65536;

// How bytes become blocks.
struct BlockForm {
  bool compress = false;        // Whole blocks are compressed, if all of them shrink.
  bool incompressible = false;  // The mark on blocks that are not compressed.
  bool in_place = false;        // The blocks are the source's own bytes, which must stay put.
};

// What follows a write request: consecutive blocks with their checksums, and the pages that hold
// them. Each byte is copied, or compressed, once. Not thread-safe.
//
// The adding functions take `length` bytes from `source`, for the chunk offset `position`. They
// must lie within one cluster, and a new cluster may only be begun while the payload is not full.
class WritePayload {
 public:
  // `codec` is a CompressionType.
  explicit WritePayload(uint8_t codec);

  // Requires that the prebuffer is empty.
  void AddCluster(IovCursor& source, uint64_t position, size_t length, BlockForm form);

  // Gathers small writes into one block, which is never compressed. It joins the others when it
  // reaches a block boundary, or by AddPrebufToCluster. The bytes must not cross that boundary.
  void CopyIntoPrebuf(IovCursor& source, uint64_t position, size_t length, bool incompressible);
  void AddPrebufToCluster();

  // Ends the filling, and gives back the pages that were not needed.
  void Seal();

  // Sets the request's codec and block list.
  void Describe(WriteFileRequest* request) const;

  // Frees the pages, except shared ones that a server may still be reading.
  void Reset(bool returnPages);

  bool full() const { return wirelen_ > ClusterSize || cbytes_ > ClusterSize; }
  size_t prebuf_length() const { return prebuf_.length; }

  // These leave out the prebuffer.
  IovSpan iovs() const { return sendIov_; }
  size_t wirelen() const { return wirelen_; }

  // Whether all the bytes lie in the shared region.
  bool shared() const { return shmPages_; }

 private:
  struct Block {
    uint32_t length = 0;  // On the wire.
    uint32_t checksum = 0;
    bool compressed = false;
    bool incompressible = false;
  };

  // It lies in the next free page, so it need not move when it becomes a block.
  struct Prebuf {
    uint64_t position = 0;
    size_t length = 0;
    bool incompressible = false;
  };

  bool AddBlocks(IovCursor& source, uint64_t position, size_t length, BlockForm form);
  bool AddCompressed(IovCursor& source, size_t first_iov);
  void AddInPlace(IovCursor& source, uint64_t position, size_t length, bool incompressible);
  void AddNextPage(uint64_t position, size_t length, bool incompressible);
  void AddBlock(const Block& block);

  void TakePages();
  uint8_t* NextFreePage();

  const uint8_t codec_;
  PageSet pages_;
  size_t cbytes_ = 0;  // How far the pages are used, gaps included.
  bool shmPages_ = true;

  std::vector<Block> blocks_;
  std::vector<iovec> sendIov_;
  size_t wirelen_ = 0;
  Prebuf prebuf_;
};

// Tells a server where in the shared region it finds `pieces`.
void AddSharedPieces(IovSpan pieces, WriteRequestBlockInfo* block);

// Whether `payload` matches the checksums of the request's blocks. Logs each that does not.
bool VerifyCRCWriteReq(const WriteFileRequest& request, IovSpan payload);

}  // namespace vorn::fs

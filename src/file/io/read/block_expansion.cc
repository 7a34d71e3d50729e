/*
 * Decompresses a block that holds one page and copies the wanted part out, or expands straight
 * into the target where that is possible.
 */
#include "file/io/read/block_expansion.h"

#include "base/compressor.h"
#include "base/page_list.h"

namespace vorn::fs {
namespace {

Status ExpandPage(uint32_t codec, IovSpan block, uint8_t* page) {
  const int produced = Compressor::Decompress(codec, block, page, kPageSize);
  return produced == static_cast<int>(kPageSize) ? Status::Ok() : Status(EIO);
}

}  // namespace

Status ExpandBlock(uint32_t codec, IovSpan block, size_t skip, IovSpan to) {
  const size_t wanted = IovLength(to);
  // Testing `skip` first keeps the subtraction from wrapping.
  if (skip > kPageSize || wanted > kPageSize - skip) return Status(EIO);
  // A full page passes the check above only with a `skip` of 0.
  if (wanted == kPageSize && to.size() == 1) return ExpandPage(codec, block, BytesOf(to.front()));

  uint8_t scratch[kPageSize];
  VORN_TRY(ExpandPage(codec, block, scratch));
  CopyToIovs(to, 0, scratch + skip, wanted);
  return Status::Ok();
}

}  // namespace vorn::fs

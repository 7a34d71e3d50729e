#include "base/codec/lzf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/byte_order.h"
#include "base/codec/scratch.h"
#include "base/format.h"
#include "base/status_codes.h"

namespace vorn::fs {
namespace {

using Bytes = BaseCompressor::Bytes;
using Table = CompressorScratchMem::LzfTable;

constexpr size_t kMaxPieces = 2;
constexpr size_t kMaxRun = 32;  // Literals behind one control byte.
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 264;
constexpr size_t kLengthBias = 2;  // A reference copies this much more than its length code says.
constexpr size_t kLongCode = 7;    // The length code that a second length byte adds to.
constexpr int kCodeShift = 5;      // The code is the top of the control byte.

// Writes a block's items straight into one or two pieces.
class ItemWriter {
 public:
  ItemWriter(IovSpan pieces, size_t capacity)
      : first_(BytesOf(pieces[0])),
        second_(BytesOf(pieces.back())),
        split_(pieces[0].iov_len),
        end_(std::min(capacity, IovLength(pieces))) {}

  // These return false when the block does not fit.
  bool Literal(uint8_t byte) {
    if (next_ >= end_) return false;
    At(next_++) = byte;
    if (++run_ == kMaxRun) {
      CloseRun();
      OpenRun();
    }
    return true;
  }

  bool Reference(size_t distance, size_t length) {
    CloseRun();
    if (next_ + 4 >= end_) return false;

    const size_t offset = distance - 1;
    const size_t code = length - kLengthBias;
    At(next_++) = std::min(code, kLongCode) << kCodeShift | offset >> 8;
    if (code >= kLongCode) At(next_++) = code - kLongCode;
    At(next_++) = offset & 0xff;
    OpenRun();
    return true;
  }

  // Adds the last bytes of the input, at most two. Returns the block's length, or 0.
  size_t Finish(Bytes tail) {
    if (next_ + 3 > end_) return 0;
    for (const uint8_t byte : tail) Literal(byte);
    CloseRun();
    return next_;
  }

 private:
  uint8_t& At(size_t position) {
    return position < split_ ? first_[position] : second_[position - split_];
  }

  void OpenRun() {
    run_ = 0;
    ++next_;
  }

  // Fills in the control byte that OpenRun left room for, or takes that room back.
  void CloseRun() {
    if (run_ == 0) {
      --next_;
    } else {
      At(next_ - run_ - 1) = run_ - 1;
    }
  }

  uint8_t* const first_;
  uint8_t* const second_;
  const size_t split_;
  const size_t end_;
  size_t next_ = 1;  // Behind the first run's control byte.
  size_t run_ = 0;   // Literals in the open run.
};

uint32_t Triple(const uint8_t* bytes) { return LoadBE<uint16_t>(bytes) << 8 | bytes[2]; }

uint16_t& Slot(Table& table, uint32_t triple) {
  return table[((triple >> 11) - triple) % table.size()];
}

// How far the bytes at `here` repeat those at `earlier`; `left` bytes of input start at `here`.
size_t MatchLength(const uint8_t* earlier, const uint8_t* here, size_t left) {
  // A match keeps clear of the last two bytes, except that a limit above 16 is at least 19.
  size_t limit = std::min(left - 2, kMaxMatch);
  if (limit > 16) limit = std::max<size_t>(limit, 19);

  size_t length = kMinMatch;
  while (length + 8 <= limit && std::memcmp(earlier + length, here + length, 8) == 0) length += 8;
  while (length < limit && earlier[length] == here[length]) ++length;
  return length;
}

// Returns the block's length, or 0 if it does not fit.
size_t CompressI(Bytes in, ItemWriter out, Table& table) {
  table.fill(0);
  size_t position = 0;
  while (position + 2 < in.size()) {
    const uint8_t* here = &in[position];
    const uint32_t triple = Triple(here);
    const size_t earlier = std::exchange(Slot(table, triple), position);

    if (earlier < position && position + 4 < in.size() && Triple(&in[earlier]) == triple) {
      const size_t length = MatchLength(&in[earlier], here, in.size() - position);
      if (!out.Reference(position - earlier, length)) return 0;
      position += length;
      if (position + 2 < in.size()) Slot(table, Triple(&in[position - 1])) = position - 1;
    } else {
      if (!out.Literal(*here)) return 0;
      ++position;
    }
  }
  return out.Finish(in.subspan(position));
}

// The source may overlap the bytes being produced, which then repeat.
void CopyReference(uint8_t* to, size_t distance, size_t length) {
  const uint8_t* from = to - distance;
  while (length > 0) {
    const size_t step = std::min<size_t>(length, to - from);
    std::memcpy(to, from, step);
    to += step;
    length -= step;
  }
}

// Decodes the items that end within `limit`. Returns the bytes produced, or 0 for a malformed
// block.
size_t DecompressI(Bytes block, uint8_t* out, size_t limit) {
  size_t produced = 0;
  size_t next = 0;
  while (next < block.size()) {
    const size_t control = block[next++];
    size_t code = control >> kCodeShift;
    if (code == 0) {
      const size_t run = control + 1;
      if (produced + run > limit) break;
      if (next + run > block.size()) return 0;
      std::memcpy(out + produced, &block[next], run);
      next += run;
      produced += run;
      continue;
    }

    if (next + (code == kLongCode ? 2 : 1) > block.size()) return 0;
    if (code == kLongCode) code += block[next++];
    const size_t distance = ((control & 0x1f) << 8 | block[next++]) + 1;
    const size_t length = code + kLengthBias;
    if (produced + length > limit) break;
    if (distance > produced) return 0;
    CopyReference(out + produced, distance, length);
    produced += length;
  }
  return produced;
}

}  // namespace

int LZF::Compress(Bytes in, IovSpan out, CompressorScratchMem& scratch) const {
  if (out.empty() || out[0].iov_len == 0) return -E2BIG;

  const ItemWriter writer(out.first(std::min(out.size(), kMaxPieces)), Capacity(in.size()));
  const size_t length = CompressI(in, writer, scratch.lzfTable);
  return length > 0 ? static_cast<int>(length) : -E2BIG;
}

int LZF::Decompress(IovSpan in, uint8_t* out, size_t outLen, CompressorScratchMem& scratch) const {
  if (in.size() > kMaxPieces || std::max(in[0].iov_len, in.back().iov_len) >= CompressChunkSize ||
      IovLength(in) >= CompressChunkSize) {
    return -E2BIG;
  }

  // The item that holds the last wanted byte is decoded whole.
  const size_t limit = std::min(outLen, CompressChunkSize - kMaxMatch) + kMaxMatch;
  const size_t produced = DecompressI(Gather(in, scratch), out, limit);
  if (produced == 0) return -E2BIG;
  if (produced < outLen) {
    PrintFormat(stdout, "inflate EBADE: ret:%d outLen:%d\n", produced, outLen);
    return -kErrBadBlock;
  }
  return static_cast<int>(outLen);
}

}  // namespace vorn::fs

/*
 * Works out how a file's bytes are divided between its primary file id and its chunks, and
 * describes either as replies show them. RangeOf and ChunkAt must agree on that division. Block
 * counts are taken from the block map whenever attributes are described, not kept with them.
 */
#include "standin/fileserver/file.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"

namespace vorn::standin::fileserver {

void SetUsage(const Usage& usage, fs::AttrMsg* message) {
  message->set_nblocks(usage.stored_blocks());
  message->set_lblocks(usage.pages);
}

void FileState::Describe(fs::AttrMsg* message) const {
  *message = attr;
  SetUsage(blocks.usage(), message);
}

void FileState::Describe(ChunkIndex chunk, fs::AttrMsg* message) const {
  if (!chunk) return Describe(message);
  const ByteRange range = RangeOf(chunk);
  const uint64_t base = BaseOf(chunk);
  *message = attr;
  message->set_type(fs::FTFilelet);
  // With chunks of 256 MiB, a file of 300 MiB gives chunk 1 a size of 44 MiB. Chunk 2 lies beyond
  // the end, and the clamp makes its size 0 instead of letting it wrap.
  message->set_size(std::clamp(attr.size(), base, range.end) - base);
  message->set_uniq(chunks.at(*chunk).uniq);
  SetUsage(blocks.UsageOf(range), message);
}

ByteRange FileState::RangeOf(ChunkIndex chunk) const {
  const bool has_chunks = attr.chunksize() != 0;
  const uint64_t primary_bytes = has_chunks ? kPrimaryBytes : kMaxFileSize;
  const uint64_t primary_end = attr.datainprimaryfid() ? primary_bytes : 0;
  if (!chunk) return {0, primary_end};
  const uint64_t base = BaseOf(chunk);
  // When the primary file id holds data, chunk 0 covers only what follows those 64 KiB, though its
  // offsets still count from 0.
  return {std::max(base, primary_end), has_chunks ? base + attr.chunksize() : kMaxFileSize};
}

ChunkIndex FileState::ChunkAt(uint64_t offset) const {
  if (offset < RangeOf(std::nullopt).end) return std::nullopt;
  return attr.chunksize() == 0 ? 0 : offset / attr.chunksize();
}

void FileState::Grow(uint64_t size) { attr.set_size(std::max(attr.size(), size)); }

void FileState::MarkChanged() { *attr.mutable_ctime() = Now(); }

void FileState::MarkModified() {
  MarkChanged();
  *attr.mutable_mtime() = attr.ctime();
}

// The type is read before the state is moved from, which holds as long as `type` is declared ahead
// of `state_`.
File::File(const Fid& id, uint32_t volume, FileState state)
    : fid(id), volume_id(volume), type(state.attr.type()), state_(std::move(state)) {
  state_.attr.set_uniq(id.uniq);
}

fs::FileTimeMsg Now() {
  constexpr int64_t kMicrosPerSecond = 1'000'000;
  constexpr int64_t kMicrosPerTick = 100;
  const int64_t micros = fs::Clock::WallMicros();
  fs::FileTimeMsg time;
  time.set_sec(static_cast<uint32_t>(micros / kMicrosPerSecond));
  // 1,234,567 microseconds become 1 second and 2345 ticks.
  time.set_husec(static_cast<uint32_t>(micros % kMicrosPerSecond / kMicrosPerTick));
  return time;
}

}  // namespace vorn::standin::fileserver

#pragma once

#include <atomic>
#include <cstdint>

#include "base/fid.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "file/inode/inode_attachment.h"
#include "file/tier/read_ahead_state.h"

namespace vorn::fs {

class Inode;

// Reads ahead of a sequential reader of a tiered file: the tokens of the coming ranges, and advice
// to the back-end files that hold them. The jobs run on the process's read-ahead threads, as the
// reader, and their failures are only traced.
class TierReadAhead : public InodeAttachment {
 public:
  static constexpr uint64_t kMaxJob = uint64_t{32} << 20;

  explicit TierReadAhead(Inode& inode) : inode_(inode) {}

  // One read of the chunk `chunk`, whose index is `chunk_idx`, at `offset` in it.
  void UpdateTierReadAhead(const Fid& chunk, uint32_t chunk_idx, uint64_t offset, uint64_t length,
                           uint64_t stripe_depth);

  // Starts jobs of at most 32 MiB for the range. With `advise_only` the range is one of the
  // back-end file `chunk` itself, whose server is advised to load it; no tokens are fetched.
  void TieredReadAhead(const Fid& chunk, uint32_t chunk_idx, uint64_t offset, uint64_t length,
                       uint64_t stripe_depth, bool advise_only, bool tokens_only);

  // Waits for the jobs under way.
  void OnLastClose() override;

 private:
  void IssueTierReadAhead(const Fid& chunk, uint32_t chunk_idx, uint64_t read_offset,
                          uint64_t read_length, const RAState::Range& range, uint64_t stripe_depth,
                          bool tokens_only);
  void TieredDoReadAhead(const Fid& chunk, uint32_t chunk_idx, uint64_t offset, uint64_t length,
                         uint64_t stripe_depth, bool tokens_only);
  void TieredStripeletAdvise(const Fid& backend, uint64_t offset, uint64_t length,
                             uint64_t stripe_depth);
  void EndJob();

  Inode& inode_;
  Mutex mutex_;
  RAState state_;  // Guarded by mutex_.
  Condition ended_;
  std::atomic<int> pending_ = 0;
};

}  // namespace vorn::fs

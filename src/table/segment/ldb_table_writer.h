#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"
#include "table/segment/block_handle.h"
#include "table/segment/spill_write_region.h"

namespace vorn::fs {

class LDBTableBuilder;

// Hands out a finished key index as two regions: the index block at fileOffset, then the data
// region behind it (with the last bit). The builder must outlive the writer's regions.
class LDBTableWriter {
 public:
  enum State { kStateGetIndexBlock, kStateGetDataBlock, kStateDone };

  // handle receives the index block's place in the file.
  void Init(const LDBTableBuilder* table, Fid fid, uint64_t fileOffset, BlockHandle* handle);

  // EINVAL once both regions were handed out.
  Status GetNextWriteRegion(SpillWriteRegion* region);

  // The step last executed.
  const char* GetState() const;
  void FreeMem() {}

 private:
  const LDBTableBuilder* table_ = nullptr;
  Fid fid_;
  uint64_t fileOffset_ = 0;
  BlockHandle* handle_ = nullptr;
  int state_ = kStateDone;
  int nextState_ = kStateGetIndexBlock;
};

}  // namespace vorn::fs

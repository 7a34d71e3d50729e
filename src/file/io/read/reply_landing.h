#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/iovec.h"
#include "base/page_set.h"
#include "base/status.h"
#include "file/io/read/reply_layout.h"

namespace vorn::fs {

class ReadFileResponse;

// The memory in which the data of one attempt arrives. Clear, uncompressed data goes straight into
// the reader's vectors; everything else passes through pages of this object.
class ReplyLanding {
 public:
  // `reader` holds exactly the bytes of `range`. With `as_sent` the payload is the reader's as it
  // is.
  ReplyLanding(const ReadFileResponse& reply, const RequestedRange& range, IovSpan reader,
               bool as_sent)
      : reply_(reply), range_(range), reader_(reader), as_sent_(as_sent) {}

  // Finds pages of the shared region for the server to fill, one for each page of the range and
  // `spare` more. If `may_lend`, the reader's own serve where they are such pages. Empty if there
  // are too few.
  IovSpan TakeSharedPages(size_t spare, bool may_lend);

  // Where the `length` bytes after the reply go; nowhere if the reply is malformed. On the RPC
  // thread.
  IovSpan SetupReadIovCB(uint32_t length, bool by_rdma);

  bool malformed() const { return malformed_; }

  // These follow a reply with status 0, in this order.

  // EIO if the reply is malformed.
  Status Collect();
  Status Decrypt();

  const ReplyLayout& layout() const { return *layout_; }
  IovSpan payload() const { return payload_; }

  // Brings the data into the reader's vectors. See PlaceBlocks.
  Status Deliver(std::vector<iovec>* unexpanded);

 private:
  bool Understand();
  void GatherSharedPages();
  void MoveOutOfReadersPages();
  IovSpan Stage(size_t length);

  const ReadFileResponse& reply_;
  const RequestedRange range_;
  const IovSpan reader_;
  const bool as_sent_;

  PageSet own_shared_;
  IovSpan shared_;  // Those, or the reader's.
  std::vector<PageSet> staged_;
  std::vector<iovec> gathered_;

  std::optional<ReplyLayout> layout_;
  IovSpan payload_;
  size_t received_ = 0;
  bool dataIsDirect_ = false;  // The payload lies in the reader's vectors.
  bool malformed_ = false;
};

}  // namespace vorn::fs

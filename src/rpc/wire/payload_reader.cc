/*
 * Moves a payload from the socket into the caller's vectors, or skips it. Read ties the reader and
 * the work area to each other. Bytes then come through Advance, from the input buffer, or straight
 * into the vectors of Unfilled, counted by Received. Both lower left_, but of the two only Advance
 * reports the end, so it must also run after Received.
 */
#include "rpc/wire/payload_reader.h"

#include <utility>

#include "base/iovec.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_trace.h"
#include "rpc/work_area.h"

namespace vorn::fs {

void PayloadReader::Begin(Mode mode, uint32_t length) {
  mode_ = length != 0 ? mode : Mode::kIdle;
  length_ = length;
  left_ = length;
}

bool PayloadReader::Read(uint32_t length, std::span<const iovec> vectors, RpcWorkArea& work) {
  const bool fits = IovLength(vectors) >= length;
  Begin(Mode::kReading, fits ? length : 0);
  vectors_ = vectors;
  work_ = &work;
  work.reader = this;
  // Begin went idle, for a length of zero or one that does not fit, so no later Advance would
  // report it.
  if (mode_ != Mode::kReading) {
    Report(fits ? Status::Ok() : Status(EPROTO));
  }
  return fits;
}

void PayloadReader::Abandon() {
  RPC_TRACE(1, "GetData in ReadingData, dataWA not found, consume stale data %d bytes, ctx %p\n",
            left_, this);
  // Needs kReading, the only mode in which work_ is set.
  std::exchange(work_, nullptr)->reader = nullptr;
  Drain(left_);
}

void PayloadReader::Fail(Status status) {
  mode_ = Mode::kIdle;
  if (work_ != nullptr) {
    Report(status);
  }
}

bool PayloadReader::Advance(InputBuffer& input) {
  const std::string_view taken = input.Take(left_);
  if (mode_ == Mode::kReading) {
    CopyToIovs(vectors_, length_ - left_, taken.data(), taken.size());
  }
  left_ -= taken.size();
  if (left_ != 0) {
    return false;
  }

  if (std::exchange(mode_, Mode::kIdle) == Mode::kReading) {
    RPC_TRACE(3, "GetData got final %d bytes, ctx %p\n", length_, this);
    Report(Status::Ok());
  }
  return true;
}

VectorList PayloadReader::Unfilled() const {
  const bool reading = mode_ == Mode::kReading;
  // With 100 bytes in all and 40 left, the window skips 60 and holds 40.
  VectorList list(length_ - left_, reading ? left_ : 0);
  if (reading) {
    list.Add(vectors_);
  }
  return list;
}

size_t PayloadReader::Received(size_t size) {
  if (mode_ != Mode::kReading) {
    return 0;
  }
  // Bytes beyond left_ went to whatever lay behind the window.
  const size_t ours = std::min<size_t>(size, left_);
  left_ -= ours;
  RPC_TRACE(3, "GetData got %d bytes, ctx %p\n", ours, this);
  return ours;
}

void PayloadReader::Report(Status status) {
  RpcWorkArea& work = *std::exchange(work_, nullptr);
  work.reader = nullptr;
  work.binding->channel().Answered(work, status);
}

}  // namespace vorn::fs

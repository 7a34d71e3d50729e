#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/status.h"
#include "rpc/wire/input_buffer.h"
#include "rpc/wire/vector_list.h"

namespace vorn::fs {

struct RpcWorkArea;

// Deals with the payload that follows a delivered frame on its socket. Until it is idle again, no
// further frame is read there.
class PayloadReader {
 public:
  bool idle() const { return mode_ == Mode::kIdle; }
  bool held() const { return mode_ == Mode::kHeld; }
  uint32_t left() const { return left_; }

  // Leaves the payload in the socket until someone asks for it.
  void Hold(uint32_t length) { Begin(Mode::kHeld, length); }

  // Skips a payload that nobody wants.
  void Drain(uint32_t length) { Begin(Mode::kDraining, length); }

  // Reads the payload into `vectors`, then reports to the binding of `work`. One that does not fit
  // is reported as EPROTO at once and false returned, and the caller decides what becomes of it.
  [[nodiscard]] bool Read(uint32_t length, std::span<const iovec> vectors, RpcWorkArea& work);

  // Lets go of the vectors without a report, and skips the rest.
  void Abandon();

  // The socket is gone.
  void Fail(Status status);

  // Takes what has been read ahead. False when the socket must be read first.
  bool Advance(InputBuffer& input);

  // The part of the vectors that the socket's next bytes can go to directly.
  VectorList Unfilled() const;

  // Of `size` bytes that were read with `Unfilled` in front, counts and returns the payload's.
  size_t Received(size_t size);

 private:
  enum class Mode { kIdle, kHeld, kReading, kDraining };

  void Begin(Mode mode, uint32_t length);
  void Report(Status status);

  Mode mode_ = Mode::kIdle;
  uint32_t length_ = 0;
  uint32_t left_ = 0;
  std::span<const iovec> vectors_;  // with kReading
  RpcWorkArea* work_ = nullptr;     // with kReading
};

}  // namespace vorn::fs

#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

// What a reader of a slice reports, in place of EINVAL, for a record that it cannot finish.
inline constexpr int kPartialRecord = 999;

// A bounds-checked cursor over little-endian bytes that it does not own. Failure is sticky: from
// the first failed read on, every read gives zero or no bytes, so that a parser can read a whole
// record and then ask once.
class ByteReader {
 public:
  // `partial` says that the bytes are only a slice of a larger document.
  explicit ByteReader(std::string_view bytes, bool partial = false)
      : bytes_(bytes), partial_(partial) {}

  // The next `length` bytes, in place.
  std::string_view ReadBytes(size_t length) {
    if (ok() && length > remaining()) state_ = State::kCut;
    if (!ok()) return {};
    position_ += length;
    return {bytes_.data() + position_ - length, length};
  }

  // A number of `width` bytes, zero-extended. A width of 0 gives 0; one above 8 is malformed.
  uint64_t ReadNumber(size_t width) {
    if (width > sizeof(uint64_t)) Reject();
    const std::string_view bytes = ReadBytes(width);
    uint64_t number = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      number |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
    }
    return number;
  }

  template <typename Integer>
  Integer Read() {
    if constexpr (std::endian::native == std::endian::little) {
      // The bytes as they stand: the host's order is the stream's.
      const std::string_view bytes = ReadBytes(sizeof(Integer));
      Integer number = 0;
      if (bytes.size() == sizeof(Integer)) std::memcpy(&number, bytes.data(), sizeof(Integer));
      return number;
    } else {
      return static_cast<Integer>(ReadNumber(sizeof(Integer)));
    }
  }

  // Fails the reader over something that is all there but makes no sense.
  void Reject() {
    if (ok()) state_ = State::kRejected;
  }

  bool ok() const { return state_ == State::kOk; }
  bool cut() const { return state_ == State::kCut; }
  bool partial() const { return partial_; }

  Status status() const {
    if (ok()) return Status::Ok();
    return Status(partial_ ? kPartialRecord : EINVAL);
  }

  std::string_view buffer() const { return bytes_; }
  size_t position() const { return position_; }
  size_t remaining() const { return bytes_.size() - position_; }

 private:
  enum class State : uint8_t { kOk, kCut, kRejected };

  std::string_view bytes_;
  size_t position_ = 0;
  bool partial_;
  State state_ = State::kOk;
};

}  // namespace vorn::fs

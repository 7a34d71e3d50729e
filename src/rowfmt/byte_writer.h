#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/check.h"

namespace vorn::fs {

// Receives an encoder's output piece by piece. A piece is valid only during the call.
using ByteSink = std::function<void(std::string_view)>;

// A sink that appends to `out`, which must outlive it.
inline ByteSink AppendBytes(std::string* out) {
  return [out](std::string_view bytes) { out->append(bytes); };
}

// The few dozen bytes of a record's descriptors, put together on the stack.
class RecordBytes {
 public:
  // Adds the low `width` bytes of `number`, little-endian.
  void PutNumber(uint64_t number, size_t width) {
    VORN_DCHECK(width <= sizeof(number) && size_ + width <= bytes_.size());
    for (size_t i = 0; i < width; ++i) {
      bytes_[size_++] = static_cast<char>(number >> (8 * i));
    }
  }

  void PutByte(unsigned byte) { PutNumber(byte, 1); }

  size_t size() const { return size_; }
  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  // The longest run is the head of an array element with three explicit times and a decimal.
  std::array<char, 96> bytes_;
  size_t size_ = 0;
};

// Hands bytes to a sink and counts them.
class ByteWriter {
 public:
  explicit ByteWriter(ByteSink sink) : sink_(std::move(sink)) {}

  void Write(std::string_view bytes) {
    if (bytes.empty()) return;
    sink_(bytes);
    offset_ += bytes.size();
  }

  // Writes the low `width` bytes of `number`, little-endian, as one piece.
  void WriteNumber(uint64_t number, size_t width) {
    RecordBytes bytes;
    bytes.PutNumber(number, width);
    Write(bytes.view());
  }

  size_t getWriterOffset() const { return offset_; }

 private:
  ByteSink sink_;
  size_t offset_ = 0;
};

}  // namespace vorn::fs

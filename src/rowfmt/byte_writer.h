#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Hands bytes to a sink and counts them. While a `Batch` of it lives, pieces that fit are gathered
// and reach the sink together: when the outermost batch ends, or before a piece that does not fit.
class ByteWriter {
 public:
  explicit ByteWriter(ByteSink sink) : sink_(std::move(sink)) {}
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  // The pieces of one operation, handed on as one; everything has reached the sink once the
  // outermost batch of the writer ends.
  class Batch {
   public:
    explicit Batch(ByteWriter& writer) : writer_(writer) { ++writer_.batches_; }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
      if (--writer_.batches_ == 0) writer_.Flush();
    }

   private:
    ByteWriter& writer_;
  };

  // The most bytes a batch gathers before it hands them on.
  static constexpr size_t kGathered = 256;

  void Write(std::string_view bytes) {
    if (bytes.empty()) return;
    offset_ += bytes.size();
    if (batches_ > 0 && bytes.size() <= kGathered - gathered_) {
      std::memcpy(gathering_.data() + gathered_, bytes.data(), bytes.size());
      gathered_ += bytes.size();
      return;
    }
    Flush();
    sink_(bytes);
  }

  // Writes the low `width` bytes of `number`, little-endian, as one piece.
  void WriteNumber(uint64_t number, size_t width) {
    if (batches_ > 0 && width <= kGathered - gathered_) {
      VORN_DCHECK(width <= sizeof(number));
      offset_ += width;
      for (size_t i = 0; i < width; ++i) {
        gathering_[gathered_++] = static_cast<char>(number >> (8 * i));
      }
      return;
    }
    RecordBytes bytes;
    bytes.PutNumber(number, width);
    Write(bytes.view());
  }

  size_t getWriterOffset() const { return offset_; }

 private:
  void Flush() {
    if (gathered_ == 0) return;
    const size_t gathered = std::exchange(gathered_, 0);
    sink_({gathering_.data(), gathered});
  }

  ByteSink sink_;
  size_t offset_ = 0;
  int batches_ = 0;
  size_t gathered_ = 0;
  std::array<char, kGathered> gathering_;
};

}  // namespace vorn::fs

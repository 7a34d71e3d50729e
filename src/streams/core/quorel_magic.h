#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn::fs {

// The base of every streams object that the C interface hands out. Its tag lets each entry point
// check that a handle is of the kind it expects; the destructor clears it, so that a destroyed
// handle never passes the check again.
class QuorelMagic {
 public:
  static constexpr uint32_t kAdmin = 0;
  static constexpr uint32_t kConfig = 0x11111111;
  static constexpr uint32_t kTopicPartition = 0x22222222;
  static constexpr uint32_t kConsumer = 0x33333333;
  static constexpr uint32_t kConsumerRecord = 0x44444444;
  static constexpr uint32_t kProducer = 0x55555555;
  static constexpr uint32_t kProducerRecord = 0x66666666;

  explicit QuorelMagic(uint32_t tag) : magic_(tag) {}
  QuorelMagic(const QuorelMagic&) = default;
  QuorelMagic& operator=(const QuorelMagic&) = default;
  virtual ~QuorelMagic() { magic_ = 0; }

  uint32_t magic() const { return magic_; }

  // Whether `handle` is a live object of kind `tag`. Null is not. The tag is read as bytes, since a
  // caller may hand in what is no longer an object, or never was one of ours.
  static bool Is(const void* handle, uint32_t tag) {
    if (handle == nullptr) return false;
    uint32_t found = 0;
    std::memcpy(&found, static_cast<const char*>(handle) + TagOffset(), sizeof found);
    return found == tag;
  }

 protected:
  void ClearMagic() { magic_ = 0; }

 private:
  static size_t TagOffset() {
    static const size_t offset = [] {
      const QuorelMagic probe(0);
      return static_cast<size_t>(reinterpret_cast<const char*>(&probe.magic_) -
                                 reinterpret_cast<const char*>(&probe));
    }();
    return offset;
  }

  uint32_t magic_;
};

}  // namespace vorn::fs

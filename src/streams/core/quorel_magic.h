#pragma once

#include <atomic>
#include <cstdint>

namespace vorn::fs {

// The base of every streams object that the C interface hands out. Its tag lets each entry point
// check that a handle is of the kind it expects. Every live object is listed from its construction
// to its destruction, so that a handle already destroyed, or one that was never ours, is refused
// without its memory being read. ClearMagic refuses an object that is still to be destroyed, or
// one kept for reuse; SetMagic gives such an object its kind again when it is handed out anew.
//
// Any thread may construct, check and destroy objects; an object must not be destroyed while
// another thread checks or uses it. A thread's checks of a producer, consumer, topic partition,
// configuration or admin object take no lock while no object of those kinds has been destroyed
// since its last check of it; records, which come and go by the million, are checked under the
// lock every time.
class QuorelMagic {
 public:
  static constexpr uint32_t kAdmin = 0;
  static constexpr uint32_t kConfig = 0x11111111;
  static constexpr uint32_t kTopicPartition = 0x22222222;
  static constexpr uint32_t kConsumer = 0x33333333;
  static constexpr uint32_t kConsumerRecord = 0x44444444;
  static constexpr uint32_t kProducer = 0x55555555;
  static constexpr uint32_t kProducerRecord = 0x66666666;

  explicit QuorelMagic(uint32_t tag);
  QuorelMagic(const QuorelMagic& other);
  // Takes the other's tag; the object stays counted as the kind it was made as.
  QuorelMagic& operator=(const QuorelMagic& other);
  virtual ~QuorelMagic();

  uint32_t magic() const { return magic_.load(std::memory_order_relaxed); }

  // Whether `handle` is a live object of kind `tag`. Null is not, nor is an address that no live
  // object has: a caller may hand in what is no longer an object, or never was one of ours.
  static bool Is(const void* handle, uint32_t tag);

 protected:
  void ClearMagic() { magic_.store(0, std::memory_order_relaxed); }
  void SetMagic(uint32_t tag) { magic_.store(tag, std::memory_order_relaxed); }

 private:
  // Read by checks on any thread, some of them without a lock, while a close may clear it.
  std::atomic<uint32_t> magic_;
  // Made as a record: its destruction leaves the other kinds' checks as they are.
  const bool record_;
};

}  // namespace vorn::fs

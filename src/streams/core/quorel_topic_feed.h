#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "streams/core/quorel_magic.h"

namespace vorn::fs {

// What a producer caches on a partition handle: its send buffer of the partition. Opaque here.
class CachedSendBuffer {
 public:
  virtual ~CachedSendBuffer() = default;
};

// One partition of one topic of one stream: what the consumer keys its partitions by, what the
// offset queries take, and what the C interface hands out as a topic-partition handle. Its names
// are normalised against the default cluster once, before it is hashed or compared, so that a
// partition named by either form of its stream path is the same partition.
//
// Normalising, hashing and comparing are safe from any thread; the partition id in use is the
// holder's to change.
class QuorelTopicFeed : public QuorelMagic {
 public:
  // Two names.
  QuorelTopicFeed(std::string_view stream, std::string_view topic, int32_t partition,
                  bool cache_send_buffer);
  // A full name ("/s:t") split by the caller at the given lengths.
  QuorelTopicFeed(std::string_view full_name, uint32_t stream_length, uint32_t topic_length,
                  int32_t partition, bool cache_send_buffer, int64_t start_offset = -1);
  ~QuorelTopicFeed() override;

  QuorelTopicFeed(const QuorelTopicFeed&) = delete;
  QuorelTopicFeed& operator=(const QuorelTopicFeed&) = delete;

  void Normalize();
  bool normalized() const { return normalized_.load(std::memory_order_acquire); }

  std::string_view stream() const { return stream_; }
  std::string_view topic() const { return topic_; }
  std::string_view normalized_stream() const { return normalized_stream_; }
  bool full_name_form() const { return full_name_form_; }

  // The normalised full name of a full-name handle, the name as given before it is normalised; the
  // joined name of a two-name handle. Lives as long as the handle.
  const std::string& full_name();

  int32_t requested_partition() const { return requested_partition_; }
  int32_t partition() const { return partition_; }
  void set_partition(int32_t partition) { partition_ = partition; }
  int64_t start_offset() const { return start_offset_; }
  void set_start_offset(int64_t offset) { start_offset_ = offset; }

  // Computed once, from the normalised stream, the topic and the partition id in use then.
  uint64_t hash_code() const;
  void PopulateHashCode() const;
  bool equals(const QuorelTopicFeed& other) const;

  // Whether a producer may cache its send buffer of the partition here; never for partition -1.
  bool caches_send_buffer() const { return cache_send_buffer_; }
  // The cached buffer of `owner`, a producer, or null.
  std::shared_ptr<CachedSendBuffer> GetCachedSendBufferWithRefCount(const void* owner) const;
  void SetCachedSendBufferWithRefCount(const void* owner, std::shared_ptr<CachedSendBuffer> buffer);
  void ReleaseCachedSendBuffer();

 private:
  std::string full_;  // The full-name form's name.
  std::string stream_;
  std::string topic_;
  const int32_t requested_partition_;
  int32_t partition_;
  const bool full_name_form_;
  const bool cache_send_buffer_;
  int64_t start_offset_;

  std::mutex normalize_mutex_;
  std::atomic<bool> normalized_ = false;
  std::string normalized_full_;    // Written once, before normalized_.
  std::string normalized_stream_;  // Written once, before normalized_.

  std::mutex joined_mutex_;
  std::string joined_;  // Guarded by joined_mutex_; made on first request.

  mutable std::mutex hash_mutex_;
  mutable std::atomic<bool> hash_init_ = false;
  mutable uint64_t hash_code_ = 0;  // Written once, before hash_init_.

  mutable std::mutex send_buffer_mutex_;
  const void* send_buffer_owner_ = nullptr;        // Guarded by send_buffer_mutex_.
  std::shared_ptr<CachedSendBuffer> send_buffer_;  // Guarded by send_buffer_mutex_.
};

}  // namespace vorn::fs

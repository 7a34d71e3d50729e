/*
 * Holds the identity of one topic partition and the values derived from it on demand. A handle is
 * built from two names or one full name, then normalised, then hashed and compared; hash and
 * comparison read the normalised stream, so normalising has to come first. The normalised names
 * and the hash are each made once under a mutex and then read without it behind an atomic flag.
 */
#include "streams/core/quorel_topic_feed.h"

#include "base/murmur_hash.h"
#include "streams/core/quorel_client.h"

namespace vorn::fs {

QuorelTopicFeed::QuorelTopicFeed(std::string_view stream, std::string_view topic, int32_t partition,
                                 bool cache_send_buffer)
    : QuorelMagic(kTopicPartition),
      stream_(stream),
      topic_(topic),
      requested_partition_(partition),
      partition_(partition),
      full_name_form_(false),
      cache_send_buffer_(cache_send_buffer && partition != -1),
      start_offset_(-1) {}

// For "/s:t" with lengths 2 and 1 the stream is "/s" and the topic starts at 3, past the
// separator. The start is capped at the name's size because substr throws beyond it.
QuorelTopicFeed::QuorelTopicFeed(std::string_view full_name, uint32_t stream_length,
                                 uint32_t topic_length, int32_t partition, bool cache_send_buffer,
                                 int64_t start_offset)
    : QuorelMagic(kTopicPartition),
      full_(full_name),
      stream_(full_name.substr(0, stream_length)),
      topic_(full_name.substr(std::min<size_t>(full_name.size(), stream_length + 1), topic_length)),
      requested_partition_(partition),
      partition_(partition),
      full_name_form_(true),
      cache_send_buffer_(cache_send_buffer && partition != -1),
      start_offset_(start_offset) {}

QuorelTopicFeed::~QuorelTopicFeed() = default;

void QuorelTopicFeed::Normalize() {
  if (normalized()) return;
  std::lock_guard lock(normalize_mutex_);
  // Another thread may have finished while this one waited, and names that are read without a lock
  // must not be rewritten.
  if (normalized()) return;
  std::string_view name;
  if (full_name_form_) {
    QuorelClient::GetNormalizedStreamName(full_, &name);
    normalized_full_ = name;
  }
  QuorelClient::GetNormalizedStreamName(stream_, &name);
  normalized_stream_ = name;
  normalized_.store(true, std::memory_order_release);
}

const std::string& QuorelTopicFeed::full_name() {
  if (full_name_form_) return normalized() ? normalized_full_ : full_;
  std::lock_guard lock(joined_mutex_);
  // The separator makes a joined name non-empty, so empty means not yet made. It uses the stream
  // as given, not the normalised one.
  if (joined_.empty()) joined_ = stream_ + ":" + topic_;
  return joined_;
}

uint64_t QuorelTopicFeed::hash_code() const {
  PopulateHashCode();
  return hash_code_;
}

void QuorelTopicFeed::PopulateHashCode() const {
  if (hash_init_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(hash_mutex_);
  if (hash_init_.load(std::memory_order_relaxed)) return;
  // Hashing before Normalize would fix the hash of an empty stream name for good. A later
  // set_partition does not change the hash either, so the partition has to be settled first.
  const uint64_t stream = MurmurHash64A(normalized_stream_, 0);
  const uint64_t topic = MurmurHash64A(topic_, static_cast<uint64_t>(int64_t{partition_}));
  hash_code_ = stream + topic;
  hash_init_.store(true, std::memory_order_release);
}

bool QuorelTopicFeed::equals(const QuorelTopicFeed& other) const {
  return hash_code() == other.hash_code() && normalized_stream_ == other.normalized_stream_ &&
         topic_ == other.topic_ && partition_ == other.partition_;
}

std::shared_ptr<CachedSendBuffer> QuorelTopicFeed::GetCachedSendBufferWithRefCount(
    const void* owner) const {
  if (!cache_send_buffer_) return nullptr;
  std::lock_guard lock(send_buffer_mutex_);
  return send_buffer_owner_ == owner ? send_buffer_ : nullptr;
}

void QuorelTopicFeed::SetCachedSendBufferWithRefCount(const void* owner,
                                                      std::shared_ptr<CachedSendBuffer> buffer) {
  if (!cache_send_buffer_) return;
  // Declared before the lock, so destroyed after it: if this was the last reference, the old
  // buffer's destructor runs with the mutex free.
  std::shared_ptr<CachedSendBuffer> old;
  std::lock_guard lock(send_buffer_mutex_);
  if (send_buffer_ == buffer && send_buffer_owner_ == owner) return;
  old = std::exchange(send_buffer_, std::move(buffer));
  send_buffer_owner_ = owner;
}

void QuorelTopicFeed::ReleaseCachedSendBuffer() {
  std::shared_ptr<CachedSendBuffer> old;
  std::lock_guard lock(send_buffer_mutex_);
  old = std::exchange(send_buffer_, nullptr);
  send_buffer_owner_ = nullptr;
}

}  // namespace vorn::fs

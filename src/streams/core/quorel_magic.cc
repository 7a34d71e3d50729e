#include "streams/core/quorel_magic.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dispatch/mutex.h"

namespace vorn::fs {
namespace {

// A set of addresses in one array, probed in order from an address's hash: adding one allocates
// nothing as a rule, and a look-up reads one or two cache lines.
class AddressSet {
 public:
  void Insert(const void* object) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Rebuild();
    const uintptr_t address = reinterpret_cast<uintptr_t>(object);
    for (size_t at = Home(address);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == address) return;
      if (slots_[at] == kEmpty || slots_[at] == kGone) {
        used_ += slots_[at] == kEmpty ? 1 : 0;
        ++live_;
        slots_[at] = address;
        return;
      }
    }
  }

  void Erase(const void* object) {
    if (const size_t at = Find(object); at != kNowhere) {
      slots_[at] = kGone;
      --live_;
    }
  }

  bool Contains(const void* object) const { return Find(object) != kNowhere; }

 private:
  // Neither is an object's address.
  static constexpr uintptr_t kEmpty = 0;
  static constexpr uintptr_t kGone = 1;
  static constexpr size_t kNowhere = SIZE_MAX;

  size_t Home(uintptr_t address) const {
    // Objects are at least 16 bytes apart; the low bits carry nothing.
    return static_cast<size_t>(((address >> 4) * 0x9e3779b97f4a7c15u) >> (64 - bits_));
  }

  size_t Find(const void* object) const {
    if (slots_.empty()) return kNowhere;
    const uintptr_t address = reinterpret_cast<uintptr_t>(object);
    for (size_t at = Home(address);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == address) return at;
      if (slots_[at] == kEmpty) return kNowhere;
    }
  }

  // Room for twice the live addresses, without the marks of removed ones.
  void Rebuild() {
    const size_t size = std::max<size_t>(16, std::bit_ceil((live_ + 1) * 2));
    std::vector<uintptr_t> old(size, kEmpty);
    old.swap(slots_);
    bits_ = std::countr_zero(size);
    used_ = live_ = 0;
    for (const uintptr_t address : old) {
      if (address != kEmpty && address != kGone) Insert(reinterpret_cast<const void*>(address));
    }
  }

  std::vector<uintptr_t> slots_;  // A power of two of them, or none.
  int bits_ = 0;
  size_t used_ = 0;  // Slots not empty: live addresses and the marks of removed ones.
  size_t live_ = 0;
};

// The live objects, spread over shards by address so that threads that check different handles
// seldom meet on a lock.
class LiveObjects {
 public:
  static LiveObjects& Get() {
    // Never destroyed: objects that outlive main, such as those of a host's own statics, still
    // leave the list when they go.
    static LiveObjects* const live = new LiveObjects;
    return *live;
  }

  void Add(const void* object) {
    Shard& shard = ShardOf(object);
    const MutexLock lock(shard.mutex);
    shard.objects.Insert(object);
  }

  void Remove(const void* object) {
    Shard& shard = ShardOf(object);
    const MutexLock lock(shard.mutex);
    shard.objects.Erase(object);
  }

  // Whether `object` is live and of kind `tag`, read under the lock that its destruction takes.
  template <typename ReadTag>
  bool Holds(const void* object, uint32_t tag, ReadTag read_tag) {
    Shard& shard = ShardOf(object);
    const MutexLock lock(shard.mutex);
    return shard.objects.Contains(object) && read_tag() == tag;
  }

 private:
  static constexpr size_t kShards = 64;

  // A cache line each, so that threads on neighbouring shards do not meet either.
  struct alignas(64) Shard {
    Mutex mutex;
    AddressSet objects;  // Guarded by mutex.
  };

  Shard& ShardOf(const void* object) {
    // Objects are at least 16 bytes apart; the low bits carry nothing.
    return shards_[(reinterpret_cast<uintptr_t>(object) >> 4) % kShards];
  }

  std::array<Shard, kShards> shards_;
};

bool IsRecordKind(uint32_t tag) {
  return tag == QuorelMagic::kProducerRecord || tag == QuorelMagic::kConsumerRecord;
}

// Destructions of objects that are not records. Every send checks its producer and its topic
// partition, from any number of threads at once: under a shard's lock those threads would meet on
// one mutex for every record. A thread remembers the last few such objects it found live, with the
// count as it was before it looked; while the count stands, none of them can have gone, and the
// check reads only the tag.
std::atomic<uint64_t> g_destroyed{0};

struct Sighting {
  const void* object = nullptr;
  uint64_t destroyed = 0;
};

constexpr size_t kSightings = 4;
thread_local std::array<Sighting, kSightings> t_sightings;
thread_local size_t t_next_sighting = 0;

}  // namespace

QuorelMagic::QuorelMagic(uint32_t tag) : magic_(tag), record_(IsRecordKind(tag)) {
  LiveObjects::Get().Add(this);
}

QuorelMagic::QuorelMagic(const QuorelMagic& other) : magic_(other.magic()), record_(other.record_) {
  LiveObjects::Get().Add(this);
}

QuorelMagic& QuorelMagic::operator=(const QuorelMagic& other) {
  magic_.store(other.magic(), std::memory_order_relaxed);
  return *this;
}

QuorelMagic::~QuorelMagic() {
  LiveObjects::Get().Remove(this);
  if (!record_) g_destroyed.fetch_add(1, std::memory_order_acq_rel);
  magic_.store(0, std::memory_order_relaxed);
}

bool QuorelMagic::Is(const void* handle, uint32_t tag) {
  if (handle == nullptr) return false;
  // A live object's handle is the address of its QuorelMagic part, which comes first.
  const auto* object = static_cast<const QuorelMagic*>(handle);
  const auto read_tag = [object] { return object->magic(); };
  if (IsRecordKind(tag)) return LiveObjects::Get().Holds(handle, tag, read_tag);
  const uint64_t destroyed = g_destroyed.load(std::memory_order_acquire);
  for (const Sighting& seen : t_sightings) {
    if (seen.object == handle && seen.destroyed == destroyed) return read_tag() == tag;
  }
  if (!LiveObjects::Get().Holds(handle, tag, read_tag)) return false;
  t_sightings[t_next_sighting++ % kSightings] = {.object = handle, .destroyed = destroyed};
  return true;
}

}  // namespace vorn::fs

#include "streams/core/quorel_magic.h"

#include <array>
#include <cstddef>
#include <unordered_set>

#include "dispatch/mutex.h"

namespace vorn::fs {
namespace {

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
    shard.objects.insert(object);
  }

  void Remove(const void* object) {
    Shard& shard = ShardOf(object);
    const MutexLock lock(shard.mutex);
    shard.objects.erase(object);
  }

  // Whether `object` is live and of kind `tag`, read under the lock that its destruction takes.
  template <typename ReadTag>
  bool Holds(const void* object, uint32_t tag, ReadTag read_tag) {
    Shard& shard = ShardOf(object);
    const MutexLock lock(shard.mutex);
    return shard.objects.contains(object) && read_tag() == tag;
  }

 private:
  static constexpr size_t kShards = 64;

  struct Shard {
    Mutex mutex;
    std::unordered_set<const void*> objects;  // Guarded by mutex.
  };

  Shard& ShardOf(const void* object) {
    // Objects are at least 16 bytes apart; the low bits carry nothing.
    return shards_[(reinterpret_cast<uintptr_t>(object) >> 4) % kShards];
  }

  std::array<Shard, kShards> shards_;
};

}  // namespace

QuorelMagic::QuorelMagic(uint32_t tag) : magic_(tag) { LiveObjects::Get().Add(this); }

QuorelMagic::QuorelMagic(const QuorelMagic& other) : magic_(other.magic_) {
  LiveObjects::Get().Add(this);
}

QuorelMagic::~QuorelMagic() {
  LiveObjects::Get().Remove(this);
  magic_ = 0;
}

bool QuorelMagic::Is(const void* handle, uint32_t tag) {
  if (handle == nullptr) return false;
  // A live object's handle is the address of its QuorelMagic part, which comes first.
  const auto* object = static_cast<const QuorelMagic*>(handle);
  return LiveObjects::Get().Holds(handle, tag, [object] { return object->magic_; });
}

}  // namespace vorn::fs

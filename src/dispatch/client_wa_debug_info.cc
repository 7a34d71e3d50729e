/*
 * Keeps a process-wide map from serial number to work area, under one mutex. Init adds an object's
 * entry, the destructor removes it, and FetchClientWAInfo copies out the matching pointers.
 */
#include "dispatch/client_wa_debug_info.h"

#include <map>
#include <mutex>

namespace vorn::fs {
namespace {

struct Registry {
  struct Entry {
    ClientWAType type;
    void* wa;
  };

  std::mutex mutex;
  std::map<uint64_t, Entry> by_serial;  // Guarded by mutex.
  uint64_t last_serial = 0;             // Guarded by mutex.
};

Registry& TheRegistry() {
  // Never deleted, so objects destroyed during process exit still find it.
  static auto* registry = new Registry;
  return *registry;
}

}  // namespace

ClientWADebugInfo::~ClientWADebugInfo() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.by_serial.erase(serial_);
}

void ClientWADebugInfo::Init(ClientWAType type, void* wa) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  // A second Init replaces the first entry. Before the first, serial_ is 0, which no entry has.
  registry.by_serial.erase(serial_);
  serial_ = ++registry.last_serial;
  registry.by_serial[serial_] = {type, wa};
}

std::vector<void*> FetchClientWAInfo(ClientWAType type) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  std::vector<void*> found;
  for (const auto& [serial, entry] : registry.by_serial) {
    if (type == kAnyClientWAType || entry.type == type) {
      found.push_back(entry.wa);
    }
  }
  return found;
}

}  // namespace vorn::fs

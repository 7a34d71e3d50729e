#include "api/jni/fs/java_clients.h"

#include <map>
#include <vector>

#include "api/jni/support/java_values.h"
#include "client/vor_client.h"
#include "dispatch/fork_guard.h"
#include "dispatch/mutex.h"

namespace vorn::fs::jni {
namespace {

struct Held {
  std::vector<ClientHandle> opens;  // One for each open not yet closed.
  std::optional<std::string> kept;
};

Mutex g_mutex;
std::map<jlong, Held> g_held;  // Guarded by g_mutex. An entry stays while the client can live.

}  // namespace

jlong HoldForJava(ClientHandle client, std::optional<std::string> kept) {
  const jlong handle = ToHandle(client.get());
  const MutexLock lock(g_mutex);
  Held& held = g_held[handle];
  held.opens.push_back(std::move(client));
  if (!held.kept) held.kept = std::move(kept);
  return handle;
}

void ReleaseForJava(jlong handle) {
  ClientHandle released;  // Let go of outside the lock.
  const MutexLock lock(g_mutex);
  if (const auto found = g_held.find(handle);
      found != g_held.end() && !found->second.opens.empty()) {
    // The entry remains: the registry still owns the client, and a later open brings it back.
    released = std::move(found->second.opens.back());
    found->second.opens.pop_back();
  }
}

VorClient* JavaClient(jlong handle) {
  // Every native that has a client or a file begins here.
  if (!CheckNotForkedChild().ok()) return nullptr;
  const MutexLock lock(g_mutex);
  const auto found = g_held.find(handle);
  return found != g_held.end() && !found->second.opens.empty() ? found->second.opens.front().get()
                                                               : nullptr;
}

std::string KeptString(jlong handle) {
  const MutexLock lock(g_mutex);
  const auto found = g_held.find(handle);
  return found != g_held.end() ? found->second.kept.value_or("") : "";
}

}  // namespace vorn::fs::jni

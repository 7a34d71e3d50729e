// The gateway's word that the names of an object have changed behind the client's back.

#include <string>
#include <string_view>

#include "client/vor_client.h"
#include "file/names/cached_paths.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

// The object-store's two directories below an object's path.
constexpr std::string_view kObjectDirectories[] = {"olt", "odt"};

}  // namespace

void InvalClntCaches(uint64_t fs, const char* name, int /*nameLen*/, const char* path, int pathLen,
                     const Fid* dirFid, const Fid* parentFid) {
  CachedPaths& caches = reinterpret_cast<VorClient*>(fs)->Attached<CachedPaths>();
  caches.DeletePathFromCache(path);
  const std::string_view prefix(path, pathLen > 0 ? pathLen : 0);
  for (const std::string_view directory : kObjectDirectories) {
    caches.DeletePathFromCache(std::string(prefix) + "/" + std::string(directory));
  }
  caches.RemovePathFromDirentCache(*parentFid, name);
  for (const std::string_view directory : kObjectDirectories) {
    caches.RemovePathFromDirentCache(*dirFid, directory);
  }
}

}  // namespace vorn::fs

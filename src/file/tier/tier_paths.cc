#include "file/tier/tier_paths.h"

#include <atomic>

namespace vorn::fs {
namespace {

constinit std::atomic<TierPathOpener> path_opener = nullptr;

}  // namespace

void InstallTierPathOpener(TierPathOpener opener) { path_opener = opener; }

Result<InodeRef> OpenTierPath(VorClient& client, std::string_view path) {
  const TierPathOpener opener = path_opener.load();
  if (opener == nullptr) return Status(ENOSYS);
  return opener(client, path);
}

}  // namespace vorn::fs

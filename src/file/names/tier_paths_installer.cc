// The tier operations open their paths by the path walk, which stands above them.

#include "client/vor_client.h"
#include "file/names/file_opener.h"
#include "file/tier/tier_paths.h"

namespace vorn::fs {
namespace {

Result<InodeRef> OpenForTier(VorClient& client, std::string_view path) {
  return client.Attached<FileOpener>().Open(path);
}

[[maybe_unused]] const bool installed = [] {
  InstallTierPathOpener(OpenForTier);
  return true;
}();

}  // namespace
}  // namespace vorn::fs

/*
 * Builds the fid cache on the client's inode table and passes on its disabling switches.
 */
#include "file/inode/name_caches.h"

#include "client/vor_client.h"
#include "file/inode/inode_tab.h"

namespace vorn::fs {

NameCaches::NameCaches(VorClient& client)
    : fids(client.Attached<InodeTab>(), client.name_cache_disabled()),
      dirents(client.dirent_cache_disabled()) {}

}  // namespace vorn::fs

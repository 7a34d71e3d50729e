/*
 * Builds the table-service operation classes for one client and keeps its cached table metadata
 * within two limits. Both checks read the shared byte counter and free memory through the inode
 * table's EvictOldestCache: one evicts at most once and reports, the other repeats until the total
 * fits.
 */
#include "table/core/table_client.h"

#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "file/inode/inode_tab.h"
#include "table/core/bulk_requests.h"
#include "table/core/family_admin.h"
#include "table/core/replicas.h"
#include "table/core/row_requests.h"
#include "table/core/table_attrs.h"
#include "table/core/table_creator.h"
#include "table/core/table_indexes.h"
#include "table/core/table_opener.h"
#include "table/core/tablet_admin.h"
#include "table/core/tablet_locator.h"

namespace vorn::fs {

// Each part receives *this before construction is complete, so its constructor should do no more
// than keep the reference.
TableClient::TableClient(VorClient& client)
    : client_(client),
      attrs_(std::make_unique<TableAttrs>(*this)),
      families_(std::make_unique<FamilyAdmin>(*this)),
      locator_(std::make_unique<TabletLocator>(*this)),
      opener_(std::make_unique<TableOpener>(*this)),
      creator_(std::make_unique<TableCreator>(*this)),
      indexes_(std::make_unique<TableIndexes>(*this)),
      rows_(std::make_unique<RowRequests>(*this)),
      bulk_(std::make_unique<BulkRequests>(*this)),
      tablets_(std::make_unique<TabletAdmin>(*this)),
      replicas_(std::make_unique<Replicas>(*this)) {}

// Defined here because the unique_ptr members need the complete operation classes, which the
// header only declares.
TableClient::~TableClient() = default;

bool TableClient::TableCacheCheckMax(const Fid& table) {
  // Taken before the eviction, so the answer is still true when that eviction brings the total
  // under the limit. A total equal to the limit is not over it.
  const bool over = cache_bytes_->total() > uint64_t(Settings().tables.cache_max_size);
  if (over) client_.Attached<InodeTab>().EvictOldestCache();
  VORN_DEBUG(Inode, "TableCacheCheckMax returning %d for %llu.%llu.%llu", over ? 1 : 0, table);
  return over;
}

void TableClient::CheckAndReleaseCacheMemory() {
  const uint64_t limit = Settings().tables.cache_max_lru_size;
  const uint64_t before = cache_bytes_->total();
  int ejected = 0;
  // The second condition ends the loop when nothing more can be evicted, even if the total is
  // still above the limit.
  while (cache_bytes_->total() > limit && client_.Attached<InodeTab>().EvictOldestCache()) {
    ++ejected;
  }
  const uint64_t after = cache_bytes_->total();
  // Other threads may add bytes meanwhile. With 500 before and 520 after, the unsigned difference
  // would wrap, so 0 is shown.
  VORN_DEBUG(Inode, "tableCachedInfoSize_ is %u bytes, inodes ejected %d, memFreed = %u", after,
             ejected, before > after ? before - after : 0);
}

}  // namespace vorn::fs

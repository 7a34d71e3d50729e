#pragma once

#include <atomic>
#include <memory>

#include "base/fid.h"
#include "client/attachments.h"
#include "table/core/table_cache_bytes.h"

namespace vorn::fs {

class VorClient;
class TableAttrs;
class FamilyAdmin;
class TabletLocator;
class TableOpener;
class TableCreator;
class TableIndexes;
class RowRequests;
class BulkRequests;
class TabletAdmin;
class Replicas;

// What the table client keeps for one client: the bytes of metadata its tables cache, the switch
// that stream producers read, and the classes of the table-service operations. Each operation
// class is reached from here and keeps no state of its own beyond what it is built with.
//
// Thread-safe. Get it with `client.Attached<TableClient>()`.
class TableClient : public ClientAttachment {
 public:
  explicit TableClient(VorClient& client);
  ~TableClient() override;

  VorClient& client() const { return client_; }

  // The operations, by the part of the service they use.
  TableAttrs& attrs() const { return *attrs_; }
  FamilyAdmin& families() const { return *families_; }
  TabletLocator& locator() const { return *locator_; }
  TableOpener& opener() const { return *opener_; }
  TableCreator& creator() const { return *creator_; }
  TableIndexes& indexes() const { return *indexes_; }
  RowRequests& rows() const { return *rows_; }
  BulkRequests& bulk() const { return *bulk_; }
  TabletAdmin& tablets() const { return *tablets_; }
  Replicas& replicas() const { return *replicas_; }

  const std::shared_ptr<TableCacheBytes>& cache_bytes() const { return cache_bytes_; }

  // True when the cached metadata is above the larger limit; a writer then caches nothing. Has one
  // released table drop its metadata when so.
  bool TableCacheCheckMax(const Fid& table);

  // Has released tables drop their metadata, oldest first, until the total is within the smaller
  // limit. Call it with no table's lock held.
  void CheckAndReleaseCacheMemory();

  // Whether producers put the message count into the row keys of a stream's messages: as the last
  // successful attribute read said, or as a stream flush set it.
  bool msg_count_key() const { return msg_count_key_.load(std::memory_order_relaxed); }
  void set_msg_count_key(bool on) { msg_count_key_.store(on, std::memory_order_relaxed); }

 private:
  VorClient& client_;
  const std::shared_ptr<TableCacheBytes> cache_bytes_ = std::make_shared<TableCacheBytes>();
  std::atomic<bool> msg_count_key_ = false;

  const std::unique_ptr<TableAttrs> attrs_;
  const std::unique_ptr<FamilyAdmin> families_;
  const std::unique_ptr<TabletLocator> locator_;
  const std::unique_ptr<TableOpener> opener_;
  const std::unique_ptr<TableCreator> creator_;
  const std::unique_ptr<TableIndexes> indexes_;
  const std::unique_ptr<RowRequests> rows_;
  const std::unique_ptr<BulkRequests> bulk_;
  const std::unique_ptr<TabletAdmin> tablets_;
  const std::unique_ptr<Replicas> replicas_;
};

}  // namespace vorn::fs

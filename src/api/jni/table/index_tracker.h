#pragma once

// VornJniIndexSyncStateTracker: how far the indexes of a table have caught up with a put time over
// a set of key ranges, each range cut into one piece per tablet, which the client's periodic
// tracker checks with the tablets' servers.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "file/inode/inode_ref.h"
#include "table/put/row_objects.h"

namespace vorn::fs {
class Table;
class TabletSyncStateTracker;
}  // namespace vorn::fs

namespace vorn::fs::jni {

class VornJniIndexSyncStateTracker : public ApiCommonIndexSyncStateTracker {
 public:
  using Range = std::pair<std::string, std::string>;  // An empty end: to the end of the table.

  // The pieces of `ranges`, queued for their checks; the first failure of a tablet lookup, with
  // nothing left queued.
  static Result<std::unique_ptr<VornJniIndexSyncStateTracker>> Make(
      Inode& table, const std::vector<Range>& ranges, int64_t putTime);
  ~VornJniIndexSyncStateTracker() override;

  // Synced once every piece is done, with the shortest estimate of those still waiting. A piece
  // that was cut anew no longer counts once the pieces that replace it are listed; a failure to
  // cut one anew, or a check's failure other than ERANGE and ESTALE, is the result.
  Status checkIndexState(bool* synced, int64_t* estimatedWaitMs);

  // Stops every check; later re-cuts do nothing. Before the tracker is destroyed.
  void release();

  // The periodic tracker's: the piece's tablet has moved or split.
  void reenqueueKeyRange(TabletSyncStateTracker* tracker) override;

 private:
  struct Piece {
    std::shared_ptr<TabletSyncStateTracker> tracker;
    Fid tablet;
    bool replaced = false;
  };

  VornJniIndexSyncStateTracker(Inode& table, int64_t putTime);

  // Cuts [start, end) against the tablets. With `merge` a piece in the tablet of the list's last
  // piece widens that one, before any is queued. New pieces are appended, and given to `made`.
  Status addNewKeyRange(const std::string& start, const std::string& end, bool merge,
                        std::vector<std::shared_ptr<TabletSyncStateTracker>>* made);

  const InodePin table_;  // Pinned while the tracker lives.
  const int64_t putTime_;
  Mutex mutex_;
  std::vector<Piece> pieces_;  // Guarded by mutex_, in key order.
  int recutError_ = 0;         // Guarded by mutex_.
  bool released_ = false;      // Guarded by mutex_.
};

}  // namespace vorn::fs::jni

#include "api/jni/table/index_tracker.h"

#include <algorithm>
#include <cerrno>

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/tablet_locator.h"
#include "table/scan/sync_tracker.h"

namespace vorn::fs::jni {
namespace {

// The larger of two piece ends, an empty one being the end of the table.
std::string WiderEnd(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return {};
  return std::max(a, b);
}

}  // namespace

VornJniIndexSyncStateTracker::VornJniIndexSyncStateTracker(Inode& table, int64_t putTime)
    : table_(table), putTime_(putTime) {}

VornJniIndexSyncStateTracker::~VornJniIndexSyncStateTracker() = default;

Result<std::unique_ptr<VornJniIndexSyncStateTracker>> VornJniIndexSyncStateTracker::Make(
    Inode& table, const std::vector<Range>& ranges, int64_t putTime) {
  std::unique_ptr<VornJniIndexSyncStateTracker> made(
      new VornJniIndexSyncStateTracker(table, putTime));
  for (const auto& [start, end] : ranges) {
    VORN_TRY(made->addNewKeyRange(start, end, true, nullptr));
  }
  IndexSyncTrackers& trackers = table.client().Attached<IndexSyncTrackers>();
  trackers.StartPeriodicIndexSyncStateTracker();
  const MutexLock lock(made->mutex_);
  for (const Piece& piece : made->pieces_) {
    trackers.EnqueueTabletSyncStateTracker(piece.tracker, true);
  }
  return made;
}

Status VornJniIndexSyncStateTracker::addNewKeyRange(
    const std::string& start, const std::string& end, bool merge,
    std::vector<std::shared_ptr<TabletSyncStateTracker>>* made) {
  Table& table = table_->Attached<Table>();
  TabletLocator& locator = table_->client().Attached<TableClient>().locator();
  std::string from = start;
  while (true) {
    Result<std::shared_ptr<const TabletEntry>> found = locator.GetTabletEntry(table, from);
    if (!found.ok()) return found.status();
    const TabletEntry& tablet = **found;
    const bool last = tablet.end.empty() || (!end.empty() && !(tablet.end < end));
    const std::string pieceEnd = last ? end : tablet.end;
    bool merged = false;
    if (merge) {
      const MutexLock lock(mutex_);
      // Ranges in one tablet are checked as one piece, which only ever widens.
      if (!pieces_.empty() && pieces_.back().tablet == tablet.fid) {
        Piece& tail = pieces_.back();
        // Ranges may come in any order: the piece covers both.
        const std::string wider = WiderEnd(tail.tracker->end_key(), pieceEnd);
        const std::string lower = std::min(tail.tracker->start_key(), from);
        Result<std::shared_ptr<TabletSyncStateTracker>> widened =
            TabletSyncStateTracker::Make(table, lower, wider, tablet, putTime_, this);
        if (!widened.ok()) return widened.status();
        tail.tracker = *std::move(widened);
        merged = true;
      }
    }
    if (!merged) {
      Result<std::shared_ptr<TabletSyncStateTracker>> piece =
          TabletSyncStateTracker::Make(table, from, pieceEnd, tablet, putTime_, this);
      if (!piece.ok()) return piece.status();
      const MutexLock lock(mutex_);
      if (released_) return Status::Ok();
      pieces_.push_back({.tracker = *piece, .tablet = tablet.fid});
      if (made != nullptr) made->push_back(*std::move(piece));
    }
    if (last) return Status::Ok();
    from = tablet.end;
  }
}

void VornJniIndexSyncStateTracker::reenqueueKeyRange(TabletSyncStateTracker* tracker) {
  {
    const MutexLock lock(mutex_);
    if (released_) return;
  }
  std::vector<std::shared_ptr<TabletSyncStateTracker>> made;
  const Status cut = addNewKeyRange(tracker->start_key(), tracker->end_key(), false, &made);
  const MutexLock lock(mutex_);
  if (!cut.ok()) recutError_ = cut.code();
  // The piece counts until the pieces that cover its range anew are listed: a look while they
  // were being cut would otherwise find the range synced before any of them was checked.
  if (cut.ok()) {
    for (Piece& piece : pieces_) {
      if (piece.tracker.get() == tracker) piece.replaced = true;
    }
  }
  // Every listed piece is queued, also after a failed cut or a release that came meanwhile: a
  // release waits until the queue has stopped each of the pieces it took.
  IndexSyncTrackers& trackers = table_->client().Attached<IndexSyncTrackers>();
  for (const auto& piece : made) trackers.EnqueueTabletSyncStateTracker(piece, false);
}

Status VornJniIndexSyncStateTracker::checkIndexState(bool* synced, int64_t* estimatedWaitMs) {
  const MutexLock lock(mutex_);
  if (recutError_ != 0) return Status(recutError_);
  *synced = true;
  *estimatedWaitMs = INT64_MAX;
  for (const Piece& piece : pieces_) {
    if (piece.replaced) continue;
    const int state = piece.tracker->last_status();
    if (state != 0 && state != ERANGE && state != ESTALE) return Status(state);
    if (piece.tracker->IsDone()) continue;
    *synced = false;
    *estimatedWaitMs = std::min(*estimatedWaitMs, piece.tracker->EstimatedWaitMs());
  }
  return Status::Ok();
}

void VornJniIndexSyncStateTracker::release() {
  std::vector<Piece> pieces;
  {
    const MutexLock lock(mutex_);
    released_ = true;
    pieces.swap(pieces_);
  }
  // Outside the lock: Abort waits for a running check, which may be re-cutting under it.
  for (const Piece& piece : pieces) piece.tracker->Abort();
}

}  // namespace vorn::fs::jni

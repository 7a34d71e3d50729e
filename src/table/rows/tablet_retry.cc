#include "table/rows/tablet_retry.h"

#include <algorithm>
#include <cerrno>

#include "base/trace.h"
#include "client/vor_client.h"
#include "dispatch/sleep.h"
#include "file/inode/inode.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/core/tablet_locator.h"

namespace vorn::fs {
namespace {

TabletLocator& LocatorOf(Inode& inode) { return inode.client().Attached<TableClient>().locator(); }

}  // namespace

TabletRetry::TabletRetry(Inode& inode, std::string_view key, RetryLines lines, RetryPause pause)
    : inode_(inode),
      table_(inode.Attached<Table>()),
      key_(key),
      lines_(lines),
      pause_(pause),
      next_pause_(pause.first) {}

Status TabletRetry::Lookup() {
  VORN_ASSIGN(tablet_, LocatorOf(inode_).GetTabletEntry(table_, key_));
  return Status::Ok();
}

Status TabletRetry::Relookup() {
  LocatorOf(inode_).ForgetStaleTablet(table_, tablet_->fid);
  return Lookup();
}

void TabletRetry::Pause() {
  if (next_pause_ <= Duration::zero()) return;
  Sleep(next_pause_);
  next_pause_ = std::min(next_pause_ + pause_.step, pause_.most);
}

Status TabletRetry::NewTablet() {
  LocatorOf(inode_).InvalidateTabletEntry(table_, *tablet_);
  Pause();
  return Lookup();
}

bool TabletRetry::Repair(Status* answer) {
  if (answer->code() == ERANGE) {
    if (lines_.range != nullptr) VORN_DEBUG(ApiCommon, lines_.range, table_.name());
    if (const Status found = NewTablet(); !found.ok()) {
      *answer = found;
      return false;
    }
    return true;
  }
  if (answer->code() == ESTALE) {
    const Fid old = tablet_->fid;
    if (const Status found = Relookup(); !found.ok()) {
      *answer = found;
      return false;
    }
    if (tablet_->fid == old) return false;
    if (lines_.moved != nullptr) VORN_DEBUG(ApiCommon, lines_.moved, table_.name());
    return true;
  }
  return false;
}

void RefreshSchemaIf(Inode& inode, bool asked) {
  if (!asked) return;
  (void)inode.client().Attached<TableClient>().opener().UpdateSchema(inode.Attached<Table>());
}

uint64_t SchemaVersion(const Table& table) {
  const auto schema = table.schema();
  return schema != nullptr ? schema->version() : 0;
}

}  // namespace vorn::fs

#include "table/core/tablet_entry.h"

#include "proto/dbserver.pb.h"

namespace vorn::fs {

TabletEntry TabletEntry::From(const TabletDesc& desc) {
  TabletEntry entry{.start = desc.startkey(), .end = desc.endkey(), .fid = Fid::From(desc.fid())};
  if (desc.has_quoreltimerange()) {
    entry.time_range = TimeRange{desc.quoreltimerange().mints(), desc.quoreltimerange().maxts()};
  }
  return entry;
}

}  // namespace vorn::fs

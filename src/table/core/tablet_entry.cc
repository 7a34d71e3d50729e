#include "table/core/tablet_entry.h"

#include "proto/dbserver.pb.h"

namespace vorn::fs {

void TabletEntry::set_fields(const TabletDesc& desc) {
  start = desc.startkey();
  end = desc.endkey();
  fid = Fid::From(desc.fid());
  if (desc.has_quoreltimerange()) {
    time_range = TimeRange{desc.quoreltimerange().mints(), desc.quoreltimerange().maxts()};
  }
}

}  // namespace vorn::fs

#include "table/core/tablet_entry.h"

#include <utility>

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

SharedKeyRange::SharedKeyRange(std::string start, std::string end) {
  auto keys =
      std::make_shared<const std::pair<std::string, std::string>>(std::move(start), std::move(end));
  start_ = keys->first;
  end_ = keys->second;
  holder_ = std::move(keys);
}

}  // namespace vorn::fs

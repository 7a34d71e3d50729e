#pragma once

#include <span>

#include "standin/fileserver/file_options.h"
#include "standin/fileserver/grants.h"
#include "standin/fileserver/store.h"
#include "standin/fileserver/tree.h"
#include "standin/table.h"

namespace vorn::standin::fileserver {

// Memory that a client in this process shares with the file servers, for the local road.
struct SharedRegion {
  int32_t id = 0;
  std::span<char> bytes = {};
};

// All that the file servers of one cluster keep.
struct State {
  State(Catalog& catalog, const FileOptions& options) : store(catalog, options), tree(store) {}

  Store store;
  Tree tree;
  FileSettings settings;
  Grants grants;
  Table<SharedRegion> regions;
};

}  // namespace vorn::standin::fileserver

#pragma once

#include <string_view>

#include "cldb/container_cache.h"

namespace vorn::fs {

class CacheContext;

// Turns a container record into `entry`, giving its servers slots in the table. The entry is left
// without servers when the record names none that can be reached.
void PopulateEntry(CidCacheEntry& entry, ServerTable& servers, const cldb::ContainerInfo& record,
                   const RecordOptions& options, const CacheContext& context,
                   std::string_view topology);

}  // namespace vorn::fs

#include "config/init_params.h"

#include "base/trace.h"
#include "config/table_mapping.h"

namespace vorn::fs {

int VorClientInitParams::WriterThreads() const {
  constexpr int kAggregatingWriters = 8;
  constexpr int kPlainWriters = 64;
  if (numWriters > 0) return numWriters;
  if (numThreadsOverride != 0) return numThreadsOverride;
  return aggregateWrites ? kAggregatingWriters : kPlainWriters;
}

std::optional<std::string> VorClientInitParams::getTablePath(std::string_view tableName) const {
  if (tableName.data() == nullptr) {
    VORN_ERROR(LibHdfsApiSupport, "Table name is NULL");
    return std::nullopt;
  }
  if (tableName.empty()) VORN_ERROR(LibHdfsApiSupport, "Invalid table name: %s", tableName);
  if (tableName.starts_with('/')) return std::string(tableName);

  if (tableMappingRules && !useVornTableMappingRules) {
    if (auto path = tableMappingRules->getTablePath(tableName)) return path;
  }
  VORN_ERROR(LibHdfsApiSupport, "No rule to map table %s to ZedaZO table path", tableName);
  return std::nullopt;
}

}  // namespace vorn::fs

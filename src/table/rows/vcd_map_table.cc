/*
 * Looks up batches of keys in one table and gives back the first cell of each key's row. Opening
 * resolves a path to a file id; a batch then goes from keys to get objects, through one
 * apiCommonGet, to RowOf, which copies the cells out. A row that cannot be read carries its own
 * failure, while a failed open or a failed batch ends the whole call.
 */
#include "table/rows/vcd_map_table.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/rows/arena_chain.h"
#include "table/rows/c_get.h"
#include "table/rows/gets.h"

namespace vorn::fs {
namespace {

// The row of a get: its first cell, in family order, or no cell.
VcdMapReader::Row RowOf(const VornCGet& get, Inode& table, std::map<int, SharedStringRef>& names) {
  // A get without a result returns before `answered` is set, which tells it from an answered row
  // without cells.
  if (get.result == nullptr) return {};
  VcdMapReader::Row row = {.answered = true};
  if (const Status named = get.result->populateFamilyNames(table, &names); !named.ok()) {
    row.first_cell = Result<std::string>(named);
    return row;
  }
  for (size_t i = 0; i < get.result->getFamilyCount(); ++i) {
    const VornColumnFamily& family = *get.result->getFamily(i);
    if (family.getCellCount() == 0) continue;
    VornCCell cell;
    const Status read = family.getCellAt(0, &cell);
    // The value is copied into a string because GetRows frees the arenas once the rows are built.
    row.first_cell =
        read.ok() ? Result<std::string>(std::string(cell.value)) : Result<std::string>(read);
    break;
  }
  return row;
}

class VcdMapTable final : public VcdMapReader {
 public:
  VcdMapTable(VorClient& client, const Fid& table) : client_(client), table_(table) {}

  Result<std::vector<Row>> GetRows(const std::vector<std::string>& keys) override {
    if (keys.empty()) return std::vector<Row>();
    VORN_ASSIGN(const InodeRef table,
                client_.Attached<TableClient>().opener().OpenTableWithFid(table_));

    // `gets` owns the objects and `list` borrows them; behind unique_ptr their addresses hold
    // while the vector grows.
    std::vector<std::unique_ptr<VornCGet>> gets;
    std::vector<ApiCommonGet*> list;
    for (const std::string& key : keys) {
      list.push_back(gets.emplace_back(std::make_unique<VornCGet>(key)).get());
    }
    const int got = apiCommonGet(list, /*flushFirst=*/false, *table, /*arena=*/nullptr,
                                 /*changeLog=*/false, /*release=*/true);
    if (got != 0) return Status(std::abs(got));

    std::map<int, SharedStringRef> names;
    std::vector<Row> rows;
    for (const auto& get : gets) rows.push_back(RowOf(*get, *table, names));
    // Read before gets.clear(), after which the pointers in `list` dangle; keys is not empty here,
    // so front() exists.
    const uint64_t arenas = list.front()->getAllocator();
    gets.clear();  // Their results point into the arenas.
    apiCommonFreeArenas(arenas);
    return rows;
  }

 private:
  VorClient& client_;  // Which owns the reader.
  const Fid table_;
};

// Installed when the library is loaded: the tier layer keeps it in a constant-initialised atomic.
[[maybe_unused]] const bool installed = (InstallVcdMapOpener(&OpenVcdMapTable), true);

}  // namespace

Result<std::unique_ptr<VcdMapReader>> OpenVcdMapTable(VorClient& client, const std::string& path) {
  VORN_ASSIGN(const InodeRef table, client.Attached<TableClient>().opener().OpenTable(path));
  return std::unique_ptr<VcdMapReader>(std::make_unique<VcdMapTable>(client, table->fid()));
}

}  // namespace vorn::fs

#pragma once

// A table of the stand-in and the C side's row objects to fill and read it with.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "file/inode/inode_ref.h"
#include "standin/table/table_service.h"
#include "support/cluster_test.h"
#include "table/rows/c_get.h"
#include "table/rows/c_put.h"

namespace vorn::test {

// One cell as a test writes or reads it.
struct Cell {
  int family = 1;
  std::string qualifier;
  std::string value;
  int64_t time = INT64_MAX;
  bool operator==(const Cell&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cell& cell);

class RowsTest : public ClusterTest {
 protected:
  // A table of the families f (1) and g (2) by default.
  fs::Inode& Open(standin::NewTable how = {});

  // A put of `kind` with these cells, sorted and marked as the C interface does. Its bytes live as
  // long as the test.
  std::unique_ptr<fs::VornCPut> MakePut(std::string_view key, std::vector<Cell> cells,
                                        uint8_t kind = fs::put_kind::kPutAsync);

  // Puts the cells through the put buffers and flushes them.
  void Put(std::string_view key, std::vector<Cell> cells, uint8_t kind = fs::put_kind::kPutAsync);

  std::unique_ptr<fs::VornCGet> MakeGet(std::string_view key);

  // The cells of a result, in its order, as "family:qualifier=value".
  static std::vector<std::string> CellsOf(const fs::VornCResult* result);

  // A get of these columns of family f.
  std::unique_ptr<fs::VornCGet> MakeGet(std::string_view key, std::vector<std::string> columns);

  std::string_view Keep(std::string_view bytes) { return kept_.emplace_back(bytes); }

  fs::Fid fid_;
  fs::InodeRef table_;
  std::vector<std::unique_ptr<fs::VornCPut>> puts_;  // Kept until their flush has ended.

 private:
  std::deque<std::string> kept_;
};

}  // namespace vorn::test

/*
 * Builds the rows that table tests write and turns what they read back into strings. Open makes
 * the table and leaves its reference in table_, which Put writes through, so a test opens before
 * it puts. MakePut and the two MakeGet build request objects without sending anything, and the
 * key, column and value bytes they point at are copied into the fixture through Keep. CellsOf
 * flattens a result into one string per cell for comparison.
 */
#include "table/rows/rows_fixture.h"

#include <algorithm>
#include <ostream>

#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/rows/writes.h"

namespace vorn::test {

std::ostream& operator<<(std::ostream& out, const Cell& cell) {
  return out << cell.family << ":" << cell.qualifier << "=" << cell.value << "@" << cell.time;
}

fs::Inode& RowsTest::Open(standin::NewTable how) {
  // Only an empty list is replaced: a test that names its own families gets just those, without f
  // and g.
  if (how.families.empty()) how.families = {"f", "g"};
  fid_ = cluster_.tables().MakeTable("/t", how);
  fs::Result<fs::InodeRef> opened = client().Attached<fs::TableClient>().opener().OpenTable("/t");
  EXPECT_OK(opened.status());
  table_ = *std::move(opened);
  return *table_;
}

std::unique_ptr<fs::VornCPut> RowsTest::MakePut(std::string_view key, std::vector<Cell> cells,
                                                uint8_t kind) {
  auto put = std::make_unique<fs::VornCPut>(Keep(key), kind);
  static constexpr std::string_view kNames[] = {"", "f", "g", "h"};
  for (const Cell& cell : cells) {
    // Ids above 3 share the name h but keep their own id below: family 7 is added as h with id 7.
    // A negative id becomes a huge size_t and ends at h too.
    const std::string_view name = kNames[std::min<size_t>(cell.family, 3)];
    // The views stay valid while more bytes are kept, because a deque does not move its elements
    // when it grows at the end.
    const std::string_view qualifier = Keep(cell.qualifier);
    const std::string_view value = Keep(cell.value);
    fs::VornCColumnFamily* family = put->families.addColumn(name.data(), name.size(), nullptr, 0);
    family->id = cell.family;
    family->addColVal(reinterpret_cast<const uint8_t*>(qualifier.data()), qualifier.size(),
                      reinterpret_cast<const uint8_t*>(value.data()), value.size(), 0, 0, cell.time,
                      false);
  }
  // As the C interface does: families by id, cells by column and newest first, each column's
  // first and last versions marked.
  auto& families = put->families.families;
  std::sort(families.begin(), families.end(), [](const auto& a, const auto& b) {
    return fs::sortColumnFamilyFunc(a.get(), b.get());
  });
  for (auto& family : families) {
    auto& kvs = family->kvs;
    // Stable, so cells that compare equal stay in the order the test gave them.
    std::stable_sort(kvs.begin(), kvs.end(), [](const auto& a, const auto& b) {
      return fs::sortKeyValueFunc(a.get(), b.get());
    });
    for (size_t i = 0; i < kvs.size(); ++i) {
      // For the sorted columns a, a, b the first marks are true, false, true and the last marks
      // false, true, true. The index tests come first so that no neighbour outside the list is
      // read.
      const bool first = i == 0 || kvs[i - 1]->qualifierBytes() != kvs[i]->qualifierBytes();
      const bool last =
          i + 1 == kvs.size() || kvs[i + 1]->qualifierBytes() != kvs[i]->qualifierBytes();
      kvs[i]->isFirstVersion = first;
      kvs[i]->isLastVersion = last;
    }
  }
  return put;
}

void RowsTest::Put(std::string_view key, std::vector<Cell> cells, uint8_t kind) {
  std::unique_ptr<fs::VornCPut> put = MakePut(key, std::move(cells), kind);
  std::vector<fs::ApiCommonPut*> puts = {put.get()};
  std::vector<fs::PutFate> fates;
  // A failed ASSERT leaves Put alone; the calling test goes on with its next statement.
  ASSERT_EQ(fs::apiCommonPutOrDelete(puts, *table_, true, true, false, &fates), 0);
  ASSERT_EQ(fates[0], fs::PutFate::kHandedOver);
  puts_.push_back(std::move(put));
}

std::unique_ptr<fs::VornCGet> RowsTest::MakeGet(std::string_view key) {
  return std::make_unique<fs::VornCGet>(Keep(key));
}

std::unique_ptr<fs::VornCGet> RowsTest::MakeGet(std::string_view key,
                                                std::vector<std::string> columns) {
  std::unique_ptr<fs::VornCGet> get = MakeGet(key);
  for (const std::string& column : columns) {
    const std::string_view kept = Keep(column);
    fs::VornCColumnFamily* family = get->rowConstraint.addColumn(
        "f", 1, reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
    family->id = 1;
  }
  return get;
}

std::vector<std::string> RowsTest::CellsOf(const fs::VornCResult* result) {
  std::vector<std::string> cells;
  // A missing result and one without cells both read as an empty list; a test that must tell them
  // apart checks the pointer itself.
  if (result == nullptr) return cells;
  for (size_t f = 0; f < result->getFamilyCount(); ++f) {
    const fs::VornColumnFamily* family = result->getFamily(f);
    for (uint32_t i = 0; i < family->getCellCount(); ++i) {
      fs::VornCCell cell;
      EXPECT_OK(family->getCellAt(i, &cell));
      // The time is left out, so versions of one column show only by their values and order.
      cells.push_back(std::to_string(cell.familyId) + ":" + std::string(cell.qualifier) + "=" +
                      std::string(cell.value));
    }
  }
  return cells;
}

}  // namespace vorn::test

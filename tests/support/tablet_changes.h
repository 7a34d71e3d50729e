#pragma once

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "standin/table/table_service.h"

namespace vorn::test {

// Splits, merges (while more than two are left) or moves one of the table's tablets, picked at
// random from a fixed seed, every few milliseconds for as long as `goOn()` holds. Returns how many
// changes it made.
template <typename GoOn>
int ChangeTabletsWhile(standin::TableService& tables, const fs::Fid& table, GoOn goOn) {
  std::mt19937 random(7);
  int changes = 0;
  while (goOn()) {
    const std::vector<standin::table::Tablet> tablets = tables.Tablets(table);
    const standin::table::Tablet& pick = tablets[random() % tablets.size()];
    switch (random() % 3) {
      case 0:
        (void)tables.Split(pick.fid);
        break;
      case 1:
        if (tablets.size() > 2) (void)tables.Merge(pick.fid);
        break;
      default:
        (void)tables.Move(pick.fid, tablets[random() % tablets.size()].fid.cid);
    }
    ++changes;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return changes;
}

}  // namespace vorn::test

#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "table/put/row_objects.h"

namespace vorn::fs {

// One row on its way into a bulk load. It borrows every byte from its builder, which keeps them
// alive and unchanged until the loader's AppendRow returns. A builder sets the families up once
// and reuses the record for every row; only the first `familyCount` entries count.
//
// The row encoding reports each family it wrote through the sink; a row that reports more than 64
// counts them all but keeps the first 64, and the loader refuses it.
struct BulkLoadRow : FamilySink {
  static constexpr int kMaxFamilies = 64;

  struct Family {
    uint32_t familyId = 0;
    uint32_t encodedLength = 0;  // As the encoding reported it.
    const char* data = nullptr;  // The family's encoded cells, or a document of a JSON table.
    uint64_t length = 0;
    // Of the family's cells; they stay at INT64_MAX and INT64_MIN until a cell with a timestamp
    // is encoded.
    int64_t minTimestamp = std::numeric_limits<int64_t>::max();
    int64_t maxTimestamp = std::numeric_limits<int64_t>::min();

    std::string_view bytes() const { return {data, length}; }
  };

  void AddFamily(const EncodedFamily& family) override {
    if (familyCount < kMaxFamilies) {
      Family& entry = families[familyCount];
      entry.familyId = static_cast<uint32_t>(family.id);
      entry.encodedLength = family.length;
      entry.minTimestamp = family.times.min;
      entry.maxTimestamp = family.times.max;
    }
    ++familyCount;
  }

  // The families' data lie one after the other from `first`, each of its encoded length.
  void LayOutFamilies(const char* first) {
    for (int i = 0; i < familyCount && i < kMaxFamilies; ++i) {
      families[i].data = first;
      families[i].length = families[i].encodedLength;
      first += families[i].encodedLength;
    }
  }

  std::string_view keyView() const { return {key, keyLength}; }

  const char* key = nullptr;
  uint64_t keyLength = 0;
  int32_t familyCount = 0;
  Family families[kMaxFamilies];
};

}  // namespace vorn::fs

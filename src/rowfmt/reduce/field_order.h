#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rowfmt/doc/document_text.h"

namespace vorn::fs {

inline constexpr uint32_t kUnassignedOrder = INT32_MAX;

// The fields of a merged map that were created in one of its input versions.
struct DocInfo {
  struct Element {
    uint32_t index;       // The field's position in the merged map.
    uint32_t fieldOrder;  // Its order index in the input.
    TimeAndUniq create_time;
  };

  void ToString(BoundedText& out) const;

  uint32_t maxNumElems = 0;  // The input's field count.
  std::vector<Element> elements;
};

// Numbers the fields of `merged` in the order of their creation, without breaking the order within
// any one input. Fields that no input lists, and whose order is kUnassignedOrder, come last.
void UpdateAndMergeOrderOfField(Document& merged, std::span<const DocInfo> inputs);

}  // namespace vorn::fs

#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "table/put/row_objects.h"
#include "table/rows/c_result.h"
#include "table/rows/c_row_constraint.h"

namespace vorn::fs {

class FilterMsg;
class FilterSerializer;

// A get of one row. The result is made from the reply row of its key: in the caller's arena when
// the get was given one, else on the heap and owned by the get. A get may be used for several
// calls; each fills a fresh result. Used by one thread at a time, the one that runs the get.
class VornCGet : public ApiCommonGet {
 public:
  VornCGet();
  explicit VornCGet(std::string_view rowKey);
  VornCGet(const VornCGet&) = delete;
  VornCGet& operator=(const VornCGet&) = delete;
  ~VornCGet() override;

  uint64_t getAllocator() override { return allocator; }
  void setAllocator(uint64_t arenas) override { allocator = arenas; }
  ApiCommonRowConstraint* getRowConstraint() override { return &rowConstraint; }
  void releaseRowConstraint(ApiCommonRowConstraint* /*rc*/) override {}
  // The message of the filter's top node, built anew after each release; null without a filter.
  FilterMsg* getFilterMsg() override;
  // Drops the message that getFilterMsg gave, so that the next call builds it anew.
  void releaseFilterMsg(FilterMsg* filter) override;
  std::string_view getKey() override { return key; }
  void releaseKey(std::string_view /*key*/) override {}
  // A document result only with an arena: it points into the reply's bytes.
  Status setResult(const iovec* payload, const GetResponse_Row& row, bool isJson,
                   uint64_t schemaVersion, Arena* arena) override;

  // Drops the result of an earlier call.
  void resetResult();
  // Parses the filter text, which need not outlive the call. A text that does not parse, or none,
  // leaves the get without a filter and is EINVAL.
  Status setFilter(const char* text, int32_t length);

  std::string_view key;  // Not owned.
  std::string_view tableName;
  std::string_view tableNamespace;
  uint64_t allocator = 0;  // An ArenaChain handed over by the get, which the caller frees.
  VornCRowConstraint rowConstraint{true, 1};
  VornCResult* result = nullptr;
  std::unique_ptr<FilterSerializer> filterSerializer;  // The parsed filter text, or null.
  bool resultOwned = false;
};

}  // namespace vorn::fs

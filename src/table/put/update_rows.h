#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vorn::fs {

class ApiCommonPut;
class RowPages;
class UpdateAndGetRequest_RowWithCondition;

// The rows of an update-and-get, written as a put writes them: sorted by key, the mutations of one
// key in the caller's order, each with its record, then the condition's bytes. `puts` is sorted
// in place; `pages` must be empty and then holds the payload, trimmed. Rows keep their holds on
// the callers' objects.
//
// EINVAL without rows, E2BIG when they take more than 2,147,483,646 bytes; else the status of a
// row whose encoding failed. A failure leaves no pages. `key` only names the row in the log.
Status PrepareCompressedRowWithCond(std::string_view key, std::optional<std::string_view> condition,
                                    std::vector<ApiCommonPut*>& puts,
                                    UpdateAndGetRequest_RowWithCondition* row, bool flag,
                                    RowPages& pages);

}  // namespace vorn::fs

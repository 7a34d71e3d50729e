#pragma once

#include <string>
#include <string_view>

namespace vorn::fs {

class Table;
class AccessResponse;

// The text of a failed row request for its failure line: the error's text and number, or, for a
// refusal that the reply explains, the action, the user, the family and the refused qualifier.
std::string ErrorString(const Table& table, std::string_view user, int err,
                        const AccessResponse* access);

}  // namespace vorn::fs

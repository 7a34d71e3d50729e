#pragma once

#include <cstdint>
#include <string_view>

#include "proto/dbserver.pb.h"

namespace vorn::standin {

struct Credentials;

// Whether an access expression lets the user in: "p" lets everybody in, "u:N" the user N, "g:N"
// members of the group N; "A B |" either, "A B &" both, "A !" not A. A malformed expression lets
// nobody in.
bool ExpressionAllows(std::string_view expression, const Credentials& who);

// Whether the family's entry for the right lets the user in; a family without such an entry lets
// everybody in, as families made without entries do.
bool FamilyAllows(const fs::ColumnFamilyAttr& family, fs::DBAccessType right,
                  const Credentials& who);

}  // namespace vorn::standin

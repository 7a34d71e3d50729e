#pragma once

#include <cstddef>
#include <optional>

#include "rowfmt/doc/doc_value.h"

namespace vorn::fs {

enum SIndexInfo_CastType : int;

// `value` as the type that a secondary index declares for it. Nothing if there is no such
// conversion or a text does not parse. A STRING result is made in `arena` and has fewer than `size`
// bytes.
//
// The results become index keys, so they must be exactly the servers', oddities included: integers
// keep their low bits, ".5" is 5 milliseconds, and "10:30:15" is no time. Calendars are UTC.
std::optional<DocValue> CastTo(const DocValue& value, SIndexInfo_CastType type, size_t size,
                               Arena& arena);

}  // namespace vorn::fs

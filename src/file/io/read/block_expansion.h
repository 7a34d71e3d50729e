#pragma once

#include <cstddef>
#include <cstdint>

#include "base/iovec.h"
#include "base/status.h"

namespace vorn::fs {

// Expands the compressed block in `block` and fills `to` with its bytes from `skip` on. Nothing
// outside `to` is written, however that is cut. EIO unless exactly one page comes out, or if `to`
// reaches beyond it.
Status ExpandBlock(uint32_t codec, IovSpan block, size_t skip, IovSpan to);

}  // namespace vorn::fs

#pragma once

#include "vorn/export.h"

namespace vorn::fs {

class NodeProperties;

// The node's properties file, for the library and for programs that link it. Read anew on each
// call. On any failure it complains on standard error and gives the defaults.
VORN_EXPORT NodeProperties GetNodeProperties();
VORN_EXPORT bool GetNodeIsFips();

}  // namespace vorn::fs

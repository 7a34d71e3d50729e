#pragma once

#include <string_view>

namespace vorn::standin {

// Ends the process with a message unless `holds`. For what the machine or the test owes the
// stand-in, such as a free port or a writable directory; never for what a client sends.
void Require(bool holds, std::string_view what);

}  // namespace vorn::standin

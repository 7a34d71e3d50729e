#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "file/tier/gateway/vcd_map_reader.h"

namespace vorn::fs {

class VorClient;

// The reader of a volume's VCD map table for direct tiered reads: opens the table at `path` on
// `client` to learn its file id, which is all that the reader keeps of it besides the client. Each
// batch opens the table again through the client's inode table, where a released table stays
// cached with its schema and tablets, and reads every key in one batched get; a key's row answers
// with its first cell, a key without a row with no cell.
//
// The table layer installs it as the opener of VCD map tables when the library is loaded. Waits;
// any thread or fiber but an RPC thread.
Result<std::unique_ptr<VcdMapReader>> OpenVcdMapTable(VorClient& client, const std::string& path);

}  // namespace vorn::fs

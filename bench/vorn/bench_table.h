#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/inode/inode_ref.h"
#include "items.h"
#include "table/core/table.h"
#include "table/put/put_buffers.h"

// The tables of the table items: made in the session's directory with one family and the given
// split keys, and rows of a 16-byte key and one cell.

namespace vorn::bench {

inline constexpr size_t kKeyBytes = 16;

// The key of row `number`: its digits, zero-padded to 16 bytes.
std::string BenchKey(uint64_t number);

// Makes a table of the session's directory with one family and the split keys given; its path.
std::string MakeBenchTable(Session& session, const std::string& name,
                           const std::vector<std::string>& splits);

// A table of the run, opened for as long as it lives.
struct BenchTable {
  // Makes the table and opens it.
  BenchTable(Session& session, const std::string& name, const std::vector<std::string>& splits);
  explicit BenchTable(fs::InodeRef opened);

  fs::Table& Get() { return table->Attached<fs::Table>(); }

  fs::InodeRef table;
  fs::PutBuffers* buffers = nullptr;
};

// Puts the row `number` with `value` as its one cell; the buffers destroy it once it is flushed.
void PutBenchRow(BenchTable& table, uint64_t number, const std::string* value);

struct Scanned {
  uint64_t rows = 0;
  uint64_t bytes = 0;  // of their keys and values
};

// A scan of the whole table with the blocking Next, 1,000 rows a step.
Scanned ScanWhole(fs::Table& table);

}  // namespace vorn::bench

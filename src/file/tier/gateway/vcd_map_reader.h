#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace vorn::fs {

class VorClient;

// What a direct read needs of the table that maps a volume's VCDs to objects. The table client,
// which stands above this layer, provides it. Any thread or fiber; calls may wait.
class VcdMapReader {
 public:
  struct Row {
    bool answered = false;
    std::optional<Result<std::string>> first_cell = {};  // Its value; nothing without cells.
  };

  virtual ~VcdMapReader() = default;

  // Reads all the rows in one batch, and gives one for each key.
  virtual Result<std::vector<Row>> GetRows(const std::vector<std::string>& keys) = 0;
};

// The client keeps the reader, which therefore must not keep the client.
using VcdMapOpener = Result<std::unique_ptr<VcdMapReader>> (*)(VorClient& client,
                                                               const std::string& table_path);

// Safe in a static initialiser. Until it is called, all tiered data is located by its gateway.
void InstallVcdMapOpener(VcdMapOpener opener);

}  // namespace vorn::fs

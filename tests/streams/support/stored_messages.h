#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fid.h"

namespace vorn::fs {
class QuorelClient;
}  // namespace vorn::fs

namespace vorn::standin {
class Cluster;
}  // namespace vorn::standin

namespace vorn::test {

// A message as the stand-in stored it, read back with the client's decoder.
struct StoredMessage {
  int64_t offset = 0;
  std::string value;
  int64_t timestamp = 0;
};

// One stored row: the messages of one batch.
struct StoredRow {
  int64_t first = 0;  // From the key.
  std::vector<StoredMessage> messages;
  bool idempotent = false;  // It carries "i" and "s".
  std::string producer;     // The client id "p".
};

// Every row of a partition of the stream table `stream` (at `path`), in key order, decoded through
// `client`.
std::vector<StoredRow> StoredRows(standin::Cluster& cluster, fs::QuorelClient& client,
                                  const fs::Fid& stream, const std::string& path,
                                  const std::string& topic, int32_t partition, int32_t uniq = 1);

}  // namespace vorn::test

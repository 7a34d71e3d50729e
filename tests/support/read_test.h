#pragma once

#include <ostream>
#include <vector>

#include "support/data_path_test.h"

namespace vorn::fs {
class ReadFileRequest;
}  // namespace vorn::fs

namespace vorn::test {

struct ReadRange {
  uint64_t offset;
  uint32_t length;

  auto operator<=>(const ReadRange&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const ReadRange& range) {
    return out << range.length << "@" << range.offset;
  }
};

// Tells which reads have reached the file servers. A test that looks into the requests includes
// proto/fileserver.pb.h.
class ReadTest : public DataPathTest {
 protected:
  using DataPathTest::DataPathTest;

  static standin::Match ReadCall();

  std::vector<fs::ReadFileRequest> Requests();

  std::vector<ReadRange> Ranges();
};

}  // namespace vorn::test

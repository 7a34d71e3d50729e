#pragma once

#include <ostream>
#include <vector>

#include "proto/fileserver.pb.h"
#include "support/data_path_test.h"

namespace vorn::test {

struct ReadRange {
  uint64_t offset;
  uint32_t length;

  auto operator<=>(const ReadRange&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const ReadRange& range) {
    return out << range.length << "@" << range.offset;
  }
};

// Tells which reads have reached the file servers.
class ReadTest : public DataPathTest {
 protected:
  using DataPathTest::DataPathTest;

  static standin::Match ReadCall() { return standin::FileCall(fs::FileReadMCProc); }

  std::vector<fs::ReadFileRequest> Requests() {
    return log().Messages<fs::ReadFileRequest>(ReadCall());
  }

  std::vector<ReadRange> Ranges() {
    std::vector<ReadRange> ranges;
    for (const auto& request : Requests()) ranges.push_back({request.offset(), request.length()});
    return ranges;
  }
};

}  // namespace vorn::test

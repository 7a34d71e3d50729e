#include "support/read_test.h"

#include "proto/fileserver.pb.h"

namespace vorn::test {

standin::Match ReadTest::ReadCall() { return standin::FileCall(fs::FileReadMCProc); }

std::vector<fs::ReadFileRequest> ReadTest::Requests() {
  return log().Messages<fs::ReadFileRequest>(ReadCall());
}

std::vector<ReadRange> ReadTest::Ranges() {
  std::vector<ReadRange> ranges;
  for (const auto& request : Requests()) ranges.push_back({request.offset(), request.length()});
  return ranges;
}

}  // namespace vorn::test

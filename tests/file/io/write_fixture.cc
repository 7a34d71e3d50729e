/*
 * Defines the fixture's helpers that need the complete protobuf messages, turning the log's write
 * requests into values that tests can compare, so that the header gets by with a forward
 * declaration.
 */
#include "file/io/write_fixture.h"

#include "proto/fileserver.pb.h"

namespace vorn::test {

standin::Match WriteFixture::WriteCall() { return standin::FileCall(fs::FileWriteMCProc); }

standin::Match WriteFixture::SetattrCall() { return standin::FileCall(fs::SetattrSUProc); }

std::vector<fs::WriteFileRequest> WriteFixture::Requests() {
  return log().Messages<fs::WriteFileRequest>(WriteCall());
}

std::vector<SentWrite> WriteFixture::Sent() {
  std::vector<SentWrite> sent;
  for (const auto& request : Requests()) {
    sent.push_back({fs::Fid::From(request.fid()), request.offset(), request.count()});
  }
  return sent;
}

}  // namespace vorn::test

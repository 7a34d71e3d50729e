#include "tier_read_fixture.h"

#include "proto/fileserver.pb.h"
#include "proto/trelgateway.pb.h"

namespace vorn::test {

standin::Match TierReadTest::BackendReadCall() {
  return ReadCall().Where<fs::ReadFileRequest>([](const auto& read) { return read.has_token(); });
}

std::vector<fs::ReadFileRequest> TierReadTest::BackendReads() {
  std::vector<fs::ReadFileRequest> reads;
  for (auto& request : Requests()) {
    // A token is what marks a back-end read; reads without one are dropped and the rest keep their
    // order.
    if (request.has_token()) reads.push_back(request);
  }
  return reads;
}

size_t TierReadTest::Scans() { return log().Count(standin::FileCall(fs::FileClusterScanProc)); }

size_t TierReadTest::Locates() {
  return log().Count(standin::TierCall(fs::trelgateway::GetVcdLocationsProc));
}

std::vector<fs::trelgateway::VcdDataReadRequest> TierReadTest::GatewayReads() {
  return log().Messages<fs::trelgateway::VcdDataReadRequest>(
      standin::TierCall(fs::trelgateway::VcdDataReadProc));
}

}  // namespace vorn::test

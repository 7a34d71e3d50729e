/*
 * Sets up a file whose data has left for the tier, reads it through the client and compares the
 * result with a kept copy. A test calls MakeOffloadedFile first, since Read needs inode_ and
 * ReadsBack needs contents_; tests that build the file themselves must set both.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/iovec.h"
#include "file/io/read/file_read.h"
#include "file/tier/tiered_read.h"
#include "standin/tiering/tiering.h"
#include "support/read_test.h"

namespace vorn::fs::trelgateway {
class VcdDataReadRequest;
}  // namespace vorn::fs::trelgateway

namespace vorn::test {

// A file of a tiered volume, offloaded, and read through the tiered road.
class TierReadTest : public ReadTest {
 protected:
  explicit TierReadTest(standin::ClusterOptions options = {})
      : ReadTest(std::move(options)), tiering_(cluster_) {
    // Needed before the first read of offloaded data.
    fs::InstallTierReads();
  }

  // Makes "/f" in a tiered root volume, moves its data to the tier and opens it.
  void MakeOffloadedFile(size_t size, const standin::TierOptions& options = {},
                         uint64_t chunk_size = 256 * kMiB) {
    // The volume is tiered before the file is made, and the file is opened after its data has
    // gone. Clearing the log last keeps the set-up out of the tests' counts.
    tiering_.TierVolume(standin::kRootVolumeName, options);
    contents_ = SampleBytes(size);
    files().MakeFile("/f", contents_, {.chunk_size = chunk_size});
    tiering_.Offload("/f");
    inode_ = Open("/f");
    log().Clear();
  }

  fs::Result<std::string> Read(uint64_t offset, uint32_t length) {
    // The filler makes bytes that were counted but not written show up as a mismatch.
    std::string buffer(length, '?');
    iovec iov = {buffer.data(), length};
    VORN_ASSIGN(const fs::ReadOutcome outcome, fs::ReadRPC(client(), {.inode = inode_.get(),
                                                                      .offset = offset,
                                                                      .length = length,
                                                                      .iovs = {&iov, 1}}));
    buffer.resize(outcome.bytes);
    return buffer;
  }

  testing::AssertionResult ReadsBack(uint64_t offset, uint32_t length) {
    const fs::Result<std::string> read = Read(offset, length);
    // substr throws for a start beyond the end, so the offset is clamped: offset 11 of a 10-byte
    // file expects an empty string.
    const std::string want = contents_.substr(std::min(offset, contents_.size()), length);
    if (read.ok() && *read == want) return testing::AssertionSuccess();
    return testing::AssertionFailure() << length << " bytes at " << offset << ": status "
                                       << read.code() << ", count " << read.value_or("").size();
  }

  static standin::Match BackendReadCall();

  // Reads of back-end files, which carry a token.
  std::vector<fs::ReadFileRequest> BackendReads();

  size_t Scans();
  size_t Locates();
  std::vector<fs::trelgateway::VcdDataReadRequest> GatewayReads();

  standin::Tiering tiering_;
  std::string contents_;
  fs::InodeRef inode_;
};

}  // namespace vorn::test

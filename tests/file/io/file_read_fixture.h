/*
 * Gives read tests one file with known contents and a way to compare any range with them. MakeFile
 * comes first, as it sets the contents and the open inode that the reads use. Each read goes into
 * a fenced buffer through vectors of a chosen size, and its outcome stays in last_ for further
 * checks.
 */
#pragma once

#include <string>

#include "base/iovec.h"
#include "file/io/read/file_read.h"
#include "support/read_test.h"

namespace vorn::test {

class FileReadFixture : public ReadTest {
 protected:
  using ReadTest::ReadTest;

  // Makes "/f" of sample bytes, and opens it.
  void MakeFile(size_t size, uint64_t chunk_size = 256 * kMiB) {
    contents_ = SampleBytes(size);
    files().MakeFile("/f", contents_, {.chunk_size = chunk_size});
    inode_ = Open("/f");
  }

  // Reads into vectors of at most `cut` bytes, and checks that the bytes around them stay as they
  // are.
  fs::Result<std::string> Read(uint64_t offset, uint32_t length, size_t cut = SIZE_MAX) {
    const std::string fence(8 * kKiB, '#');
    std::string buffer = fence + std::string(length, '?') + fence;
    std::vector<iovec> iovs;
    for (size_t done = 0; done < length; done += iovs.back().iov_len) {
      // With a length of 20000 and a cut of 8192 the vectors have 8192, 8192 and 3616 bytes.
      iovs.push_back({&buffer[fence.size() + done], std::min(cut, length - done)});
    }

    fs::Result<fs::ReadOutcome> outcome = fs::ReadRPC(
        client(), {.inode = inode_.get(), .offset = offset, .length = length, .iovs = iovs});
    // Checked before the status, so a failed read must respect the fences too.
    EXPECT_TRUE(buffer.starts_with(fence) && buffer.ends_with(fence));
    VORN_TRY(outcome);
    last_ = *std::move(outcome);
    EXPECT_EQ(last_.eof, last_.bytes < length);
    return buffer.substr(fence.size(), last_.bytes);
  }

  testing::AssertionResult ReadsBack(uint64_t offset, uint32_t length, size_t cut = SIZE_MAX) {
    const fs::Result<std::string> read = Read(offset, length, cut);
    // The offset is limited because substr throws beyond the end; such a read is expected to be
    // empty.
    if (read.ok() && *read == contents_.substr(std::min(offset, contents_.size()), length)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << length << " bytes at " << offset << ": status "
                                       << read.code() << ", count " << read.value_or("").size();
  }

  std::string contents_;
  fs::InodeRef inode_;
  fs::ReadOutcome last_;
};

}  // namespace vorn::test

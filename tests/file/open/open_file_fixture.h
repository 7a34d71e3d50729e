/*
 * Gives tests one sample file, an open handle on it and reads that return strings. OpenNew() has
 * to run before Read(), Pread() or StreamTo(), as it fills the contents_ and file_ that these use.
 * A short read gives a short string, so tests see the count as well as the data.
 */
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/check.h"
#include "file/open/opening.h"
#include "support/read_test.h"

namespace vorn::test {

inline std::span<uint8_t> Writable(std::string& text) {
  return {reinterpret_cast<uint8_t*>(text.data()), text.size()};
}

inline std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class OpenFileFixture : public ReadTest {
 protected:
  // Makes "/f" of sample bytes, and opens it as the C interface would.
  void OpenNew(size_t size, fs::hdfsStreamType type = fs::INPUT_STREAM) {
    contents_ = SampleBytes(size);
    files().MakeFile("/f", contents_, {.mode = 0666});
    file_ = OpenFile("/f", type);
    // Drops what the setup logged, so that a test counts its own requests from zero.
    log().Clear();
  }

  std::unique_ptr<fs::InodePlus> OpenFile(const std::string& path, fs::hdfsStreamType type) {
    auto file = fs::open(client(), type, path);
    VORN_CHECK(file.ok());
    EXPECT_OK((*file)->createRACache((*file)->getCacheSize()));
    return *std::move(file);
  }

  fs::Result<std::string> Read(size_t length, std::optional<uint64_t> offset = {}) {
    std::string buffer(length, '?');
    VORN_ASSIGN(const size_t count, file_->read(Writable(buffer), offset));
    return buffer.substr(0, count);
  }

  fs::Result<std::string> Pread(size_t length, uint64_t offset) {
    std::string buffer(length, '?');
    VORN_ASSIGN(const size_t count, file_->pread(Writable(buffer), offset));
    return buffer.substr(0, count);
  }

  // Reads on from the position, in calls of 64 KiB, and checks the data.
  void StreamTo(uint64_t end) {
    // `end` must not exceed contents_.size(), since past it both sides are empty and the position
    // stays put. Calls keep their length: an `end` of 100 KiB leaves a longer file at 128 KiB.
    for (uint64_t position; (position = file_->position()) < end;) {
      ASSERT_TRUE(Read(64 * kKiB).value_or("") == contents_.substr(position, 64 * kKiB))
          << position;
    }
  }

  std::string contents_;
  std::unique_ptr<fs::InodePlus> file_;
};

}  // namespace vorn::test

/*
 * Gives write tests one open file together with a model of the bytes it should hold. Create resets
 * both, Write changes the model and then passes the bytes to the client, and FlushesIntact
 * compares the server's contents and the cached size with the model. WriteVectors bypasses the
 * model.
 */
#pragma once

#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/engine.h"
#include "file/inode/async_call.h"
#include "file/io/write/file_write.h"
#include "support/data_path_test.h"

namespace vorn::fs {
// Enough for declaring Requests; a test that calls it needs the protobuf header.
class WriteFileRequest;
}  // namespace vorn::fs

namespace vorn::test {

struct SentWrite {
  fs::Fid fid;
  // Counted from the start of the chunk, not of the file.
  uint64_t offset;
  uint32_t count;

  bool operator==(const SentWrite&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const SentWrite& write) {
    return out << fs::StrFormat("%u@%u of %s", write.count, write.offset, write.fid);
  }
};

// Writes to one file, and keeps what that should hold.
class WriteFixture : public DataPathTest {
 protected:
  using DataPathTest::DataPathTest;

  void Create(const std::string& path = "/f", const standin::NewFile& how = {}) {
    files().MakeFile(path, "", how);
    path_ = path;
    inode_ = Open(path);
    model_.clear();
    // Emptied last, so that the calls made by opening the file are not counted.
    log().Clear();
  }

  // Any thread. Leaves the model alone.
  fs::Status WriteVectors(uint64_t offset, fs::IovSpan data, const fs::WriteOptions& options = {}) {
    const auto write = [&] { return fs::WriteBuffered(*inode_, offset, data, options); };
    // On the queue the write runs as an operation of the file's own queue, otherwise directly on
    // the calling thread.
    return on_queue() ? fs::RunOperation({.queue = fs::QueueOf(inode_->fid())}, write) : write();
  }

  // Hands the bytes over in vectors of at most `cut`.
  fs::Status Write(uint64_t offset, std::string_view bytes, const fs::WriteOptions& options = {},
                   size_t cut = SIZE_MAX) {
    // The gap is filled with zeros, as a hole reads. The model changes before the write is tried,
    // so it includes bytes that are then refused.
    if (model_.size() < offset + bytes.size()) model_.resize(offset + bytes.size());
    bytes.copy(&model_[offset], bytes.size());

    std::vector<iovec> iovs;
    // The vectors point into `bytes`, and `cut` must not be zero, or `done` would never advance.
    for (size_t done = 0; done < bytes.size(); done += iovs.back().iov_len) {
      iovs.push_back(fs::MakeIov(bytes.substr(done, cut)));
    }
    return WriteVectors(offset, iovs, options);
  }

  fs::Status WriteAndFlush(uint64_t offset, std::string_view bytes) {
    VORN_TRY(Write(offset, bytes));
    return inode_->FlushBuffers();
  }

  testing::AssertionResult FlushesIntact() {
    const fs::Status flushed = inode_->FlushBuffers();
    if (!flushed.ok()) return testing::AssertionFailure() << "flush: " << flushed.code();
    if (files().Contents(path_) != model_) return testing::AssertionFailure() << "other bytes";
    if (inode_->fileSize() != model_.size()) return testing::AssertionFailure() << "cached size";
    return testing::AssertionSuccess();
  }

  static standin::Match WriteCall();
  static standin::Match SetattrCall();

  std::vector<fs::WriteFileRequest> Requests();
  std::vector<SentWrite> Sent();

  fs::Fid Chunk(uint64_t index) { return files().Chunks(path_).at(index); }

  std::string path_;
  fs::InodeRef inode_;
  std::string model_;
};

// The same seed gives the same bytes.
inline std::string RandomBytes(size_t size, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(size, 0);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

}  // namespace vorn::test

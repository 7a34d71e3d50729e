#pragma once

#include <atomic>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "file/inode/attributes.h"
#include "file/inode/inode_tab.h"
#include "support/cluster_test.h"

namespace vorn::test {

// Stands in for the upper layers, and records which hooks were called.
struct FakeAttachment : fs::InodeAttachment {
  explicit FakeAttachment(fs::Inode&) {}

  fs::Status FlushBuffers(uint64_t upto, bool /*wait*/) override {
    flushed_upto.push_back(upto);
    return on_flush ? on_flush() : fs::Status::Ok();
  }
  bool HasPendingBuffers() const override { return pending; }
  void OnLastClose() override { ++last_closes; }
  bool Evict() override { return std::exchange(caches, false); }

  std::function<fs::Status()> on_flush;
  std::vector<uint64_t> flushed_upto;
  std::atomic<bool> pending = false;
  int last_closes = 0;
  bool caches = false;
};

class InodeTest : public ClusterTest {
 protected:
  using ClusterTest::ClusterTest;

  fs::InodeTab& inodes() { return client().Attached<fs::InodeTab>(); }
  fs::Attributes& attributes() { return client().Attached<fs::Attributes>(); }

  // Opens a stored file, without leaving a request in the log.
  fs::InodeRef Open(std::string_view path);
};

}  // namespace vorn::test

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "file/open/inode_plus.h"

// What an hdfsFile points to. The open file knows its own client, which is not the handle's if its
// path has led to another cluster.
struct hdfsFile_internal {
  static constexpr uint32_t kDirectRead = 1;

  const std::unique_ptr<vorn::fs::InodePlus> file;
  std::atomic<uint32_t> flags = 0;
};

// Work on files through the C interface, as an application does it.

#include <fcntl.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/check.h"
#include "items.h"

namespace vorn::bench {
namespace {

constexpr tSize kCallSize = 64 << 10;
constexpr tSize kSmallRead = 4 << 10;
constexpr int kSmallReads = 2000;
constexpr int kThreads = 8;
constexpr int kRpcThreads = 4;

std::string FilePath(const Session& session, const std::string& name) {
  return session.directory + "/" + name;
}

// Reads a whole file in calls of 64 KiB, and checks that it is as long as it should be.
void ReadFile(hdfsFS fs, const std::string& path, uint64_t bytes) {
  std::vector<char> block(kCallSize);
  hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_RDONLY, 0, 0, 0);
  VORN_CHECK(file != nullptr);
  uint64_t read = 0;
  for (tSize count; (count = hdfsRead(fs, file, block.data(), kCallSize)) > 0;) {
    read += count;
  }
  VORN_CHECK(read == bytes);
  VORN_CHECK(hdfsCloseFile(fs, file) == 0);
}

std::vector<double> SingleWrite(Session& session) {
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  WriteFile(session.fs, FilePath(session, "single"), session.file_bytes);
  return {BytesPerSecond(session.file_bytes, start), PeakMemoryMiB()};
}

void PrepareSingleRead(Session& session) {
  WriteFile(session.fs, FilePath(session, "single"), session.file_bytes);
}

std::vector<double> SingleRead(Session& session) {
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  ReadFile(session.fs, FilePath(session, "single"), session.file_bytes);
  return {BytesPerSecond(session.file_bytes, start), PeakMemoryMiB()};
}

std::vector<double> RandomReads(Session& session) {
  static std::mt19937_64 random(15);
  std::uniform_int_distribution<uint64_t> offsets(0, session.file_bytes - kSmallRead);
  std::vector<char> buffer(kSmallRead);
  hdfsFile file = hdfsOpenFile(session.fs, FilePath(session, "single").c_str(), O_RDONLY, 0, 0, 0);
  VORN_CHECK(file != nullptr);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kSmallReads; ++i) {
    VORN_CHECK(hdfsPread(session.fs, file, static_cast<tOffset>(offsets(random)), buffer.data(),
                         kSmallRead) == kSmallRead);
  }
  const double each = MicrosecondsSince(start) / kSmallReads;
  VORN_CHECK(hdfsCloseFile(session.fs, file) == 0);
  return {each};
}

// Each of the threads writes a file of its own, then each reads its own back. Together they move
// as many bytes as the single write and read.
std::vector<double> ParallelWriteAndRead(Session& session) {
  const uint64_t bytes = session.file_bytes / kThreads;
  auto on_every_thread = [&](auto work) {
    const Clock::time_point start = Clock::now();
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back(work, FilePath(session, "parallel-" + std::to_string(i)));
    }
    threads.clear();
    return BytesPerSecond(bytes * kThreads, start);
  };
  const double writing =
      on_every_thread([&](const std::string& path) { WriteFile(session.fs, path, bytes); });
  const double reading =
      on_every_thread([&](const std::string& path) { ReadFile(session.fs, path, bytes); });
  return {writing, reading};
}

// Half the limit; with --secure, half the plain figure.
Bar ThroughputBar(bool secure, const std::string& plain) {
  return {.value = 0.5, .of_item = secure ? plain : ""};
}

std::vector<Item> SingleReadAndWrite(bool secure) {
  const std::string suffix = secure ? "-secure" : "";
  const std::string with = secure ? ", with --secure" : "";
  return {
      {.name = "read" + suffix,
       .work = "hdfsRead of a large file in 64 KiB calls" + with,
       .figures = {{"throughput", Scale::kThroughput, ThroughputBar(secure, "read")},
                   {"peak-memory", Scale::kMemory, Bar{.value = 128, .at_most = true}}},
       .secure = secure,
       .prepare = PrepareSingleRead,
       .sample = SingleRead},
      {.name = "write" + suffix,
       .work = "hdfsWrite of a large file in 64 KiB calls, with the close" + with,
       .figures = {{"throughput", Scale::kThroughput, ThroughputBar(secure, "write")},
                   {"peak-memory", Scale::kMemory, Bar{.value = 128, .at_most = true}}},
       .secure = secure,
       .sample = SingleWrite},
  };
}

}  // namespace

void WriteFile(hdfsFS fs, const std::string& path, uint64_t bytes) {
  const std::vector<char> block(kCallSize, 'v');
  hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_WRONLY, 0, 0, 0);
  VORN_CHECK(file != nullptr);
  for (uint64_t written = 0; written < bytes; written += kCallSize) {
    VORN_CHECK(hdfsWrite(fs, file, block.data(), kCallSize) == kCallSize);
  }
  VORN_CHECK(hdfsCloseFile(fs, file) == 0);
}

std::vector<Item> FileItems() {
  std::vector<Item> items = {
      {.name = "pread",
       .work = "hdfsPread of 4 KiB at random offsets",
       .figures = {{"read", Scale::kLatency, Bar{.value = 2.5, .at_most = true}}},
       .prepare = PrepareSingleRead,
       .sample = RandomReads},
  };
  for (Item& item : SingleReadAndWrite(/*secure=*/false)) {
    items.push_back(std::move(item));
  }
  items.push_back({.name = "parallel",
                   .work = "8 threads, a file each, 4 RPC threads, write and read",
                   .figures = {{"write", Scale::kThroughput, Bar{.value = 1.0}},
                               {"read", Scale::kThroughput, Bar{.value = 1.0}}},
                   .rpc_threads = kRpcThreads,
                   .sample = ParallelWriteAndRead});
  for (Item& item : SingleReadAndWrite(/*secure=*/true)) {
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace vorn::bench

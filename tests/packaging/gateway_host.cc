// A host that takes the object-store gateway's role, linked against libVornClient.so alone and run
// under vorn-standin. It installs a shared region, connects in gateway mode, creates a file, posts
// every page of a pool of 16 MiB to it, confirms it, reads the bytes back and closes the file. Each
// call-back must run exactly once, and every page must be back in the pool at the end.

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/shmem.h"
#include "vorn/gateway.h"

namespace {

using namespace vorn::fs;

constexpr int kPages = 128;
constexpr uint64_t kPage = 128 * 1024;
constexpr int kClientPages = 2560;
constexpr size_t kClientPageBytes = 8192;

int failures = 0;

void Expect(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  ++failures;
}

// One call-back, which counts how often it ran.
struct Done {
  static void Callback(void* arg, int err) {
    auto* done = static_cast<Done*>(arg);
    done->err = err;
    ++done->calls;
  }

  // Waits up to a minute for the call-back.
  int Wait() {
    for (int i = 0; i < 60000 && calls == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Expect(calls == 1, "one call-back, not " + std::to_string(calls.load()));
    return err;
  }

  std::atomic<int> calls = 0;
  std::atomic<int> err = 0;
};

int FreePages() {
  std::vector<uint64_t> pages(kPages);
  int got = 0;
  Done done;
  GetSharedMemPages(kPages, pages.data(), &got, Done::Callback, &done);
  if (done.Wait() != 0) return 0;
  FreeSharedMemPages(got, pages.data());
  return got;
}

// The file server's share of the region first, then the pool that the host posts from.
constexpr size_t kRegionBytes = kClientPages * kClientPageBytes + kPages * kPage;

bool Connect(uint64_t* fs) {
  if (fsAsyncInit(4) != 0) return std::fprintf(stderr, "no executor\n"), false;
  Done connected;
  Expect(GetFileSystem("default", /*pelk=*/true, fs, Done::Callback, &connected) == 0, "queued");
  if (connected.Wait() != 0 || *fs == 0) return std::fprintf(stderr, "no file system\n"), false;
  return true;
}

bool OpenFile(uint64_t fs, uint64_t* file) {
  Done opened;
  Expect(Open(fs, "/gateway/object", O_CREAT | O_RDWR, 0644, file, Done::Callback, &opened) == 0,
         "open queued");
  if (opened.Wait() != 0) return std::fprintf(stderr, "open failed\n"), false;
  return true;
}

// Fills every page of the pool and posts it to the file at its own offset. Gives the bytes posted.
std::string PostPool(uint64_t file, std::vector<Done>& writes) {
  std::vector<uint64_t> pages(kPages);
  int got = 0;
  Done taken;
  GetSharedMemPages(kPages, pages.data(), &got, Done::Callback, &taken);
  Expect(taken.Wait() == 0 && got == kPages, "all pages handed out");

  std::string expected;
  for (int i = 0; i < kPages; ++i) {
    auto* page = reinterpret_cast<char*>(pages[i]);
    for (uint64_t b = 0; b < kPage; ++b) page[b] = static_cast<char>((i * 131 + b * 7) >> 3);
    expected.append(page, kPage);
    int64_t written = -1;
    Write(file, page, kPage, static_cast<int64_t>(i * kPage), &written, /*wait=*/false,
          Done::Callback, &writes[i]);
    Expect(written == static_cast<int64_t>(kPage), "the length is stored at once");
  }
  for (Done& write : writes) Expect(write.Wait() == 0, "posted write");
  return expected;
}

void Confirm(uint64_t file, size_t expected_size) {
  uint64_t lblocks = 0, nblocks = 0, mtime = 0, size = 0;
  Done confirmed;
  Expect(SyncFileAndConfirm(file, nullptr, nullptr, 0, &lblocks, &nblocks, &mtime, &size,
                            Done::Callback, &confirmed) == 0,
         "sync queued");
  Expect(confirmed.Wait() == 0, "confirmed");
  Expect(size == expected_size, "the confirmed size, " + std::to_string(size));
  Expect(mtime != 0 && nblocks != 0, "the confirmed time and blocks");
}

void ReadBack(uint64_t file, const std::string& expected) {
  std::string read(expected.size(), '\0');
  int64_t count = -1;
  Done reading;
  Read(file, read.data(), read.size(), 0, &count, nullptr, Done::Callback, &reading);
  Expect(reading.Wait() == 0 && count == static_cast<int64_t>(expected.size()), "read");
  Expect(read == expected, "the bytes read are the bytes written");
}

void CloseFile(uint64_t file) {
  Done closed;
  Expect(Close(file, Done::Callback, &closed) == 0, "close queued");
  Expect(closed.Wait() == 0, "close");
}

}  // namespace

int main() {
  setenv("VORN_CLIENT_ADDITIONAL_SHMEM", std::to_string(kPages * kPage).c_str(), 1);
  void* region =
      mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return std::perror("mmap"), 1;

  uint64_t fs = 0;
  if (!Connect(&fs)) return 1;
  Expect(shmem
             .Attach({.base = static_cast<uint8_t*>(region),
                      .size = kRegionBytes,
                      .clientPages = kClientPages})
             .ok(),
         "the region is installed");

  uint64_t file = 0;
  if (!OpenFile(fs, &file)) return 1;
  std::vector<Done> writes(kPages);
  const std::string expected = PostPool(file, writes);
  Confirm(file, expected.size());
  // The sync went on once every write had completed, and each completion returns its page first.
  Expect(FreePages() == kPages, "every page is back once the file is confirmed");
  ReadBack(file, expected);
  CloseFile(file);
  Expect(FreePages() == kPages, "all pages free at the end");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const Done& write : writes) Expect(write.calls == 1, "no call-back ran twice");

  if (failures == 0) std::printf("gateway host: %d pages posted and read back\n", kPages);
  return failures == 0 ? 0 : 1;
}

// Reads through the asynchronous entries, many at once.

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/check.h"
#include "dispatch/event.h"
#include "items.h"
#include "proto/common.pb.h"
#include "vorn/async/open.h"
#include "vorn/async/read.h"
#include "vorn/async/walk.h"
#include "vorn/hdfs_host.h"

namespace vorn::bench {
namespace {

constexpr int kReads = 10000;
constexpr uint32_t kReadSize = 4 << 10;
constexpr uint64_t kFileBytes = 64 << 20;

// Waits for one call-back.
struct Waiter {
  static void Done(void* arg, int err) {
    auto* waiter = static_cast<Waiter*>(arg);
    waiter->err = err;
    waiter->done.Set();
  }

  int Wait() {
    done.Wait();
    return err;
  }

  fs::Event done;
  int err = 0;
};

std::string Path(const Session& session) { return session.directory + "/async"; }

void PrepareFile(Session& session) { WriteFile(session.fs, Path(session), kFileBytes); }

// One read of the many, with what must live until it ends.
struct Read {
  std::vector<char> buffer = std::vector<char>(kReadSize);
  iovec vector = {buffer.data(), buffer.size()};
  fs::ReadArgs args;
};

struct Reads {
  static void Done(void* arg, int count) {
    auto* reads = static_cast<Reads*>(arg);
    VORN_CHECK(count == static_cast<int>(kReadSize));
    if (reads->left.fetch_sub(1) == 1) reads->finished.Set();
  }

  std::vector<Read> all = std::vector<Read>(kReads);
  std::atomic<int> left = kReads;
  fs::Event finished;
};

// Issues every read before waiting for any. The figures: the time of each, the threads that the
// reads added, and the peak of memory.
std::vector<double> ReadsInFlight(Session& session) {
  fs::VorClient* const client = fs::GetVorClntFromFS(session.fs);
  const std::string path = Path(session);
  fs::FidMsg fid;
  Waiter lookup;
  fs::async::LookupFid(client, {.path = path.c_str()}, {.fid = &fid}, nullptr, Waiter::Done,
                       &lookup);
  VORN_CHECK(lookup.Wait() == 0);
  fs::Inode* inode = nullptr;
  Waiter open;
  fs::async::Open(client, &fid, /*file_only=*/true, &inode, nullptr, Waiter::Done, &open);
  VORN_CHECK(open.Wait() == 0);

  const int threads_before = ThreadCount();
  ResetPeakMemory();
  auto reads = std::make_unique<Reads>();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kReads; ++i) {
    Read& read = reads->all[i];
    read.args = {.inode = inode,
                 .offset = (i * uint64_t{kReadSize}) % kFileBytes,
                 .length = kReadSize,
                 .iovs = {&read.vector, 1}};
    fs::async::FileRead(client, read.args, {}, nullptr, Reads::Done, reads.get());
  }
  const int threads_in_flight = ThreadCount();
  reads->finished.Wait();
  const double each = MicrosecondsSince(start) / kReads;
  const double memory = PeakMemoryMiB();

  Waiter close;
  fs::async::Close(inode, /*flush=*/false, nullptr, Waiter::Done, &close);
  VORN_CHECK(close.Wait() == 0);
  return {each, static_cast<double>(std::max(threads_in_flight, ThreadCount()) - threads_before),
          memory};
}

}  // namespace

std::vector<Item> AsyncItems() {
  return {{.name = "async-reads",
           .work = "10,000 asynchronous reads of 4 KiB in flight",
           .figures = {{"read", Scale::kLatency},
                       {"threads-added", Scale::kCount, Bar{.value = 0, .at_most = true}},
                       {"peak-memory", Scale::kMemory, Bar{.value = 256, .at_most = true}}},
           .prepare = PrepareFile,
           .sample = ReadsInFlight}};
}

}  // namespace vorn::bench

// Several threads make, write, shorten, rename, remove and read files through the C interface while
// the stand-in disturbs its requests, and each thread checks every answer against a model of its
// own directory. A hard-mounted client must hide the disturbances: every call succeeds, and every
// read gives what the model holds. The one exception is the asynchronous data path, which by design
// ends a request that a server answers with its quick-retry status instead of trying it again:
// there such a failure is allowed, but only openly, and what was flushed before it must still be
// there.
//
// VORN_ENDURANCE_SEED picks the seed (1 by default) and VORN_ENDURANCE_SECONDS how long each
// variant runs (3 seconds by default). The operations of each thread follow from the seed; which
// requests the stand-in disturbs also depends on how the threads interleave.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/status_codes.h"
#include "proto/common.pb.h"
#include "standin/disturbances.h"
#include "support/cluster_test.h"
#include "support/scoped_env.h"
#include "vorn/hdfs.h"

namespace vorn::test {
namespace {

constexpr int kThreads = 4;
constexpr int kNamesPerThread = 6;
constexpr size_t kLargestFile = 300 * 1024;
constexpr uint64_t kChunkSize = 128 * 1024;  // Small, so that files cross chunks.
constexpr uint64_t kDisturbOneIn = 6;
constexpr auto kGrace = std::chrono::seconds(120);  // Beyond the run, before it counts as a hang.

uint64_t EnvNumber(const char* name, uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

struct Variant {
  const char* name;
  bool secure;
  bool compressed;
  bool async_data_procs;
};

standin::ClusterOptions OptionsOf(const Variant& variant) {
  standin::ClusterOptions options{.secure = variant.secure};
  options.files.chunk_size = kChunkSize;
  options.files.compression = variant.compressed ? fs::FCT_LZ4 : fs::FCT_OFF;
  options.files.wire_security = variant.secure;
  return options;
}

// What one thread has done so far: the names of its directory and their contents.
class Worker {
 public:
  // `servers` shows the files as the servers hold them. `busy_may_show` allows the failures that
  // the asynchronous data path reports for the quick-retry status.
  Worker(hdfsFS fs, standin::FileView& servers, bool busy_may_show, int index, uint64_t seed)
      : fs_(fs),
        servers_(servers),
        busy_may_show_(busy_may_show),
        dir_(fs::StrFormat("/endurance/t%d", index)),
        random_(seed * 1000 + index) {}

  // One operation at random. False, with the reason in `failure`, if the client misbehaved.
  bool Step() {
    const std::string name = Name(Pick(kNamesPerThread));
    const auto found = model_.find(name);
    switch (Pick(10)) {
      case 0:
      case 1:
        return Write(name, O_WRONLY);
      case 2:
        return found == model_.end() || Write(name, O_WRONLY | O_APPEND);
      case 3:
        return found == model_.end() || Overwrite(name);
      case 4:
        return found == model_.end() || Truncate(name);
      case 5:
        return found == model_.end() || Rename(name, Name(Pick(kNamesPerThread)));
      case 6:
        return found == model_.end() || Remove(name);
      default:
        return found == model_.end() ? Absent(name) : Read(name);
    }
  }

  // Reads back every file of the model, and checks that no other name exists.
  bool CheckAll() {
    for (int n = 0; n < kNamesPerThread; ++n) {
      const std::string name = Name(n);
      if (!(model_.contains(name) ? Read(name) : Absent(name))) return false;
    }
    return true;
  }

  const std::map<std::string, std::string>& model() const { return model_; }
  uint64_t operations() const { return operations_; }
  uint64_t busy_failures() const { return busy_failures_; }
  const std::string& failure() const { return failure_; }

 private:
  std::string Name(int n) const { return fs::StrFormat("%s/f%d", dir_, n); }
  size_t Pick(size_t below) { return std::uniform_int_distribution<size_t>(0, below - 1)(random_); }

  std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    // Runs of one byte compress; the random rest does not.
    for (size_t at = 0; at < size;) {
      const size_t run = std::min(size - at, 1 + Pick(4096));
      const char value = static_cast<char>(Pick(256));
      for (size_t i = 0; i < run; ++i) bytes[at + i] = Pick(2) == 0 ? value : char(Pick(256));
      at += run;
    }
    return bytes;
  }

  // A failure of a call on `name`, whose first `durable` bytes were flushed or closed before. False
  // unless it is a quick-retry status where that may show, in which case the file is checked and
  // dropped from the model.
  bool Fail(const std::string& what, const std::string& name, size_t durable = 0) {
    if (busy_may_show_ && errno == fs::kErrQuickRetry) {
      ++busy_failures_;
      const auto held = servers_.Contents(name);
      const std::string& expected = model_[name];
      if (!held || held->compare(0, durable, expected, 0, durable) != 0) {
        failure_ = fs::StrFormat("%s of %s failed busy and lost %s flushed bytes", what, name,
                                 held ? "some" : "all");
        return false;
      }
      model_.erase(name);
      if (hdfsDelete(fs_, name.c_str(), 0) == 0) return true;
    }
    failure_ =
        fs::StrFormat("%s of %s (errno %d) after %u operations", what, name, errno, operations_);
    return false;
  }

  // Writes in pieces through one open, flushing now and then; after a flush another open must see
  // every byte so far.
  bool Write(const std::string& name, int flags) {
    ++operations_;
    hdfsFile file = hdfsOpenFile(fs_, name.c_str(), flags, 0, 0, 0);
    if (file == nullptr) return Fail("open for writing", name);
    std::string contents = (flags & O_APPEND) != 0 ? model_[name] : "";
    model_[name] = contents;  // The open made or emptied it.
    size_t durable = contents.size();
    const std::string added = Bytes(Pick(kLargestFile / 2));
    for (size_t at = 0; at < added.size();) {
      const auto length = static_cast<tSize>(std::min(added.size() - at, 1 + Pick(70000)));
      if (hdfsWrite(fs_, file, added.data() + at, length) != length) {
        const int error = errno;
        hdfsCloseFile(fs_, file);
        errno = error;
        return Fail("write", name, durable);
      }
      contents.append(added, at, length);
      at += length;
      if (Pick(4) == 0) {
        if (hdfsFlush(fs_, file) != 0) {
          const int error = errno;
          hdfsCloseFile(fs_, file);
          errno = error;
          return Fail("flush", name, durable);
        }
        model_[name] = contents;
        durable = contents.size();
        const bool read = Read(name);
        if (!read || !model_.contains(name)) {  // Or it failed busy, and the file was removed.
          hdfsCloseFile(fs_, file);
          return read;
        }
      }
    }
    if (hdfsCloseFile(fs_, file) != 0) return Fail("close", name, durable);
    model_[name] = contents;
    return true;
  }

  // Positioned writes into an existing file, within and beyond its end.
  bool Overwrite(const std::string& name) {
    ++operations_;
    hdfsFile file = hdfsOpenFile(fs_, name.c_str(), O_WRONLY | O_APPEND, 0, 0, 0);
    if (file == nullptr) return Fail("open for overwriting", name);
    std::string& contents = model_[name];
    for (size_t n = 1 + Pick(4); n > 0; --n) {
      const size_t at = Pick(contents.size() + 1);
      const std::string piece = Bytes(1 + Pick(40000));
      if (hdfsPwrite(fs_, file, static_cast<tOffset>(at), piece.data(),
                     static_cast<tSize>(piece.size())) != static_cast<tSize>(piece.size())) {
        const int error = errno;
        hdfsCloseFile(fs_, file);
        errno = error;
        return Fail("positioned write", name);
      }
      if (contents.size() < at + piece.size()) contents.resize(at + piece.size());
      contents.replace(at, piece.size(), piece);
    }
    if (hdfsCloseFile(fs_, file) != 0) return Fail("close after overwriting", name);
    return true;
  }

  bool Truncate(const std::string& name) {
    ++operations_;
    std::string& contents = model_[name];
    const size_t length = Pick(contents.size() + 1);
    if (hdfsTruncateFile(fs_, name.c_str(), static_cast<tOffset>(length)) != 1) {
      return Fail("truncation", name);
    }
    contents.resize(length);
    return true;
  }

  bool Rename(const std::string& from, const std::string& to) {
    ++operations_;
    if (from == to) return true;
    if (hdfsRename(fs_, from.c_str(), to.c_str()) != 0) return Fail("rename to " + to, from);
    model_[to] = std::move(model_[from]);
    model_.erase(from);
    return true;
  }

  bool Remove(const std::string& name) {
    ++operations_;
    if (hdfsDelete(fs_, name.c_str(), 0) != 0) return Fail("removal", name);
    model_.erase(name);
    return true;
  }

  bool Absent(const std::string& name) {
    ++operations_;
    errno = 0;
    if (hdfsExists(fs_, name.c_str()) == 0) return Fail("a removed file that exists", name);
    return true;
  }

  // The whole file by hdfsRead in pieces, and a few positioned reads.
  bool Read(const std::string& name) {
    ++operations_;
    const std::string& contents = model_[name];
    hdfsFile file = hdfsOpenFile(fs_, name.c_str(), O_RDONLY, 0, 0, 0);
    if (file == nullptr) return Fail("open for reading", name);
    std::string back(contents.size() + 1, '\0');
    size_t at = 0;
    for (tSize got = 1; got > 0; at += got) {
      const auto wanted = static_cast<tSize>(std::min(back.size() - at, 1 + Pick(100000)));
      got = hdfsRead(fs_, file, back.data() + at, wanted);
      if (got < 0) {
        const int error = errno;
        hdfsCloseFile(fs_, file);
        errno = error;
        return Fail("read", name, contents.size());
      }
      if (at + got == back.size()) break;
    }
    back.resize(at);
    bool right = back == contents;
    int read_error = 0;
    for (int n = 0; right && n < 3 && !contents.empty(); ++n) {
      const size_t offset = Pick(contents.size());
      std::string piece(1 + Pick(50000), '\0');
      const tSize got = hdfsPread(fs_, file, static_cast<tOffset>(offset), piece.data(),
                                  static_cast<tSize>(piece.size()));
      if (got < 0) read_error = errno;
      right = got >= 0 && piece.compare(0, got, contents, offset, got) == 0 &&
              (got == static_cast<tSize>(piece.size()) || offset + got == contents.size());
    }
    const bool closed = hdfsCloseFile(fs_, file) == 0;
    if (read_error != 0) {
      errno = read_error;
      return Fail("positioned read", name, contents.size());
    }
    if (!right)
      return Fail(fs::StrFormat("wrong data (%u bytes for %u)", back.size(), contents.size()),
                  name);
    if (!closed) return Fail("close after reading", name, contents.size());
    return true;
  }

  hdfsFS fs_;
  standin::FileView& servers_;
  const bool busy_may_show_;
  const std::string dir_;
  std::mt19937_64 random_;
  std::map<std::string, std::string> model_;
  uint64_t operations_ = 0;
  uint64_t busy_failures_ = 0;
  std::string failure_;
};

class SeededWorkloadTest : public ClusterTest, public testing::WithParamInterface<Variant> {
 protected:
  SeededWorkloadTest()
      : ClusterTest(OptionsOf(GetParam())),
        async_("VORN_USE_ASYNC_DATA_PROCS", GetParam().async_data_procs ? "1" : "0") {}

  ScopedEnv async_;
};

TEST_P(SeededWorkloadTest, LosesNothingAndReadsRightUnderDisturbances) {
  const uint64_t seconds = EnvNumber("VORN_ENDURANCE_SECONDS", 3);
  const uint64_t seed = EnvNumber("VORN_ENDURANCE_SEED", 1);
  const auto run = std::chrono::seconds(seconds);
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));

  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  const auto disturbances = standin::Disturbances::Start(cluster_, seed, kDisturbOneIn);

  // A hang shows as the seed and an abort rather than as the ctest time-out.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, run + kGrace, [&] { return done; })) {
      std::fprintf(stderr, "seed %llu: the workload hangs\n",
                   static_cast<unsigned long long>(seed));
      std::abort();
    }
  });

  std::vector<Worker> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back(fs, cluster_.files(), GetParam().async_data_procs, t, seed);
  }
  const auto end = std::chrono::steady_clock::now() + run;
  std::vector<std::thread> threads;
  for (Worker& worker : workers) {
    threads.emplace_back([&worker, end] {
      while (std::chrono::steady_clock::now() < end && worker.Step()) {
      }
      if (worker.failure().empty()) worker.CheckAll();
    });
  }
  for (std::thread& thread : threads) thread.join();

  uint64_t operations = 0;
  uint64_t busy_failures = 0;
  for (const Worker& worker : workers) {
    operations += worker.operations();
    busy_failures += worker.busy_failures();
    EXPECT_EQ(worker.failure(), "");
    for (const auto& [name, contents] : worker.model()) {
      EXPECT_TRUE(cluster_.files().Contents(name) == contents) << name << " on the servers";
    }
  }
  cluster_.faults().Clear();
  EXPECT_EQ(hdfsDisconnect(fs), 0);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();

  std::printf("seed %llu, %s: %llu operations, %llu failed busy; the stand-in's %s\n",
              static_cast<unsigned long long>(seed), GetParam().name,
              static_cast<unsigned long long>(operations),
              static_cast<unsigned long long>(busy_failures), disturbances->Summary().c_str());
  EXPECT_GT(disturbances->count(standin::Disturbances::kDroppedConnection) +
                disturbances->count(standin::Disturbances::kLostReply),
            0u)
      << "the run was too short to disturb anything";
}

INSTANTIATE_TEST_SUITE_P(Variants, SeededWorkloadTest,
                         testing::Values(Variant{"Plain", false, false, false},
                                         Variant{"PlainAsync", false, false, true},
                                         Variant{"Compressed", false, true, false},
                                         Variant{"CompressedAsync", false, true, true},
                                         Variant{"Secure", true, false, false},
                                         Variant{"SecureAsync", true, false, true},
                                         Variant{"SecureCompressed", true, true, false},
                                         Variant{"SecureCompressedAsync", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test

// Several threads make, write, shorten, rename, remove and read files through the C interface while
// the stand-in disturbs its requests, and each thread checks every answer against a model of its
// own directory. A hard-mounted client must hide the disturbances: every call succeeds, every read
// gives what the model holds, and once a flush, close or change of a name has succeeded the servers
// hold what the model says. The one exception is the asynchronous data path, which by design
// ends a request that a server answers with its quick-retry status instead of trying it again:
// there such a failure is allowed, but only openly, and what was flushed before it must still be
// there.
//
// VORN_ENDURANCE_SEED picks the seed (1 by default) and VORN_ENDURANCE_SECONDS how long each
// variant runs (3 seconds by default). The operations of each thread follow from the seed; which
// requests the stand-in disturbs also depends on how the threads interleave.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/status_codes.h"
#include "endurance/run_settings.h"
#include "endurance/watchdog.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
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

struct Variant {
  const char* name;
  bool secure;
  bool compressed;
  bool async_data_procs;
};

// For gtest's messages, which would otherwise show its bytes.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

standin::ClusterOptions OptionsOf(const Variant& variant) {
  standin::ClusterOptions options{.secure = variant.secure};
  options.files.chunk_size = kChunkSize;
  if (variant.compressed) options.files.compression = fs::FCT_LZ4;  // Else none at all.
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
    // Runs of one byte, which compress, between random ones, which do not.
    for (size_t at = 0; at < size;) {
      const size_t run = std::min(size - at, 1 + Pick(4096));
      const bool same = Pick(2) == 0;
      const char value = static_cast<char>(Pick(256));
      for (size_t i = 0; i < run; ++i) bytes[at + i] = same ? value : static_cast<char>(Pick(256));
      at += run;
    }
    return bytes;
  }

  // A failure, with `error`, of a call on `name`, whose first `durable` bytes were flushed or
  // closed before. False unless it is a quick-retry status where that may show, in which case the
  // file is checked and dropped from the model.
  bool Fail(const std::string& what, const std::string& name, int error, size_t durable = 0) {
    if (busy_may_show_ && error == fs::kErrQuickRetry) {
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
      error = errno;
    }
    failure_ =
        fs::StrFormat("%s of %s (errno %d) after %u operations", what, name, error, operations_);
    return false;
  }

  // Whether the servers hold what the model has of `name`, as they must once `what` has
  // succeeded. If not, that is the failure.
  bool Stored(const std::string& what, const std::string& name) {
    const auto found = model_.find(name);
    const auto held = servers_.Contents(name);
    if (found == model_.end() ? !held : held == found->second) return true;
    const auto Size = [](const auto& bytes) {
      return bytes ? fs::StrFormat("%u bytes", bytes->size()) : std::string("no file");
    };
    failure_ =
        fs::StrFormat("%s of %s succeeded, but the servers hold %s where the model has %s", what,
                      name, Size(held), Size(found == model_.end() ? nullptr : &found->second));
    return false;
  }

  // The same, for a call that failed with `file` open: it is closed first.
  bool FailOpen(hdfsFile file, const std::string& what, const std::string& name, size_t durable) {
    const int error = errno;
    hdfsCloseFile(fs_, file);
    return Fail(what, name, error, durable);
  }

  // Writes in pieces through one open, flushing now and then; after a flush another open must see
  // every byte so far.
  bool Write(const std::string& name, int flags) {
    ++operations_;
    hdfsFile file = hdfsOpenFile(fs_, name.c_str(), flags, 0, 0, 0);
    if (file == nullptr) return Fail("open for writing", name, errno);
    std::string contents = (flags & O_APPEND) != 0 ? model_[name] : "";
    model_[name] = contents;  // The open made or emptied it.
    size_t durable = contents.size();
    const std::string added = Bytes(Pick(kLargestFile / 2));
    for (size_t at = 0; at < added.size();) {
      const auto length = static_cast<tSize>(std::min(added.size() - at, 1 + Pick(70000)));
      if (hdfsWrite(fs_, file, added.data() + at, length) != length) {
        return FailOpen(file, "write", name, durable);
      }
      contents.append(added, at, length);
      at += length;
      if (Pick(4) != 0) continue;
      if (hdfsFlush(fs_, file) != 0) return FailOpen(file, "flush", name, durable);
      model_[name] = contents;
      durable = contents.size();
      const bool read = Stored("flush", name) && Read(name);
      if (!read || !model_.contains(name)) {  // Or it failed busy, and the file was removed.
        hdfsCloseFile(fs_, file);
        return read;
      }
    }
    if (hdfsCloseFile(fs_, file) != 0) return Fail("close", name, errno, durable);
    model_[name] = contents;
    return Stored("close", name);
  }

  // Positioned writes into an existing file, within and beyond its end.
  bool Overwrite(const std::string& name) {
    ++operations_;
    hdfsFile file = hdfsOpenFile(fs_, name.c_str(), O_WRONLY | O_APPEND, 0, 0, 0);
    if (file == nullptr) return Fail("open for overwriting", name, errno);
    std::string& contents = model_[name];
    for (size_t n = 1 + Pick(4); n > 0; --n) {
      const size_t at = Pick(contents.size() + 1);
      const std::string piece = Bytes(1 + Pick(40000));
      if (hdfsPwrite(fs_, file, static_cast<tOffset>(at), piece.data(),
                     static_cast<tSize>(piece.size())) != static_cast<tSize>(piece.size())) {
        return FailOpen(file, "positioned write", name, 0);
      }
      if (contents.size() < at + piece.size()) contents.resize(at + piece.size());
      contents.replace(at, piece.size(), piece);
    }
    if (hdfsCloseFile(fs_, file) != 0) return Fail("close after overwriting", name, errno);
    return Stored("close after overwriting", name);
  }

  bool Truncate(const std::string& name) {
    ++operations_;
    std::string& contents = model_[name];
    const size_t length = Pick(contents.size() + 1);
    if (hdfsTruncateFile(fs_, name.c_str(), static_cast<tOffset>(length)) != 1) {
      return Fail("truncation", name, errno);
    }
    contents.resize(length);
    return Stored("truncation", name);
  }

  bool Rename(const std::string& from, const std::string& to) {
    ++operations_;
    if (from == to) return true;
    if (hdfsRename(fs_, from.c_str(), to.c_str()) != 0) return Fail("rename to " + to, from, errno);
    model_[to] = std::move(model_[from]);
    model_.erase(from);
    return Stored("rename", from) && Stored("rename", to);
  }

  bool Remove(const std::string& name) {
    ++operations_;
    if (hdfsDelete(fs_, name.c_str(), 0) != 0) return Fail("removal", name, errno);
    model_.erase(name);
    return Stored("removal", name);
  }

  bool Absent(const std::string& name) {
    ++operations_;
    if (hdfsExists(fs_, name.c_str()) == 0) return Fail("a removed file that exists", name, 0);
    return true;
  }

  // The whole file by hdfsRead in pieces, and a few positioned reads.
  bool Read(const std::string& name) {
    ++operations_;
    const std::string& contents = model_[name];
    hdfsFile file = hdfsOpenFile(fs_, name.c_str(), O_RDONLY, 0, 0, 0);
    if (file == nullptr) return Fail("open for reading", name, errno);
    const std::optional<std::string> back = ReadToTheEnd(file, contents.size());
    if (!back) return FailOpen(file, "read", name, contents.size());
    if (*back != contents) {
      hdfsCloseFile(fs_, file);
      return Fail(fs::StrFormat("wrong data (%u bytes for %u)", back->size(), contents.size()),
                  name, 0);
    }
    for (int n = 0; n < 3 && !contents.empty(); ++n) {
      const size_t offset = Pick(contents.size());
      const size_t length = 1 + Pick(50000);
      const std::optional<std::string> piece = ReadAt(file, offset, length);
      if (!piece) return FailOpen(file, "positioned read", name, contents.size());
      if (*piece != contents.substr(offset, length)) {
        hdfsCloseFile(fs_, file);
        return Fail(fs::StrFormat("wrong data (%u bytes at %u)", piece->size(), offset), name, 0);
      }
    }
    if (hdfsCloseFile(fs_, file) != 0) return Fail("close after reading", name, errno);
    return true;
  }

  // By hdfsRead in pieces of random sizes, asking for one byte more than `size`. Nothing, with
  // errno set, if a read failed.
  std::optional<std::string> ReadToTheEnd(hdfsFile file, size_t size) {
    std::string back(size + 1, '\0');
    size_t at = 0;
    while (at < back.size()) {
      const auto wanted = static_cast<tSize>(std::min(back.size() - at, 1 + Pick(100000)));
      const tSize got = hdfsRead(fs_, file, back.data() + at, wanted);
      if (got < 0) return std::nullopt;
      if (got == 0) break;
      at += got;
    }
    back.resize(at);
    return back;
  }

  // By hdfsPread. Nothing, with errno set, if it failed.
  std::optional<std::string> ReadAt(hdfsFile file, size_t offset, size_t length) {
    std::string piece(length, '\0');
    const tSize got = hdfsPread(fs_, file, static_cast<tOffset>(offset), piece.data(),
                                static_cast<tSize>(length));
    if (got < 0) return std::nullopt;
    piece.resize(static_cast<size_t>(got) <= length ? got : length + 1);  // Too much is wrong too.
    return piece;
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

  // Runs the workers side by side until `end`, and then has each that has not failed read back
  // all of its files.
  std::vector<Worker> Run(hdfsFS fs, uint64_t seed, std::chrono::steady_clock::time_point end) {
    std::vector<Worker> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back(fs, cluster_.files(), GetParam().async_data_procs, t, seed);
    }
    std::vector<std::thread> threads;
    for (Worker& worker : workers) {
      threads.emplace_back([&worker, end] {
        while (std::chrono::steady_clock::now() < end && worker.Step()) {
        }
        if (worker.failure().empty()) worker.CheckAll();
      });
    }
    for (std::thread& thread : threads) thread.join();
    return workers;
  }

  // Every worker kept its promises, and the servers hold what its model holds.
  void ExpectKept(const std::vector<Worker>& workers) {
    for (const Worker& worker : workers) {
      EXPECT_EQ(worker.failure(), "");
      for (const auto& [name, contents] : worker.model()) {
        EXPECT_TRUE(cluster_.files().Contents(name) == contents) << name << " on the servers";
      }
    }
  }

  // What the client's writes carried, which tells the variants apart on the wire.
  struct Sent {
    size_t compressed_blocks = 0;
    size_t encrypted_writes = 0;
  };

  Sent WritesSent() {
    Sent sent;
    for (const uint16_t procedure : {fs::FileWriteProc, fs::FileWriteMCProc}) {
      for (const auto& write : log().Messages<fs::WriteFileRequest>(standin::FileCall(procedure))) {
        sent.compressed_blocks += std::ranges::count_if(
            write.blockinfo(), [](const auto& block) { return block.compressed(); });
        sent.encrypted_writes += write.has_datakey();
      }
    }
    return sent;
  }

  void Report(uint64_t seed, const std::vector<Worker>& workers, const Sent& sent,
              const standin::Disturbances& disturbances) {
    uint64_t operations = 0;
    uint64_t busy_failures = 0;
    for (const Worker& worker : workers) {
      operations += worker.operations();
      busy_failures += worker.busy_failures();
    }
    std::printf(
        "seed %llu, %s: %llu operations, %llu failed busy, %zu blocks sent compressed, %zu writes "
        "encrypted; the stand-in's %s\n",
        static_cast<unsigned long long>(seed), GetParam().name,
        static_cast<unsigned long long>(operations), static_cast<unsigned long long>(busy_failures),
        sent.compressed_blocks, sent.encrypted_writes, disturbances.Summary().c_str());
  }

  ScopedEnv async_;
};

TEST_P(SeededWorkloadTest, LosesNothingAndReadsRightUnderDisturbances) {
  const auto run = std::chrono::seconds(EnvNumber("VORN_ENDURANCE_SECONDS", 3));
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  const Watchdog watchdog(fs::StrFormat("seed %u: the workload hangs", seed), run + kGrace);

  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  const auto disturbances = standin::Disturbances::Start(cluster_, seed, kDisturbOneIn);
  const std::vector<Worker> workers = Run(fs, seed, std::chrono::steady_clock::now() + run);
  ExpectKept(workers);
  const Sent sent = WritesSent();
  EXPECT_EQ(sent.compressed_blocks > 0, GetParam().compressed) << sent.compressed_blocks;
  EXPECT_EQ(sent.encrypted_writes > 0, GetParam().secure) << sent.encrypted_writes;
  cluster_.faults().Clear();
  EXPECT_EQ(hdfsDisconnect(fs), 0);

  Report(seed, workers, sent, *disturbances);
  ExpectDisturbed(*disturbances);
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

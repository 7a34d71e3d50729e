// Replies of the file servers and of the CLDB changed at random, in their fields and in their
// payload, or in their bytes on the wire: every call of the C interface ends, and either fails or
// gives right answers, and nothing is written outside the caller's buffer. VORN_ENDURANCE_SEED
// picks the seed (1 by default).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "endurance/passing_time.h"
#include "endurance/reply_mutator.h"
#include "endurance/run_settings.h"
#include "endurance/watchdog.h"
#include "proto/fileserver.pb.h"
#include "support/cluster_test.h"
#include "vorn/hdfs.h"

namespace vorn::test {
namespace {

constexpr int kCalls = 1000;
constexpr size_t kFileSize = 200 * 1024;
constexpr size_t kGuard = 4096;
constexpr char kGuardByte = '\x5a';

// A read reply may list no blocks, and the client then has no checksum to test its data by: from
// such a reply changed data is indistinguishable from the server's own, and its payload is then
// left alone when its fields are changed.
bool ListsItsBlocks(const std::string& body) {
  fs::ReadFileResponse read;
  return read.ParsePartialFromString(body) && read.blockinfo_size() > 0;
}

std::string Contents() {
  std::string contents;
  std::mt19937 random(7);
  while (contents.size() < kFileSize)
    contents += fs::StrFormat("%u:%u ", contents.size(), random());
  contents.resize(kFileSize);
  return contents;
}

constexpr int kEntries = 20;

// Each call picks its arguments from `calls_` and checks whatever it is given; a call returns false
// if it failed.
class MutatedRepliesTest : public ClusterTest {
 protected:
  explicit MutatedRepliesTest(standin::ClusterOptions options = {}, bool hard_mount = false)
      : ClusterTest(std::move(options)) {
    if (!hard_mount) UseSoftMount();
  }

  void MakeFiles() {
    files().MakeFile("/m/file", contents_);
    files().MakeDirectory("/m/dir");
    for (int n = 0; n < kEntries; ++n) files().MakeFile(fs::StrFormat("/m/dir/entry%d", n), "x");
  }

  // One reply in three of those that `which` matches is changed; the rest let the client get on.
  void MutateOneReplyInThree(uint64_t seed, const standin::Match& which) {
    test::MutateOneReplyInThree(faults(), seed, which,
                                std::make_shared<Mutator>(seed, ListsItsBlocks));
  }

  // Connects, changes one reply in three of those that `which` matches, and makes calls 0 to
  // `count` - 1 with `call`. Returns how many failed, of which there must be some.
  template <typename Call>
  int FailuresWithMutatedReplies(uint64_t seed, const standin::Match& which, int count, Call call) {
    fs_ = hdfsConnect("default", 0);
    if (fs_ == nullptr) {
      ADD_FAILURE() << "no connection";
      return 0;
    }
    MutateOneReplyInThree(seed, which);
    calls_.seed(seed + 1);
    int failures = 0;
    for (int n = 0; n < count; ++n) failures += !call(n);
    faults().Clear();
    EXPECT_GT(failures, 0) << "no change reached the client";
    return failures;
  }

  // Call `n` of a kind that `calls_` picks.
  bool CallAtRandom(int n) {
    using Call = bool (MutatedRepliesTest::*)(int n);
    constexpr Call kKinds[] = {&MutatedRepliesTest::Pread, &MutatedRepliesTest::GetPathInfo,
                               &MutatedRepliesTest::ListDirectory, &MutatedRepliesTest::Write};
    return (this->*kKinds[calls_() % std::size(kKinds)])(n);
  }

  // A positioned read into a buffer between two guards, which must stay as they were.
  bool Pread(int) {
    hdfsFile file = hdfsOpenFile(fs_, file_.c_str(), O_RDONLY, 0, 0, 0);
    if (file == nullptr) return false;
    const size_t offset = calls_() % kFileSize;
    const size_t length = 1 + calls_() % 100000;
    std::string area(kGuard + length + kGuard, kGuardByte);
    const tSize got = hdfsPread(fs_, file, static_cast<tOffset>(offset), area.data() + kGuard,
                                static_cast<tSize>(length));
    hdfsCloseFile(fs_, file);
    EXPECT_EQ(area.substr(0, kGuard), std::string(kGuard, kGuardByte)) << "before the buffer";
    EXPECT_EQ(area.substr(kGuard + length), std::string(kGuard, kGuardByte)) << "after the buffer";
    if (got < 0) return false;
    EXPECT_LE(got, static_cast<tSize>(length));
    EXPECT_TRUE(area.compare(kGuard, std::min<size_t>(got, length), contents_, offset,
                             std::min<size_t>(got, length)) == 0)
        << got << " bytes at " << offset;
    return true;
  }

  bool GetPathInfo(int) {
    hdfsFileInfo* info = hdfsGetPathInfo(fs_, file_.c_str());
    if (info == nullptr) return false;
    EXPECT_EQ(info->mKind, kObjectKindFile);
    hdfsFreeFileInfo(info, 1);
    return true;
  }

  bool ListDirectory(int) {
    int entries = 0;
    hdfsFileInfo* list = hdfsListDirectory(fs_, "/m/dir", &entries);
    if (list == nullptr) return false;
    EXPECT_LE(entries, kEntries);
    for (int e = 0; e < entries; ++e) EXPECT_NE(list[e].mName, nullptr);
    hdfsFreeFileInfo(list, entries);
    return true;
  }

  // A new file for call `n`, which must close without an error.
  bool Write(int n) {
    const std::string name = fs::StrFormat("/m/new%d", n);
    hdfsFile file = hdfsOpenFile(fs_, name.c_str(), O_WRONLY, 0, 0, 0);
    if (file == nullptr) return false;
    const std::string written = contents_.substr(0, 1 + calls_() % 50000);
    hdfsWrite(fs_, file, written.data(), static_cast<tSize>(written.size()));
    return hdfsCloseFile(fs_, file) == 0;
  }

  const std::string contents_ = Contents();
  std::string file_ = "/m/file";  // Which Pread and GetPathInfo ask for.
  hdfsFS fs_ = nullptr;
  std::mt19937_64 calls_;
};

TEST_F(MutatedRepliesTest, GiveErrorsOrRightAnswersAndNeverWriteOutsideTheBuffer) {
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  MakeFiles();
  const int failures = FailuresWithMutatedReplies(seed, standin::FileCall(), kCalls, [&](int n) {
    SCOPED_TRACE(fs::StrFormat("call %d", n));
    return CallAtRandom(n);
  });
  std::printf("seed %llu: %d of %d calls failed\n", static_cast<unsigned long long>(seed), failures,
              kCalls);
  EXPECT_EQ(hdfsDisconnect(fs_), 0);
}

// Each file lies in a container of its own, so that the first read of each asks the CLDB where that
// is, and the CLDB's answers are changed.
TEST_F(MutatedRepliesTest, MutatedLocationsGiveErrorsOrRightAnswers) {
  constexpr int kOwnContainers = 400;
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  const auto Path = [](int n) { return fs::StrFormat("/c/file%d", n); };
  for (int n = 0; n < kOwnContainers; ++n) {
    files().MakeFile(Path(n), contents_, {.own_container = true});
  }
  const int failures =
      FailuresWithMutatedReplies(seed, standin::CldbCall(), kOwnContainers, [&](int n) {
        SCOPED_TRACE(Path(n));
        file_ = Path(n);
        return Pread(n);
      });
  const size_t asked = log().Count(standin::CldbCall());
  std::printf("seed %llu: %d of %d reads failed, after %zu CLDB requests\n",
              static_cast<unsigned long long>(seed), failures, kOwnContainers, asked);
  EXPECT_EQ(hdfsDisconnect(fs_), 0);
}

// Damages the bytes of replies as they travel, lengths and heads included, at random with the odds
// of one in `one_in` for each byte. A frame takes one damaged byte at most: two in one block could
// cancel out in the platform's checksum of the data, which then cannot tell them from the server's.
class ByteDamage {
 public:
  ByteDamage(uint64_t seed, uint64_t one_in) : random_(seed), next_(1.0 / one_in) {}

  void Damage(std::string& bytes) {
    std::lock_guard lock(mutex_);
    const uint64_t position = next_(random_);
    if (position >= bytes.size()) return;
    bytes[position] ^= static_cast<char>(1u << (random_() % 8));
    ++damaged_;
  }

  uint64_t damaged() {
    std::lock_guard lock(mutex_);
    return damaged_;
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 random_;                      // Guarded by mutex_.
  std::geometric_distribution<uint64_t> next_;  // Likewise.
  uint64_t damaged_ = 0;                        // Likewise.
};

struct Mount {
  const char* name;
  bool secure;
  bool hard;
};

// For gtest's messages, which would otherwise show its bytes.
void PrintTo(const Mount& mount, std::ostream* out) { *out << mount.name; }

constexpr auto kGrace = std::chrono::seconds(120);  // Beyond the run, before it counts as a hang.

class DamagedBytesTest : public MutatedRepliesTest, public testing::WithParamInterface<Mount> {
 protected:
  DamagedBytesTest() : MutatedRepliesTest({.secure = GetParam().secure}, GetParam().hard) {
    SetProperty("fs.vorn.rpc.timeout", "30");  // The shortest there is: 9 seconds a try.
  }

  void DamageReplies(std::shared_ptr<ByteDamage> damage) {
    for (const standin::Match& which : {standin::FileCall(), standin::CldbCall()}) {
      faults().Add(which, [damage](const standin::Request&) {
        return standin::Fault().DamageBytes(
            [damage](std::string& bytes) { damage->Damage(bytes); });
      });
    }
  }

  // Lets time pass while `run` runs.
  template <typename Run>
  void WithTimePassing(Run run) {
    const PassingTime passing(clock_);
    run();
  }
};

INSTANTIATE_TEST_SUITE_P(Mounts, DamagedBytesTest,
                         testing::Values(Mount{"PlainSoft", false, false},
                                         Mount{"PlainHard", false, true},
                                         Mount{"SecureSoft", true, false},
                                         Mount{"SecureHard", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A length that claims 64 KiB more than the reply brings costs the connection, not the server: the
// next call succeeds at once, while time stands still.
TEST_P(DamagedBytesTest, OneFlippedBitOfALengthLosesOnlyItsConnection) {
  MakeFiles();
  fs_ = hdfsConnect("default", 0);
  ASSERT_NE(fs_, nullptr);
  ASSERT_TRUE(ListDirectory(0));  // which leaves the file's name to be looked up
  faults().Add(standin::FileCall(),
               standin::Fault().DamageBytes([](std::string& bytes) { bytes[1] ^= 1; }));

  const Watchdog watchdog("a call after a damaged length hangs", std::chrono::seconds(10));
  GetPathInfo(1);  // May fail under soft mount, or succeed on a new connection.
  EXPECT_TRUE(faults().empty());
  EXPECT_TRUE(GetPathInfo(2));
  EXPECT_TRUE(Pread(3));
  EXPECT_EQ(hdfsDisconnect(fs_), 0);
}

// VORN_DAMAGE_SECONDS says how long each mount runs (3 seconds by default), VORN_DAMAGE_ONE_IN the
// odds of each byte (10,000 by default), VORN_ENDURANCE_SEED the seed.
TEST_P(DamagedBytesTest, EveryCallEndsWithAnErrorOrTheRightAnswer) {
  const auto run = std::chrono::seconds(EnvNumber("VORN_DAMAGE_SECONDS", 3));
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  const Watchdog watchdog(fs::StrFormat("seed %u: a call never ends", seed), run + kGrace);
  MakeFiles();
  fs_ = hdfsConnect("default", 0);
  ASSERT_NE(fs_, nullptr);

  const auto damage = std::make_shared<ByteDamage>(seed, EnvNumber("VORN_DAMAGE_ONE_IN", 10'000));
  DamageReplies(damage);
  calls_.seed(seed + 1);
  int calls = 0;
  int failures = 0;
  WithTimePassing([&] {
    for (const auto end = std::chrono::steady_clock::now() + run;
         std::chrono::steady_clock::now() < end; ++calls) {
      SCOPED_TRACE(fs::StrFormat("call %d", calls));
      failures += !CallAtRandom(calls);
    }
  });
  faults().Clear();
  std::printf("seed %llu, %s: %d of %d calls failed, %llu bytes damaged\n",
              static_cast<unsigned long long>(seed), GetParam().name, failures, calls,
              static_cast<unsigned long long>(damage->damaged()));
  EXPECT_GT(damage->damaged(), 0u) << "the run was too short to damage anything";
  EXPECT_EQ(hdfsDisconnect(fs_), 0);
}

}  // namespace
}  // namespace vorn::test

// Look-ups and removes while the client holds few names in its caches, and while it holds many.
//
// A directory entry stays in the client's cache for five seconds from when it was entered, and a
// path in its path cache for three seconds from its last use, so names made one after the other
// are long gone by the time the last is made. Before each timing, the item therefore walks every
// name at the servers again from several threads at once, which enters each afresh into both
// caches, and times at once. After the timing it asks the caches which of the names they still
// hold: a name held then was held for the whole of the timing, which enters none of them.

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/hdfs/fs_handle.h"
#include "base/check.h"
#include "client/vor_client.h"
#include "file/inode/name_caches.h"
#include "file/names/roots.h"
#include "items.h"

namespace vorn::bench {
namespace {

constexpr int kFewNames = 1000;
constexpr int kManyNames = 100000;
constexpr int kNamesPerMiB = 100;  // so that a smaller size makes a quicker run
constexpr int kVictims = 200;
constexpr int kThreads = 16;  // that make and walk the names

int ManyNames(const Session& session) {
  const auto scaled = static_cast<int>(session.file_bytes >> 20) * kNamesPerMiB;
  return std::clamp(scaled, 2 * kFewNames, kManyNames);
}

// Calls `work(i)` for each `i` from `first` up to `end`, spread over the threads.
void InParallel(int first, int end, const std::function<void(int)>& work) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = first + t; i < end; i += kThreads) work(i);
    });
  }
}

void MakeFile(hdfsFS fs, const std::string& path) {
  hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_WRONLY, 0, 0, 0);
  VORN_CHECK(file != nullptr && hdfsCloseFile(fs, file) == 0);
}

// Walks the path at the servers, past the caches, which enters each of its names afresh.
void Reenter(hdfsFS fs, const std::string& path) { VORN_CHECK(hdfsExists2(fs, path.c_str()) == 0); }

// How many of `paths` the client's caches hold now: their last names in the directory-entry cache,
// and the whole paths in the path cache.
struct Held {
  int entries = 0;
  int paths = 0;
};

Held HeldNow(hdfsFS fs, const std::vector<std::string>& paths) {
  const fs::Result<fs::VorClient*> client = fs::ConnectedClientOf(fs);
  VORN_CHECK(client.ok());
  const fs::Result<fs::Fid> root = (*client)->Attached<fs::Roots>().GetRootFid();
  VORN_CHECK(root.ok());
  fs::NameCaches& caches = (*client)->Attached<fs::NameCaches>();
  Held held;
  for (const std::string& path : paths) {
    const auto walked = caches.dirents.LookupPath(*root, std::string_view(path).substr(1), {});
    held.entries += walked && walked->leftover.empty();
    held.paths += caches.fids.GetFidFromCache(path, {}).has_value();
  }
  return held;
}

class Names {
 public:
  explicit Names(const Session& session) : session_(session) {}

  // Makes the names up to `count`.
  void MakeUpTo(int count) {
    const int first = static_cast<int>(known_.size());
    for (int i = first; i < count; ++i) known_.push_back(Path("n-", i));
    InParallel(first, count, [&](int i) { MakeFile(session_.fs, known_[i]); });
  }

  // Makes files to remove, walks the first `count` names and then the new files again, then looks
  // each new file up and removes it. Returns the time of each look-up and remove.
  double LookUpAndRemove(const char* label, int count) {
    std::vector<std::string> victims;
    for (int i = 0; i < kVictims; ++i) victims.push_back(Path("v-", victims_made_++));
    InParallel(0, kVictims, [&](int i) { MakeFile(session_.fs, victims[i]); });

    const Clock::time_point refresh = Clock::now();
    InParallel(0, count, [&](int i) { Reenter(session_.fs, known_[i]); });
    // Last, so that they are as fresh in the path cache with many names as with few.
    InParallel(0, kVictims, [&](int i) { Reenter(session_.fs, victims[i]); });

    const Clock::time_point start = Clock::now();
    for (const std::string& path : victims) {
      hdfsFileInfo* info = hdfsGetPathInfo(session_.fs, path.c_str());
      VORN_CHECK(info != nullptr);
      hdfsFreeFileInfo(info, 1);
      VORN_CHECK(hdfsDelete(session_.fs, path.c_str(), /*recursive=*/0) == 0);
    }
    const double each = MicrosecondsSince(start) / kVictims;
    Report(label, count, (start - refresh) / std::chrono::duration<double>(1.0), each);
    return each;
  }

  double few_time = 0;

 private:
  std::string Path(const char* prefix, int number) const {
    return session_.directory + "/names/" + prefix + std::to_string(number);
  }

  // Says how many of the names the caches held while timed. A remove drops the entries of the
  // directories above the file too, which the walk of the directory puts back.
  void Report(const char* label, int count, double refresh_seconds, double each) const {
    Reenter(session_.fs, session_.directory + "/names");
    const std::vector<std::string> timed(known_.begin(), known_.begin() + count);
    const Held held = HeldNow(session_.fs, timed);
    std::printf(
        "names          %-5s %6d of %6d names cached while timed, %5d of their paths; walked again "
        "in %.2f s, then %.1f us each\n",
        label, held.entries, count, held.paths, refresh_seconds, each);
    std::fflush(stdout);
  }

  const Session& session_;
  std::vector<std::string> known_;
  int victims_made_ = 0;
};

Names& TheNames(const Session& session) {
  static Names names(session);
  return names;
}

// Measures the few first, as the median of five, then makes the many.
void KnowNames(Session& session) {
  Names& names = TheNames(session);
  VORN_CHECK(hdfsCreateDirectory(session.fs, (session.directory + "/names").c_str()) == 0);
  names.MakeUpTo(kFewNames);
  const std::vector<FigureSpec> few = {{"few", Scale::kLatency}};
  names.few_time =
      MedianOfFive([&] { return std::vector{names.LookUpAndRemove("few", kFewNames)}; }, few)[0];
  names.MakeUpTo(ManyNames(session));
}

std::vector<double> LookUpAndRemoveAmongMany(Session& session) {
  Names& names = TheNames(session);
  const double each = names.LookUpAndRemove("many", ManyNames(session));
  return {each / names.few_time, each, names.few_time};
}

}  // namespace

std::vector<Item> NameItems() {
  return {{.name = "names",
           .work = "a look-up and a remove with 100,000 names cached against 1,000",
           .figures = {{"against-few", Scale::kRelative, Bar{.value = 1.5, .at_most = true}},
                       {"among-many", Scale::kLatency},
                       {"among-few", Scale::kLatency}},
           .prepare = KnowNames,
           .sample = LookUpAndRemoveAmongMany}};
}

}  // namespace vorn::bench

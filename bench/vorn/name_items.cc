// Look-ups and removes while the client knows few names, and while it knows many.

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/check.h"
#include "items.h"

namespace vorn::bench {
namespace {

constexpr int kFewNames = 1000;
constexpr int kManyNames = 100000;
constexpr int kNamesPerMiB = 100;  // so that a smaller size makes a quicker run
constexpr int kVictims = 200;

int ManyNames(const Session& session) {
  const auto scaled = static_cast<int>(session.file_bytes >> 20) * kNamesPerMiB;
  return std::clamp(scaled, 2 * kFewNames, kManyNames);
}

// Makes an empty file and looks it up, which leaves its name in the client's caches.
void MakeKnownFile(hdfsFS fs, const std::string& path) {
  hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_WRONLY, 0, 0, 0);
  VORN_CHECK(file != nullptr && hdfsCloseFile(fs, file) == 0);
  hdfsFileInfo* info = hdfsGetPathInfo(fs, path.c_str());
  VORN_CHECK(info != nullptr);
  hdfsFreeFileInfo(info, 1);
}

class Names {
 public:
  // Grows the names known to `count`.
  void KnowUpTo(const Session& session, int count) {
    for (; known_ < count; ++known_) {
      MakeKnownFile(session.fs, Path(session, "n-", known_));
    }
  }

  // Makes files, then looks each up and removes it. Returns the time of each look-up and remove.
  double LookUpAndRemove(const Session& session) {
    const int first = victims_;
    for (int i = 0; i < kVictims; ++i) {
      MakeKnownFile(session.fs, Path(session, "v-", victims_++));
    }
    const Clock::time_point start = Clock::now();
    for (int i = first; i < victims_; ++i) {
      const std::string path = Path(session, "v-", i);
      hdfsFileInfo* info = hdfsGetPathInfo(session.fs, path.c_str());
      VORN_CHECK(info != nullptr);
      hdfsFreeFileInfo(info, 1);
      VORN_CHECK(hdfsDelete(session.fs, path.c_str(), /*recursive=*/0) == 0);
    }
    return MicrosecondsSince(start) / kVictims;
  }

  double few_time = 0;

 private:
  static std::string Path(const Session& session, const char* prefix, int number) {
    return session.directory + "/names/" + prefix + std::to_string(number);
  }

  int known_ = 0;
  int victims_ = 0;
};

Names& TheNames() {
  static Names names;
  return names;
}

// Measures the few first, as the median of five, then makes the many.
void KnowNames(Session& session) {
  Names& names = TheNames();
  VORN_CHECK(hdfsCreateDirectory(session.fs, (session.directory + "/names").c_str()) == 0);
  names.KnowUpTo(session, kFewNames);
  const std::vector<FigureSpec> few = {{"few", Scale::kLatency}};
  names.few_time =
      MedianOfFive([&] { return std::vector{names.LookUpAndRemove(session)}; }, few)[0];
  names.KnowUpTo(session, ManyNames(session));
}

std::vector<double> LookUpAndRemoveAmongMany(Session& session) {
  Names& names = TheNames();
  const double each = names.LookUpAndRemove(session);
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

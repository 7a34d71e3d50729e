// What the library makes of its own files when something else stands in their place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "api/hdfs/hdfs_test.h"
#include "base/files.h"
#include "base/trace/gtrace_single_thread.h"
#include "base/unique_fd.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vorn::test {
namespace {

namespace stdfs = std::filesystem;

enum class Planted { kPipe, kDirectory, kEndless, kHuge };

// A pipe that a writer holds open but never writes to, a directory, a link to an endless device,
// or a sparse file larger than any settings file may be.
class Plant {
 public:
  Plant(const stdfs::path& path, Planted what) {
    stdfs::remove(path);
    stdfs::create_directories(path.parent_path());
    switch (what) {
      case Planted::kPipe:
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer_.reset(open(path.c_str(), O_RDWR | O_CLOEXEC));
        break;
      case Planted::kDirectory:
        stdfs::create_directory(path);
        break;
      case Planted::kEndless:
        stdfs::create_symlink("/dev/zero", path);
        break;
      case Planted::kHuge: {
        const fs::UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        EXPECT_EQ(ftruncate(file.get(), fs::kMaxSettingsFileSize + 1), 0);
        break;
      }
    }
  }

  // The log line that names the file, whose name the log cuts to its first 63 bytes.
  static std::string LineFor(const stdfs::path& path, Planted what, size_t limit) {
    const std::string name = path.string().substr(0, fs::TraceOptions::kDefaultStringSize - 1);
    return what == Planted::kHuge
               ? name + " is larger than " + std::to_string(limit) + " bytes, not read"
               : name + " is not a regular file, not read";
  }

 private:
  fs::UniqueFd writer_;
};

enum class Setting { kClusters, kCoreSite, kHadoopVersion, kTicket };

struct PlantedCase {
  Setting setting;
  Planted what;
};

std::string NameOf(const testing::TestParamInfo<PlantedCase>& info) {
  static constexpr const char* kSettings[] = {"ClustersFile", "CoreSite", "HadoopVersion",
                                              "TicketFile"};
  static constexpr const char* kPlanted[] = {"Pipe", "Directory", "Endless", "Huge"};
  return std::string(kSettings[static_cast<int>(info.param.setting)]) +
         kPlanted[static_cast<int>(info.param.what)];
}

class PlantedFileTest : public ClusterTest, public testing::WithParamInterface<PlantedCase> {
 protected:
  PlantedFileTest() : ClusterTest({.secure = GetParam().setting == Setting::kTicket}) {}

  stdfs::path PathOf(Setting setting) {
    switch (setting) {
      case Setting::kClusters:
        return cluster_.home().clusters_file();
      case Setting::kCoreSite:
        return cluster_.home().core_site();
      case Setting::kHadoopVersion:
        return cluster_.home().path() / "hadoop/hadoopversion";
      case Setting::kTicket:
        return cluster_.home().ticket_file();
    }
    return {};
  }
};

// Each connect is the first of its process, so that every file is read.
TEST_P(PlantedFileTest, ConnectIsNotHeldUpAndTheLogNamesTheFile) {
  const auto [setting, what] = GetParam();
  const stdfs::path path = PathOf(setting);
  const Plant plant(path, what);
  const LogCapture log;

  hdfsFS fs = nullptr;
  const CResult connected = CCall([&] { return fs = hdfsConnect("default", 0); });
  if (fs != nullptr) {
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  }

  const size_t limit =
      setting == Setting::kTicket ? fs::kMaxTicketFileSize : fs::kMaxSettingsFileSize;
  EXPECT_TRUE(log.Contains(Plant::LineFor(path, what, limit))) << log.Text();
  switch (setting) {
    case Setting::kClusters:  // No cluster is known, not even the loopback one.
      EXPECT_THAT(connected, FailsWith(ENOENT));
      break;
    case Setting::kCoreSite:  // As when it is missing; one too large to read, as one that is
                              // damaged.
      if (what == Planted::kHuge) {
        EXPECT_THAT(connected, Gives(0));
      } else {
        EXPECT_THAT(connected, FailsWith(ENOENT));
      }
      break;
    case Setting::kHadoopVersion:  // As when it is missing: the version is the default one.
      EXPECT_THAT(connected, Gives(0));
      break;
    case Setting::kTicket:
      EXPECT_THAT(connected, FailsWith(20020));
      break;
  }
}

std::vector<PlantedCase> EveryCase() {
  std::vector<PlantedCase> cases;
  for (const Setting setting :
       {Setting::kClusters, Setting::kCoreSite, Setting::kHadoopVersion, Setting::kTicket}) {
    for (const Planted what :
         {Planted::kPipe, Planted::kDirectory, Planted::kEndless, Planted::kHuge}) {
      cases.push_back({setting, what});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFile, PlantedFileTest, testing::ValuesIn(EveryCase()), NameOf);

TEST(TicketFileCall, RefusesWhatIsNoTicketFile) {
  const TempDir dir;
  const struct {
    Planted what;
    int error;
  } cases[] = {{Planted::kPipe, EINVAL},
               {Planted::kDirectory, EISDIR},
               {Planted::kEndless, EFBIG},
               {Planted::kHuge, EFBIG}};
  for (const auto& [what, error] : cases) {
    const stdfs::path path = dir.Path("tickets");
    const Plant plant(path, what);
    const LogCapture log;
    EXPECT_EQ(hdfsSetTicketAndKeyFile(path.c_str()), error);
    EXPECT_TRUE(log.Contains(Plant::LineFor(path, what, fs::kMaxTicketFileSize))) << log.Text();
  }
  EXPECT_EQ(hdfsSetTicketAndKeyFile(""), EINVAL);
  EXPECT_EQ(hdfsSetTicketAndKeyFile(nullptr), EINVAL);
}

}  // namespace
}  // namespace vorn::test

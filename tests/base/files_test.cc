#include "base/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace vorn::test {
namespace {

using namespace fs;

class ReadFileTest : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ReadFileTest, OnlyARegularFileIsRead) {
  const std::string plain = dir_.Write("plain", "line\n");
  std::filesystem::create_symlink(plain, dir_.Path("link"));
  std::filesystem::create_directory(dir_.Path("directory"));
  std::filesystem::create_symlink("/dev/zero", dir_.Path("zero"));
  ASSERT_EQ(mkfifo(dir_.Path("pipe").c_str(), 0600), 0);
  // Without a writer nothing would come; with one that never writes, nothing would end.
  ASSERT_EQ(mkfifo(dir_.Path("held pipe").c_str(), 0600), 0);
  const UniqueFd writer(open(dir_.Path("held pipe").c_str(), O_RDWR | O_CLOEXEC));

  const struct {
    const char* name;
    int error;
  } cases[] = {{"plain", 0},     {"link", 0},           {"directory", EISDIR}, {"zero", EFBIG},
               {"pipe", EINVAL}, {"held pipe", EINVAL}, {"missing", ENOENT}};
  for (const auto& [name, error] : cases) {
    const LogCapture log;
    const Result<std::string> content = ReadWholeFile(dir_.Path(name));
    EXPECT_EQ(content.code(), error) << name;
    EXPECT_EQ(content.value_or(""), error == 0 ? "line\n" : "") << name;
    EXPECT_EQ(log.Contains(dir_.Path(name) + " is not a regular file, not read"),
              error != 0 && error != ENOENT)
        << name;
    EXPECT_EQ(OpenFileToRead(dir_.Path(name)).code(), error) << name;
  }
}

TEST_F(ReadFileTest, AFileOverItsLimitIsNotRead) {
  dir_.Write("ten", "0123456789");
  EXPECT_THAT(ReadWholeFile(dir_.Path("ten"), 10), IsOkAndHolds("0123456789"));
  EXPECT_EQ(ReadWholeFile(dir_.Path("ten"), 9).code(), EFBIG);

  // Sparse: it takes no room on the disk, and had it been read, 64 MiB in memory.
  const std::string huge = dir_.Path("huge");
  {
    const UniqueFd file(open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(ftruncate(file.get(), kMaxSettingsFileSize + 1), 0);
  }
  const LogCapture log;
  EXPECT_EQ(ReadWholeFile(huge).code(), EFBIG);
  EXPECT_EQ(ReadWholeFile(huge, kMaxTicketFileSize).code(), EFBIG);
  EXPECT_TRUE(log.Contains(huge + " is larger than 67108864 bytes, not read"));
  EXPECT_TRUE(log.Contains(huge + " is larger than 16777216 bytes, not read"));
}

// As a file that grows while it is read, or one that does not know its size.
TEST_F(ReadFileTest, AStreamWithoutEndStopsAtTheLimit) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd reader(ends[0]);
  std::thread writer([fd = UniqueFd(ends[1])] {
    const std::string block(4096, 'x');
    while (send(fd.get(), block.data(), block.size(), MSG_NOSIGNAL) > 0) {
    }
  });

  const LogCapture log;
  EXPECT_EQ(ReadOpenedFile(reader.get(), "the stream", 1 << 20).code(), EFBIG);
  EXPECT_TRUE(log.Contains("the stream is larger than 1048576 bytes, not read"));
  reader.reset();
  writer.join();
}

}  // namespace
}  // namespace vorn::test

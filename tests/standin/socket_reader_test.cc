#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "standin/net/socket.h"
#include "support/status_matchers.h"

namespace vorn::standin {
namespace {

using namespace std::chrono_literals;

class SocketReaderWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(listener_, Socket::Listen({"127.0.0.1", 0}));
    ASSERT_OK_AND_ASSIGN(client_, Socket::Connect(listener_.local(), 10s));
    ASSERT_OK_AND_ASSIGN(server_, listener_.Accept());
  }

  void Send(const std::string& bytes) { ASSERT_OK(client_.Write({Slice(bytes)})); }

  // Sends a byte once the reader's watch is surely over, and reads it.
  void ReadLate(SocketReader& reader) {
    std::thread late([this] {
      std::this_thread::sleep_for(20ms);
      Send("l");
    });
    char byte = 0;
    EXPECT_OK(reader.Read(&byte, 1));
    late.join();
    EXPECT_EQ(byte, 'l');
  }

  // Reads `count` bytes that are already there, one wait each.
  void ReadWaiting(SocketReader& reader, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      Send("w");
      char byte = 0;
      ASSERT_OK(reader.Read(&byte, 1));
    }
  }

  Socket listener_;
  Socket client_;
  Socket server_;
};

TEST_F(SocketReaderWatch, BytesThatComeWhileWatchingAreCaught) {
  SocketReader reader(server_, /*watches=*/true);
  ReadWaiting(reader, 3);
  EXPECT_EQ(reader.watches_caught(), 3u);
  EXPECT_EQ(reader.watches_missed(), 0u);

  // The end of the stream ends the watch too.
  client_.StopWriting();
  EXPECT_EQ(reader.Await().code(), ECONNRESET);
}

TEST_F(SocketReaderWatch, AReaderThatIsNotAskedNeverWatches) {
  SocketReader reader(server_);
  ReadWaiting(reader, 2);
  ReadLate(reader);
  EXPECT_EQ(reader.watches_caught() + reader.watches_missed(), 0u);

  // Nor one whose connection turned the next wait's watch off, until it turns it on again.
  SocketReader watching(server_, /*watches=*/true);
  watching.WatchNextWait(false);
  ReadWaiting(watching, 2);
  ReadLate(watching);
  EXPECT_EQ(watching.watches_caught() + watching.watches_missed(), 0u);
  watching.WatchNextWait(true);
  ReadWaiting(watching, 1);
  EXPECT_EQ(watching.watches_caught(), 1u);
}

TEST_F(SocketReaderWatch, MissesTurnTheWatchOffForLongerEachTime) {
  SocketReader reader(server_, /*watches=*/true);
  ReadLate(reader);
  EXPECT_EQ(reader.watches_missed(), 1u);

  // The waits after a miss block at once, and then the watch is back.
  ReadWaiting(reader, SocketReader::kWaitsWithoutWatch);
  EXPECT_EQ(reader.watches_caught(), 0u);
  ReadWaiting(reader, 1);
  EXPECT_EQ(reader.watches_caught(), 1u);

  // A catch forgets earlier misses; misses in a row double the waits without a watch.
  ReadLate(reader);
  ReadWaiting(reader, SocketReader::kWaitsWithoutWatch);
  ReadLate(reader);
  EXPECT_EQ(reader.watches_missed(), 3u);
  ReadWaiting(reader, 2 * SocketReader::kWaitsWithoutWatch);
  EXPECT_EQ(reader.watches_caught(), 1u);
  ReadWaiting(reader, 1);
  EXPECT_EQ(reader.watches_caught(), 2u);
}

}  // namespace
}  // namespace vorn::standin

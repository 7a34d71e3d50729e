#include "rpc/offload/compression.h"

#include <pthread.h>

#include <set>
#include <string>

#include "base/compressor.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/wait_group.h"
#include "proto/security.pb.h"
#include "rpc/rpc_fixture.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::ElementsAre;

constexpr CpuQid kSubmitter = kCldbQueue;

struct Outcome {
  int result = 0;
  bool was_inline = false;

  bool operator==(const Outcome&) const = default;
};

// Submits one job from a queue, where it must complete.
Outcome Complete(const std::function<void(Compression::Done)>& submit) {
  Outcome outcome = {.was_inline = true};
  bool returned = false;
  WaitGroup steps(2);
  GlobalDispatch::ExecuteAt(kSubmitter, [&] {
    submit([&](int result) {
      EXPECT_EQ(GlobalDispatch::MyCpuQid(), kSubmitter);
      outcome = {result, !returned};
      steps.Done();
    });
    returned = true;
    steps.Done();
  });
  steps.Wait();
  return outcome;
}

class CompressionTest : public testing::TestWithParam<int> {
 protected:
  CompressionTest() { EXPECT_OK(service_.Initialize(GetParam(), "compression-test")); }

  static Outcome Inline(int result) { return {result, true}; }
  static Outcome Queued(int result) { return {result, GetParam() == 0}; }

  Compression service_;
};

INSTANTIATE_TEST_SUITE_P(Workers, CompressionTest, testing::Values(0, 9));

TEST_P(CompressionTest, JobsGoToTheWorkersInTurn) {
  std::vector<int> queues;
  std::set<std::string> threads;
  const auto note_queue = [&](auto&) {
    queues.push_back(GlobalDispatch::MyCpuQid());
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    threads.insert(name);
  };
  for (int job = 0; job < 10; ++job) {
    EXPECT_EQ(Complete([&](auto done) { service_.RunWorker(note_queue, std::move(done)); }),
              Queued(0));
  }
  if (GetParam() != 0) {
    EXPECT_THAT(queues, ElementsAre(16, 17, 18, 19, 15, 16, 17, 18, 19, 15));
    EXPECT_THAT(threads, ElementsAre("compression-tes"));
  }
  EXPECT_EQ(service_.InFlightOps(), 0);
}

TEST_P(CompressionTest, TheChecksumCoversEveryVector) {
  const std::string plain = Pattern(100) + std::string(CompressChunkSize - 100, 'x');
  std::string block(CompressChunkSize, '\0');
  const iovec whole = MakeIov(block);
  uint16_t length = 0;
  uint32_t checksum = 0;
  const auto compress = [&](std::string_view in) {
    return Complete([&](auto done) {
      service_.Compress({CompressionType::kLz4, in, {&whole, 1}, &length, &checksum},
                        std::move(done));
    });
  };
  EXPECT_EQ(compress(std::string(16384, 'x')), Inline(-E2BIG));
  EXPECT_EQ(compress(std::string(16385, 'x')), Queued(-E2BIG));
  ASSERT_EQ(compress(plain), Inline(0));

  const iovec thirds[] = {MakeIov(&block[0], 5), MakeIov(&block[5], 6),
                          MakeIov(&block[11], length - 11)};
  std::string out(CompressChunkSize, '?');
  Compression::DecompressJob job = {CompressionType::kLz4, thirds, out.data(), out.size()};
  const auto verify = [&](auto done) {
    service_.DecompressAndVerifyCRC(job, checksum, std::move(done));
  };
  block[50] ^= 1;
  EXPECT_EQ(Complete(verify), Queued(52));
  EXPECT_EQ(out, std::string(CompressChunkSize, '?'));
  block[50] ^= 1;
  EXPECT_EQ(Complete(verify), Queued(0));
  EXPECT_TRUE(out == plain);

  job.type = 4;
  EXPECT_EQ(Complete([&](auto done) { service_.Decompress(job, std::move(done)); }),
            Inline(EINVAL));
  service_.Decompress(job, nullptr);
}

TEST_P(CompressionTest, EncryptsBuffersAndDecryptsVectors) {
  const std::string key(32, 'k');
  const std::string plain = Pattern(16384);
  std::string sealed(plain.size() + 32, '\0');
  std::string opened(plain.size(), '\0');
  const iovec in = MakeIov(sealed);
  const iovec out = MakeIov(opened);
  size_t length = 0;
  const auto run = [&](const Compression::CipherJob& job) {
    return Complete([&](auto done) { service_.EncryptDecryptCommon(job, std::move(done)); });
  };
  EXPECT_EQ(run({.key = key, .in_buffer = plain, .out_buffer = sealed, .result_length = &length}),
            Inline(0));
  EXPECT_EQ(length, sealed.size());
  EXPECT_EQ(run({.encrypt = false, .key = key, .in = {&in, 1}, .out = {&out, 1}}), Queued(0));
  EXPECT_TRUE(opened == plain);
  EXPECT_EQ(run({.key = key, .in_buffer = plain, .out = {&out, 1}}), Inline(EINVAL));
}

TEST_P(CompressionTest, SerialisesOnlyIntoEnoughRoom) {
  const Key message = Text(Pattern(98));
  for (const auto& [room, result] : {std::pair{99, ENOMEM}, {100, 0}}) {
    std::string buffer(room, '?');
    uint32_t size = 0;
    EXPECT_EQ(Complete([&](auto done) {
                service_.SerializeResponse(message, buffer, &size, std::move(done));
              }),
              Queued(result));
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(buffer, result == 0 ? message.SerializeAsString() : std::string(room, '?'));
  }
}

TEST_P(CompressionTest, TimedWorkWaitsForItsDelay) {
  TestClock clock;
  const MonoTime start = Clock::Now();
  Event done;
  service_.AddTimed(
      Seconds(5), [&](auto&) { EXPECT_GE(Clock::Now() - start, Seconds(5)); },
      [&](int) { done.Set(); });
  EXPECT_EQ(service_.InFlightOps(), 1);
  EXPECT_TRUE(clock.AdvanceUntil(Seconds(1), [&] { return done.IsSet(); }));
  done.Wait();
}

}  // namespace
}  // namespace vorn::test

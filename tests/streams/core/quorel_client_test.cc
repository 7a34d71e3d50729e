/*
 * Exercises the client's cache of open streams, the naming of streams by path, and the
 * process-wide settings made by the first client. OpenStream hands out a reference, and
 * CloseStream takes it back with the errno of the work done on it; ESTALE there drops the cached
 * stream. The tests follow this through the use count, which includes the cache's own reference,
 * and through the number of requests in the cluster's log. The last fixture needs a process in
 * which no client has been built before.
 */
#include "streams/core/quorel_client.h"

#include <gmock/gmock.h>

#include <thread>
#include <vector>

#include "client/startup.h"
#include "config/init_params.h"
#include "proto/dbserver.pb.h"
#include "stream_fixture.h"
#include "table/core/table_ops.h"

namespace vorn::fs {
namespace {

using standin::TableCall;

class QuorelClientTest : public test::StreamTest {
 protected:
  // Builds the long form of a path, with the cluster's name in front.
  std::string Global(std::string_view path) {
    return "/vorn/" + cluster_.name() + std::string(path);
  }

  size_t Requests() { return log().Count(); }
};

TEST_F(QuorelClientTest, BothFormsOfAPathShareOneOpen) {
  Result<StreamRef> first = streams().OpenStream("/apps/s1", true);
  ASSERT_OK(first);
  const size_t opens = Requests();
  Result<StreamRef> second = streams().OpenStream(Global("/apps/s1"), true);
  ASSERT_OK(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->name(), "/apps/s1");
  EXPECT_EQ(Requests(), opens) << "a cached stream opens nothing";
  // One use for the cache and one for each of the two references still held.
  EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 3);
  streams().CloseStream(*std::move(first), 0);
  streams().CloseStream(*std::move(second), 0);
  EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 1);
}

TEST_F(QuorelClientTest, NormalisesOnlyTheDefaultClustersPrefixBeforeASlash) {
  ASSERT_OK(QuorelClient::SetClientOptions(300000, true));
  const std::string prefix(QuorelClient::GetDefaultClusterPrefixInfo());
  EXPECT_EQ(prefix, "/vorn/" + cluster_.name());
  struct Case {
    std::string path;
    std::string name;
  };
  // The prefix is cut only where a slash and a path follow it. With 0 added it names another
  // cluster whose name merely begins the same way, so it has to stay, and a prefix with nothing
  // behind it stays whole too.
  const Case cases[] = {
      {prefix + "/apps/s1", "/apps/s1"}, {prefix + "0/apps/s1", prefix + "0/apps/s1"},
      {prefix + "/", prefix + "/"},      {prefix, prefix},
      {"/apps/s1", "/apps/s1"},
  };
  for (const Case& c : cases) {
    std::string_view name;
    QuorelClient::GetNormalizedStreamName(c.path, &name);
    EXPECT_EQ(name, c.name) << c.path;
  }
  // The prefix /vorn/c1 is 8 characters long, so the stream's path starts at index 8. The result
  // is 0 when there is no prefix, and also when no path follows it.
  EXPECT_EQ(QuorelClient::GetIndexOfStreamPath("/vorn/c1/apps/s1"), 8u);
  EXPECT_EQ(QuorelClient::GetIndexOfStreamPath("/apps/s1"), 0u);
  EXPECT_EQ(QuorelClient::GetIndexOfStreamPath("/vorn/c1"), 0u);
}

TEST_F(QuorelClientTest, EstaleEvictsTheCachedStreamOnly) {
  // Both signs of the errno must have the same effect.
  for (const int stale : {ESTALE, -ESTALE}) {
    Result<StreamRef> cached = streams().OpenStream("/apps/s1", true);
    ASSERT_OK(cached);
    Result<StreamRef> own = streams().OpenStream("/apps/s1", false);
    ASSERT_OK(own);
    EXPECT_NE(cached->get(), own->get());
    streams().CloseStream(*std::move(own), stale);
    EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 2) << "an uncached stream evicts nothing";

    // A second reference to the cached stream, so that the first can be closed with another error
    // before the stale one.
    StreamRef old = *cached;
    streams().CloseStream(*std::move(cached), EIO);
    EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 2);
    // The reference is not moved here, so the evicted stream stays alive in old. The stream opened
    // next therefore cannot land at the same address, which gives the pointer comparison below its
    // meaning.
    streams().CloseStream(old, stale);
    EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 0);

    const size_t opens = Requests();
    Result<StreamRef> fresh = streams().OpenStream("/apps/s1", true);
    ASSERT_OK(fresh);
    EXPECT_NE(fresh->get(), old.get());
    EXPECT_GT(Requests(), opens);
    streams().CloseStream(*std::move(fresh), 0);
    streams().CloseStream(std::move(old), 0);
    streams().CloseClient();
  }
}

TEST_F(QuorelClientTest, RefusesWhatIsNoStreamWithEinval) {
  cluster_.tables().MakeTable("/apps/plain");
  files().MakeFile("/apps/file");
  for (const std::string path : {"/apps/plain", "/apps/file", "/apps/none", "", "/vorn/"}) {
    EXPECT_EQ(streams().OpenStream(path, true).code(), EINVAL) << path;
  }
  // A refused path leaves no entry behind in the cache.
  EXPECT_EQ(streams().CachedUseCount("/apps/plain"), 0);
}

TEST_F(QuorelClientTest, TheBarePrefixSendsNothing) {
  ASSERT_OK(QuorelClient::SetClientOptions(300000, true));
  // A Match without conditions counts every logged request, so the check covers lookups of any
  // kind.
  const size_t before = log().Count(standin::Match());
  EXPECT_EQ(streams().OpenStream("/vorn/", true).code(), EINVAL);
  EXPECT_EQ(log().Count(standin::Match()), before);
}

TEST_F(QuorelClientTest, AnotherClusterHasItsOwnCoreAndName) {
  standin::Cluster other;
  other.IntroduceTo(cluster_.home());
  other.files().MakeDirectory("/apps");
  // The same path exists on both clusters, so only the prefix decides which stream is opened.
  other.tables().MakeTable("/apps/s1", {.json = true, .stream = true});
  const std::string path = "/vorn/" + other.name() + "/apps/s1";
  Result<StreamRef> far = streams().OpenStream(path, true);
  ASSERT_OK(far);
  Result<StreamRef> near = streams().OpenStream("/apps/s1", true);
  ASSERT_OK(near);
  // The name keeps its prefix, because only the default cluster's is cut off.
  EXPECT_EQ((*far)->name(), path);
  EXPECT_NE(&(*far)->client(), &(*near)->client());
  EXPECT_EQ((*far)->client().cluster_name(), other.name());
  EXPECT_GT(other.log().Count(), 0u);
}

TEST_F(QuorelClientTest, ThreadsOpeningAtOnceEndWithOneCachedStream) {
  constexpr int kThreads = 8;
  std::vector<StreamRef> got(kThreads);
  std::vector<std::thread> threads;
  ASSERT_OK(QuorelClient::SetClientOptions(300000, true));
  // Fetched once before the threads start, so they share this client and do not call the fixture
  // themselves.
  QuorelClient& client = streams();
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes to its own element of a vector that already has its full size, so no lock
    // is needed. A failed open leaves an empty reference.
    threads.emplace_back([&, i] { got[i] = client.OpenStream("/apps/s1", true).value_or({}); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const StreamRef& one : got) EXPECT_EQ(one, got[0]);
  // This also catches the case in which every open failed: the references would all be empty and
  // pass the equality check above.
  EXPECT_EQ(client.CachedUseCount("/apps/s1"), kThreads + 1);
  const std::string* name = nullptr;
  {
    // LookupFidUnlocked leaves the locking to its caller. The name it points to belongs to the
    // client, so it is read before the lock is released.
    MutexLock lock(client.mutex());
    name = client.LookupFidUnlocked(got[0]->fid());
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(*name, "/apps/s1");
  }
}

}  // namespace
}  // namespace vorn::fs

namespace vorn::fs {
namespace {

// Tests here must not build another client first, since the first one in the process fixes
// clientInitParams().
class FirstClientTest : public test::StreamTest {};

TEST_F(FirstClientTest, OnlyTheFirstClientSetsTheTimeoutInSecondsAndTheHardMount) {
  QuorelConfig first;
  ASSERT_OK(first.SetConfigParam("streams.rpc.timeout.ms", "30999"));
  ASSERT_OK(first.SetConfigParam("fs.vorn.hardmount", "false"));
  Status err;
  QuorelClient one(&first, QuorelMagic::kAdmin, IdentitySource(), &err);
  ASSERT_OK(err);
  // Milliseconds become whole seconds with the rest dropped: 30999 / 1000 gives 30.
  EXPECT_EQ(clientInitParams().rpcTimeoutSec, 30);
  EXPECT_FALSE(clientInitParams().hardMount);

  QuorelConfig second;
  ASSERT_OK(second.SetConfigParam("streams.rpc.timeout.ms", "90000"));
  QuorelClient two(&second, QuorelMagic::kAdmin, IdentitySource(), &err);
  ASSERT_OK(err);
  // The second client's 90000 would give 90 here, but the shared value stays as the first client
  // set it.
  EXPECT_EQ(clientInitParams().rpcTimeoutSec, 30);
  EXPECT_EQ(two.config().rpctimeout, 90000) << "its own copy";
}

}  // namespace
}  // namespace vorn::fs

/*
 * Checks how a process gets a file-system handle, how a path leads to its cluster, how shared
 * pages are lent out, and how credentials and file ids are put into messages. The fixture calls
 * fsAsyncInit first, and Connect then waits for the handle. The tests at the end use no fixture,
 * and the last of them makes its calls without that initialization to show that they are turned
 * down.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/page_list.h"
#include "base/shmem.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "proto/common.pb.h"
#include "proto/security.pb.h"
#include "support/async_result.h"
#include "support/cluster_test.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

using test::AsyncResult;

class GatewayFileSystemTest : public test::ClusterTest {
 protected:
  // Has to precede the gateway's calls: without it GetFileSystem returns -1 and no call-back
  // comes, so Connect would wait for nothing.
  GatewayFileSystemTest() { EXPECT_EQ(fsAsyncInit(4), 0); }

  // The handle that GetFileSystem delivers, or 0 with the error.
  std::pair<int, uint64_t> Connect(const char* cluster, bool pelk = false) {
    uint64_t handle = 0;
    AsyncResult result;
    // The 0 says only that the request was taken on. Whether connecting worked is known from the
    // call-back, and until then `handle` must stay alive.
    EXPECT_EQ(GetFileSystem(cluster, pelk, &handle, AsyncResult::Callback, &result), 0);
    const int err = result.Wait();
    return {err, handle};
  }
};

TEST_F(GatewayFileSystemTest, ConnectsToTheDefaultClusterByAnyOfItsNames) {
  const std::string named = cluster_.name();
  uint64_t first = 0;
  // The cast gives the null entry the type const char*, without which the list would have no
  // common element type.
  for (const char* cluster : {static_cast<const char*>(nullptr), "", "DEFAULT", named.c_str()}) {
    const auto [err, handle] = Connect(cluster);
    ASSERT_EQ(err, 0) << (cluster ? cluster : "null");
    ASSERT_NE(handle, 0u);
    // The handle is the address of the client, so equal handles below mean one shared object.
    EXPECT_EQ(reinterpret_cast<VorClient*>(handle)->cluster_name(), named);
    if (first == 0) first = handle;
    EXPECT_EQ(handle, first) << "the cluster's shared client";
  }
  EXPECT_FALSE(g_isPelk) << "only the gateway's mode sets the process up as the gateway";
}

TEST_F(GatewayFileSystemTest, SetsTheGatewayUpOnceAndRunsItsTimerEveryMinute) {
  const auto [err, handle] = Connect(nullptr, /*pelk=*/true);
  ASSERT_EQ(err, 0);
  EXPECT_TRUE(g_isPelk);
  // The first run comes with the set-up, before the test moves the clock. It is waited for because
  // it need not have happened when the connect ends.
  ASSERT_TRUE(test::Eventually([] { return PelkTimerWA::minutesElapsed == 1; }));

  EXPECT_EQ(Connect("default", /*pelk=*/true).second, handle);
  // One second short of the timer's next run. A second set-up would have run its own timer at once
  // and made the count 2.
  clock_.Advance(std::chrono::seconds(59));
  EXPECT_EQ(PelkTimerWA::minutesElapsed, 1u) << "a second set-up would have run its timer";
  // The missing second completes 59 + 1 = 60, and the count goes to 2.
  EXPECT_TRUE(clock_.AdvanceUntil(std::chrono::seconds(1),
                                  [] { return PelkTimerWA::minutesElapsed == 2; }));
}

TEST_F(GatewayFileSystemTest, FindsTheClusterOfAPath) {
  // Strings and not literals, because GetClientFromPath takes a pointer to writable characters.
  std::string named = "/vorn/" + cluster_.name() + "/a/b";
  std::string plain = "/a/b";
  std::string relative = "a/b";

  char* rest = nullptr;
  int err = -1;
  VorClient* const client = GetClientFromPath(named.data(), &rest, false, &err);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(client->cluster_name(), cluster_.name());
  EXPECT_STREQ(rest, "/a/b");

  // Reset so that the check below can tell an untouched pointer from one set by the previous call.
  rest = nullptr;
  EXPECT_EQ(GetClientFromPath(plain.data(), &rest, false, &err), client);
  EXPECT_EQ(rest, nullptr) << "the path did not name its cluster";

  EXPECT_EQ(GetClientFromPath(relative.data(), &rest, false, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(GetClientFromPath(nullptr, &rest, false, &err), nullptr);
}

TEST_F(GatewayFileSystemTest, HandsOutThePagesBehindTheClientsOwn) {
  constexpr int kClientPages = 2560;
  // 16 MiB, which the checks below find to be 128 pages of 128 KiB each.
  constexpr size_t kPool = 16 << 20;
  const test::ScopedEnv additional("VORN_CLIENT_ADDITIONAL_SHMEM", std::to_string(kPool));
  ASSERT_EQ(Connect(nullptr).first, 0);  // Start-up reads the variable.

  // Static, because the region is not detached when the test ends and its memory must not go away
  // with the stack frame.
  static std::vector<uint8_t> bytes(kClientPages * kPageSize + kPool);
  ASSERT_OK(
      shmem.Attach({.base = bytes.data(), .size = bytes.size(), .clientPages = kClientPages}));

  uint64_t start = 0;
  uint64_t size = 0;
  GetSharedMemInfo(&start, &size);
  EXPECT_EQ(start, reinterpret_cast<uint64_t>(bytes.data()) + kClientPages * kPageSize);
  EXPECT_EQ(size, kPool);

  // One more than the pool holds. A request that can be met in part succeeds with fewer pages, so
  // the caller must look at `got` and not only at the error.
  std::vector<uint64_t> pages(129);
  int got = 0;
  AsyncResult all;
  GetSharedMemPages(129, pages.data(), &got, AsyncResult::Callback, &all);
  EXPECT_EQ(all.Wait(), 0);
  ASSERT_EQ(got, 128);
  // With the pool empty there is no part to give, and the call fails with ENOMEM.
  AsyncResult none;
  GetSharedMemPages(1, pages.data() + 128, &got, AsyncResult::Callback, &none);
  EXPECT_EQ(none.Wait(), ENOMEM);

  // The first byte of the region lies in the client's own pages, so it cannot be given back to the
  // pool.
  uint64_t foreign = reinterpret_cast<uint64_t>(bytes.data());
  EXPECT_EQ(FreeSharedMemPages(1, &foreign), EINVAL);
  EXPECT_EQ(FreeSharedMemPages(128, pages.data()), 0);
  // Getting all 128 again shows that the pages freed above really returned to the pool.
  AsyncResult again;
  GetSharedMemPages(128, pages.data(), &got, AsyncResult::Callback, &again);
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(got, 128);
}

TEST(GatewayCredentialsTest, CopiesAtMostSixteenGroups) {
  // The groups are filled in once and only the count varies below, so the outcome depends on ngids
  // alone.
  Creds creds{.uid = 1001, .ngids = 0, .gids = {}};
  for (int i = 0; i < kMaxCredsGids; ++i) creds.gids[i] = 2000 + i;

  struct Case {
    int ngids;
    int err;
    int sent;
  };
  // A negative count is taken as no groups, 16 is the most that is sent, and from 17 on the whole
  // conversion is refused instead of cut short.
  for (const Case& c : {Case{0, 0, 0}, Case{-1, 0, 0}, Case{3, 0, 3}, Case{16, 0, 16},
                        Case{17, EINVAL, 0}, Case{1 << 30, EINVAL, 0}}) {
    creds.ngids = c.ngids;
    CredentialsMsg msg;
    // The message is cleared even when the conversion fails: the old name must be gone in every
    // case, while a uid is present only on success.
    msg.set_username("left over");
    EXPECT_EQ(CreateCredentials(&creds, &msg), c.err) << c.ngids;
    EXPECT_FALSE(msg.has_username());
    EXPECT_EQ(msg.has_uid(), c.err == 0);
    ASSERT_EQ(msg.gids_size(), c.sent);
    for (int i = 0; i < c.sent; ++i) EXPECT_EQ(msg.gids(i), creds.gids[i]);
  }
}

TEST(GatewayFidTest, ConvertsAllThreeParts) {
  const Fid fid{.cid = 2049, .cinum = 16, .uniq = 0};
  FidMsg msg;
  ConvertToFidMsg(&msg, &fid);
  EXPECT_EQ(msg.cid(), 2049u);
  EXPECT_EQ(msg.cinum(), 16u);
  EXPECT_TRUE(msg.has_uniq()) << "a uniquifier of 0 is sent too";
}

TEST(GatewayWithoutExecutorTest, RefusesAndNeverCallsBack) {
  uint64_t handle = 0;
  AsyncResult result;
  EXPECT_EQ(GetFileSystem(nullptr, false, &handle, AsyncResult::Callback, &result), -1);
  EXPECT_EQ(Open(0, "/vorn/none/a", O_RDONLY, 0, &handle, AsyncResult::Callback, &result), -1);
  // The value 1 is not the address of any object, so a call that followed it before refusing would
  // be likely to crash.
  EXPECT_EQ(Close(1, AsyncResult::Callback, &result), -1) << "the handle is never looked at";
  // A caller that gets -1 must not wait, because its call-back will not run.
  EXPECT_FALSE(result.done());
  EXPECT_EQ(handle, 0u);
}

}  // namespace
}  // namespace vorn::fs

// Batched and multi-tablet gets whose requests cannot start as operations of their own, because the
// process gets no new thread for the table's queue: the call must end, never wait for them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "support/refused_starts.h"
#include "table/rows/arena_chain.h"
#include "table/rows/gets.h"
#include "table/rows/rows_fixture.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;

class RefusedOpsTest : public test::RowsTest {
 protected:
  // Keys below m on the first server, the others on the second.
  Inode& OpenOnTwoServers() {
    return OpenWithRows(
        {.split_keys = {"m"}, .servers = {cluster_.server(0).id(), cluster_.server(1).id()}},
        {"a", "x"});
  }

  // Puts a row at each key and reads each once alone, which runs on the caller's thread and leaves
  // the table's queue without a thread.
  Inode& OpenWithRows(standin::NewTable how, const std::vector<const char*>& keys) {
    Inode& table = Open(std::move(how));
    for (const char* key : keys) {
      Put(key, {{.qualifier = "q", .value = std::string(key) + "1"}});
      std::unique_ptr<VornCGet> alone = MakeGet(key);
      std::vector<ApiCommonGet*> list = {alone.get()};
      EXPECT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
      apiCommonFreeArenas(alone->getAllocator());
    }
    return table;
  }

  // Runs `call` without new threads and gives its result, or fails the test if it does not end.
  static int WithoutThreads(const std::function<int()>& call) {
    std::future<int> result = std::async(std::launch::async, [&] {
      test::RefuseThreads(true);
      const int code = call();
      test::RefuseThreads(false);
      return code;
    });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the call still waits for a request that never started";
      fflush(stdout);
      std::_Exit(1);  // It holds the fixture; nothing can be torn down.
    }
    return result.get();
  }
};

TEST_F(RefusedOpsTest, ABatchedGetWhoseRequestCannotStartFails) {
  Inode& table = OpenOnTwoServers();
  std::unique_ptr<VornCGet> low = MakeGet("a");
  std::unique_ptr<VornCGet> high = MakeGet("x");
  std::vector<ApiCommonGet*> list = {low.get(), high.get()};
  EXPECT_EQ(WithoutThreads([&] { return apiCommonGet(list, false, table, nullptr, false, true); }),
            EAGAIN);
  EXPECT_EQ(low->result, nullptr);
  EXPECT_EQ(high->result, nullptr);
}

TEST_F(RefusedOpsTest, AMultiTabletGetReadsTheRowsOfARequestThatCannotStartOneByOne) {
  Inode& table = OpenOnTwoServers();
  std::unique_ptr<VornCGet> low = MakeGet("a");
  std::unique_ptr<VornCGet> high = MakeGet("x");
  std::vector<ApiCommonGet*> list = {low.get(), high.get()};
  EXPECT_EQ(WithoutThreads([&] { return apiCommonMultiTabletGet(list, false, table, nullptr); }),
            0);
  EXPECT_THAT(CellsOf(low->result), ElementsAre("1:q=a1"));
  EXPECT_THAT(CellsOf(high->result), ElementsAre("1:q=x1"));
  apiCommonFreeArenas(low->getAllocator());
}

// Each server's request holds two tablets, so whichever of them cannot start, the batched get
// that its rows fall to needs a request of its own for each tablet and cannot start either. The
// call fails, and the rows of the request that did run are no result of it: their bytes are given
// back with the call's.
TEST_F(RefusedOpsTest, AMultiTabletGetWhoseFallbackCannotStartEitherFailsWithoutResults) {
  const auto first = cluster_.server(0).id();
  const auto second = cluster_.server(1).id();
  Inode& table =
      OpenWithRows({.split_keys = {"f", "m", "s"}, .servers = {first, first, second, second}},
                   {"a", "h", "p", "x"});
  std::vector<std::unique_ptr<VornCGet>> owned;
  std::vector<ApiCommonGet*> list;
  for (const char* key : {"a", "h", "p", "x"}) {
    owned.push_back(MakeGet(key));
    list.push_back(owned.back().get());
  }
  EXPECT_EQ(WithoutThreads([&] { return apiCommonMultiTabletGet(list, false, table, nullptr); }),
            EAGAIN);
  for (const std::unique_ptr<VornCGet>& get : owned) {
    EXPECT_TRUE(get->result == nullptr || get->result->getCellCount() == 0) << get->key;
    EXPECT_EQ(get->allocator, 0U) << get->key;
  }
}

}  // namespace
}  // namespace vorn::fs

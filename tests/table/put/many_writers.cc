#include "table/put/many_writers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "support/status_matchers.h"
#include "table/put/put_buffers.h"
#include "table/put/row_encoding.h"

namespace vorn::test {

std::string WriterKey(int writer, int row) {
  char key[16];
  std::snprintf(key, sizeof key, "w%d-%06d", writer, row);
  return key;
}

int PutFromManyWriters(fs::PutBuffers& buffers, int writers, int rows, std::vector<RowLog>& logs,
                       const std::function<int(const std::function<bool()>& writing)>& meanwhile) {
  std::atomic<int> still = writers;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < rows; ++i) {
        TestRow* row = TestRow::Simple(WriterKey(w, i), std::string(40, 'v'),
                                       fs::put_kind::kPutAsync, &logs[w * rows + i]);
        EXPECT_OK(buffers.PutRow(row, fs::EncodedSizeBound(*row)));
      }
      --still;
    });
  }
  const int result = meanwhile([&] { return still > 0; });
  for (std::thread& thread : threads) thread.join();
  return result;
}

}  // namespace vorn::test

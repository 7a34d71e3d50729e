#pragma once

// A JSON table of the stand-in, and documents to put into it and read back.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "file/inode/inode_ref.h"
#include "standin/table/table_service.h"
#include "support/cluster_test.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"

namespace vorn::test {

// What the asynchronous puts and deletes told, batch by batch.
class Outcomes {
 public:
  static void Done(void* arg, int* errors, int* indexes, int count);

  // Waits until `n` outcomes came; false after 20 seconds.
  bool WaitFor(size_t n);

  std::vector<int> batches() const;
  std::map<int, std::vector<int>> byIndex() const;  // Every code told for each position.

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> batches_;
  std::map<int, std::vector<int>> by_index_;
  size_t count_ = 0;
};

class JsonTest : public ClusterTest {
 protected:
  // A JSON table "/j", with these families beside "default" and their paths.
  fs::Inode& Open(std::vector<std::pair<std::string, std::string>> families = {},
                  std::vector<std::string> splitKeys = {});

  // A document of string fields.
  fs::JsonRecord* Doc(std::string_view key,
                      std::vector<std::pair<std::string, std::string>> fields);

  // jsonPut of the documents and a flush, then waits for every outcome; returns jsonPut's result.
  int PutAll(std::vector<fs::JsonRecord*> records, Outcomes& outcomes);

  // The document of one id, read with these field paths.
  fs::JsonRecord* Get(std::string_view id, std::vector<std::string_view> fields = {});

  // The string fields of a document, by path.
  static std::string Field(fs::JsonRecord* record, std::string_view path);

  fs::Arena arena_;
  fs::Fid fid_;
  fs::InodeRef table_;
};

}  // namespace vorn::test

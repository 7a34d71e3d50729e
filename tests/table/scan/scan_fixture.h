#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/vor_client.h"
#include "dispatch/event.h"
#include "proto/dbserver.pb.h"
#include "support/cluster_test.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/scan/scanner.h"

namespace vorn::fs {

// A cluster with tables whose rows a test sets without requests, and the scans of them.
class ScanTest : public test::ClusterTest {
 protected:
  explicit ScanTest(standin::ClusterOptions options = {}) : ClusterTest(std::move(options)) {}

  TableClient& tables() { return client().Attached<TableClient>(); }

  // Opens the table at `path`, which the test made; the handle stays open for the test.
  Table& Open(const std::string& path) {
    Result<InodeRef> opened = tables().opener().OpenTable(path);
    EXPECT_OK(opened.status());
    opens_.push_back(*std::move(opened));
    return opens_.back()->Attached<Table>();
  }

 public:
  static std::string Key(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%05d", i);
    return key;
  }

 protected:
  // Rows Key(first) to Key(first + count - 1), each with a value of `size` bytes.
  void Fill(const Fid& table, int first, int count, size_t size) {
    for (int i = first; i < first + count; ++i) {
      cluster_.tables().PutRow(table, Key(i), std::string(size, static_cast<char>('a' + i % 26)));
    }
  }

  std::shared_ptr<Scanner> Start(Table& table, ScanOptions options = {}) {
    auto scanner = std::make_shared<Scanner>();
    EXPECT_OK(scanner->Init(table, std::move(options)));
    return scanner;
  }

  struct Read {
    std::vector<std::string> keys;
    int err = 0;
  };

  struct Step {
    Event done;
    int err = 0;
  };

  // The completion of a call-back form: its argument is a Step.
  static void Finished(void* arg, int err) {
    auto* step = static_cast<Step*>(arg);
    step->err = err;
    step->done.Set();
  }

  // One call-back Next, waited for.
  static int NextAsync(Scanner& scanner, int n, ScannedRow* rows, int* returned,
                       GivenUpBuffers* given_up) {
    Step step;
    scanner.Next(n, rows, returned, given_up, Finished, &step);
    step.done.Wait();
    return step.err;
  }

  // One Next on either road.
  static int NextOn(bool callback_road, Scanner& scanner, int n, ScannedRow* rows, int* returned,
                    GivenUpBuffers* given_up) {
    return callback_road ? NextAsync(scanner, n, rows, returned, given_up)
                         : scanner.Next(n, rows, returned, given_up);
  }

  // Every row to the end of the scan or its first failure, with the blocking Next or the call-back
  // one. A step that returns no row is the end.
  static Read ReadAll(Scanner& scanner, int per_call = 7, bool callback_road = false) {
    Read read;
    std::vector<ScannedRow> rows(per_call);
    GivenUpBuffers given_up;
    for (;;) {
      int returned = 0;
      read.err = NextOn(callback_road, scanner, per_call, rows.data(), &returned, &given_up);
      for (int i = 0; i < returned; ++i) read.keys.emplace_back(rows[i].key());
      if (read.err != 0 || returned == 0) return read;
    }
  }

  static Read ReadAllAsync(Scanner& scanner, int per_call = 7) {
    return ReadAll(scanner, per_call, true);
  }

  static void CloseAsync(Scanner& scanner) {
    Step step;
    scanner.CloseAsync(Finished, &step);
    step.done.Wait();
  }

  // The close of the road the scanner was read on.
  static void CloseOn(bool callback_road, Scanner& scanner) {
    if (callback_road) {
      CloseAsync(scanner);
    } else {
      EXPECT_EQ(scanner.Close(), 0);
    }
  }

  std::vector<ScanRequest> ScanRequests() {
    std::vector<ScanRequest> requests;
    for (const standin::Request& request : log().Requests(standin::TableCall(ScanProc))) {
      requests.push_back(request.As<ScanRequest>());
    }
    return requests;
  }

  std::vector<InodeRef> opens_;
};

}  // namespace vorn::fs

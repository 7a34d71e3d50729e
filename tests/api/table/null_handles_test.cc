// A null handle is refused by every call that takes one: with EINVAL and one ERROR line at once,
// or, where a call-back is given, through the call-back with EINVAL and 0 from the call.

#include <gmock/gmock.h>

#include <functional>
#include <string>

#include "table_c_test.h"

namespace vorn::test {
namespace {

using NullHandles = TableCTest;

// Two tables of labelled calls, each given at least one null, are run row by row, so that a
// failure names the call by its label and the rows after it still run. The first test runs each
// row under its own log capture and checks the return value and the captured text. The second
// hands each row its own CallBacks, which travels through the C interface as the extra pointer,
// then waits for the answer and checks how often it came and with which status.
constexpr byte_t kRow[] = "row";
constexpr byte_t kFamily[] = "cf1";

// Counts by searching again from one character past the last match. Two marks that share a space
// still count apart: in " ERROR ERROR " the matches are at 0 and 6, which gives 2. An empty log
// gives 0.
size_t ErrorLines(const std::string& log) {
  size_t lines = 0;
  for (size_t at = log.find(" ERROR "); at != std::string::npos; at = log.find(" ERROR ", at + 1))
    ++lines;
  return lines;
}

TEST_F(NullHandles, AreRefusedAtOnceByCallsWithoutACallBack) {
  hb_client_t client = nullptr;
  hb_admin_t admin = nullptr;
  hb_scanner_t scanner = nullptr;
  hb_connection_t connection = nullptr;
  // Starts at a value other than 0, so that a refused call that cleared its output would show in
  // the check below.
  size_t count = 7;
  const byte_t* key = nullptr;
  const hb_cell_t* cell = nullptr;
  struct Refusal {
    const char* call;
    // std::function gives lambdas of different types one type, so that they can share an array.
    // They capture the outputs above by reference, so those must outlive the array.
    std::function<int32_t()> run;
  };
  const Refusal refusals[] = {
      {"connection create", [&] { return hb_connection_create(nullptr, nullptr, nullptr); }},
      {"connection destroy", [&] { return hb_connection_destroy(nullptr); }},
      {"client create", [&] { return hb_client_create(nullptr, &client); }},
      {"admin create", [&] { return hb_admin_create(nullptr, &admin); }},
      {"scanner create", [&] { return hb_scanner_create(nullptr, &scanner); }},
      {"scanner table", [&] { return hb_scanner_set_table(nullptr, "/t", 2); }},
      {"get table", [&] { return hb_get_set_table(nullptr, "/t", 2); }},
      {"get column", [&] { return hb_get_add_column(nullptr, kFamily, 3, nullptr, 0); }},
      {"get destroy", [&] { return hb_get_destroy(nullptr); }},
      {"multiget destroy", [&] { return hb_multiget_destroy(nullptr); }},
      {"mutation table", [&] { return hb_mutation_set_table(nullptr, "/t", 2); }},
      {"mutation destroy", [&] { return hb_mutation_destroy(nullptr); }},
      {"put column", [&] { return hb_put_add_column(nullptr, kFamily, 3, kRow, 3, kRow, 3); }},
      {"coldesc destroy", [&] { return hb_coldesc_destroy(nullptr); }},
      {"result cells", [&] { return hb_result_get_cell_count(nullptr, &count); }},
      {"result key", [&] { return hb_result_get_key(nullptr, &key, &count); }},
      {"result cell", [&] { return hb_result_get_cell_at(nullptr, 0, &cell); }},
      {"result destroy", [&] { return hb_result_destroy(nullptr); }},
  };
  for (const Refusal& refusal : refusals) {
    // Made anew for each row, so that one line is counted per call and not the sum of the rows so
    // far.
    const LogCapture log;
    EXPECT_EQ(refusal.run(), EINVAL) << refusal.call;
    EXPECT_EQ(ErrorLines(log.Text()), 1u) << refusal.call << ": " << log.Text();
  }
  EXPECT_EQ(client, nullptr);  // Refused calls leave their outputs alone.
  EXPECT_EQ(admin, nullptr);
  EXPECT_EQ(scanner, nullptr);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(count, 7u);
}

// How often each call-back came and with what.
struct CallBacks {
  int calls = 0;
  int32_t status = 0;

  void Note(int32_t got) {
    ++calls;
    status = got;
  }
};

TEST_F(NullHandles, AreRefusedThroughTheCallBackOnceOneIsGiven) {
  // A real get and a real put, so that in the rows without a client the client is the only null
  // handle.
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(kRow, 3, &get), 0);
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create(kRow, 3, &put), 0);
  // These lambdas capture nothing, since only such a lambda converts to a plain C function
  // pointer; the CallBacks to write to comes through extra.
  const auto on_client = [](int32_t status, hb_client_t, void* extra) {
    static_cast<CallBacks*>(extra)->Note(status);
  };
  const auto on_get = [](int32_t status, hb_client_t, hb_get_t, hb_result_t, void* extra) {
    static_cast<CallBacks*>(extra)->Note(status);
  };
  const auto on_mutation = [](int32_t status, hb_client_t, hb_mutation_t, hb_result_t,
                              void* extra) { static_cast<CallBacks*>(extra)->Note(status); };
  const auto on_admin = [](int32_t status, hb_admin_t, void* extra) {
    static_cast<CallBacks*>(extra)->Note(status);
  };
  const auto on_batch = [](int32_t status, hb_scanner_t, hb_result_t*, size_t, void* extra) {
    static_cast<CallBacks*>(extra)->Note(status);
  };
  const auto on_closed = [](int32_t status, hb_scanner_t, void* extra) {
    static_cast<CallBacks*>(extra)->Note(status);
  };
  struct Refusal {
    const char* call;
    std::function<int32_t(CallBacks*)> run;
  };
  const Refusal refusals[] = {
      {"client flush", [&](CallBacks* c) { return hb_client_flush(nullptr, on_client, c); }},
      {"client destroy", [&](CallBacks* c) { return hb_client_destroy(nullptr, on_client, c); }},
      {"get send, no client", [&](CallBacks* c) { return hb_get_send(nullptr, get, on_get, c); }},
      {"get send, no get", [&](CallBacks* c) { return hb_get_send(client_, nullptr, on_get, c); }},
      {"mutation send, no client",
       [&](CallBacks* c) { return hb_mutation_send(nullptr, put, on_mutation, c); }},
      {"mutation send, no mutation",
       [&](CallBacks* c) { return hb_mutation_send(client_, nullptr, on_mutation, c); }},
      {"admin destroy", [&](CallBacks* c) { return hb_admin_destroy(nullptr, on_admin, c); }},
      {"scanner next", [&](CallBacks* c) { return hb_scanner_next(nullptr, on_batch, c); }},
      {"scanner destroy", [&](CallBacks* c) { return hb_scanner_destroy(nullptr, on_closed, c); }},
  };
  for (const Refusal& refusal : refusals) {
    CallBacks callbacks;
    EXPECT_EQ(refusal.run(&callbacks), 0) << refusal.call;
    // The call-back may come after the call has returned, so wait for the first one before
    // counting.
    EXPECT_TRUE(Eventually([&] { return callbacks.calls > 0; })) << refusal.call;
    EXPECT_EQ(callbacks.calls, 1) << refusal.call;
    EXPECT_EQ(callbacks.status, EINVAL) << refusal.call;
  }
  // The refused sends did not take these over: the caller still owns both and destroys them.
  EXPECT_EQ(hb_get_destroy(get), 0);
  EXPECT_EQ(hb_mutation_destroy(put), 0);
}

}  // namespace
}  // namespace vorn::test

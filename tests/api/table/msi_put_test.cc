// Object-store index puts through the C interface: what their cells tell the index.

#include <cstring>
#include <string>
#include <vector>

#include "api/table/table_c_test.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "proto/msiserver.pb.h"

namespace vorn::test {
namespace {

using testing::HasSubstr;
using testing::UnorderedElementsAre;

constexpr uint32_t kIndexPut = 5;

// A view need not end in a terminator, so callers pass its size along, and its bytes must outlive
// the pointer.
const byte_t* B(std::string_view text) { return reinterpret_cast<const byte_t*>(text.data()); }

struct Outcome {
  Called called;
  hb_result_t result = nullptr;

  void Take(int32_t status, hb_result_t made) {
    // Stored before Set(), so that it is there once Wait() returns. Whoever waited then owns the
    // result and destroys it.
    result = made;
    called.Set(status);
  }
  static void OnMutation(int32_t status, hb_client_t, hb_mutation_t, hb_result_t result,
                         void* self) {
    static_cast<Outcome*>(self)->Take(status, result);
  }
  static void OnGet(int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
    static_cast<Outcome*>(self)->Take(status, result);
  }
};

class MsiPutTest : public TableCTest {
 protected:
  int32_t Add(hb_put_t put, std::string_view qualifier, std::string_view value) {
    return hb_put_add_column(put, B("cf1"), 3, B(qualifier), qualifier.size(), B(value),
                             value.size());
  }

  // Sends, flushes and waits; the result is destroyed.
  int Send(hb_mutation_t mutation) {
    EXPECT_EQ(hb_mutation_set_table(mutation, "/t", 2), 0);
    // The callback writes into this local, so the function may not return before the wait on it
    // below.
    Outcome outcome;
    EXPECT_EQ(hb_mutation_send(client_, mutation, Outcome::OnMutation, &outcome), 0);
    Called flushed;
    // Pushes out a put that may still sit in a buffer; otherwise the wait for its callback could
    // last.
    EXPECT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
    EXPECT_EQ(flushed.Wait(), 0);
    const int status = outcome.called.Wait();
    if (outcome.result != nullptr) {
      EXPECT_EQ(hb_result_destroy(outcome.result), 0);
    }
    // The mutation itself is left for the caller to destroy.
    return status;
  }

  // Reads one row back and returns the qualifiers of its cells.
  std::vector<std::string> Columns(std::string_view key) {
    hb_get_t get = nullptr;
    EXPECT_EQ(hb_get_create(B(key), key.size(), &get), 0);
    EXPECT_EQ(hb_get_set_table(get, "/t", 2), 0);
    Outcome outcome;
    EXPECT_EQ(hb_get_send(client_, get, Outcome::OnGet, &outcome), 0);
    EXPECT_EQ(outcome.called.Wait(), 0);
    EXPECT_EQ(hb_get_destroy(get), 0);
    std::vector<std::string> names;
    const hb_cell_t** cells = nullptr;
    size_t count = 0;
    EXPECT_EQ(hb_result_get_cells(outcome.result, &cells, &count), 0);
    for (size_t i = 0; i < count; ++i) {
      // Copied, because the cells belong to the result that is destroyed below.
      names.emplace_back(reinterpret_cast<const char*>(cells[i]->qualifier),
                         cells[i]->qualifier_len);
    }
    EXPECT_EQ(hb_result_destroy(outcome.result), 0);
    return names;
  }
};

TEST_F(MsiPutTest, TheColumnsOfAnIndexPutBecomeItsActions) {
  hb_put_t put = nullptr;
  ASSERT_EQ(mdb_put_create_common(B("object"), 6, &put, kIndexPut), 0);
  for (const auto& [qualifier, value] : std::vector<std::pair<const char*, const char*>>{
           {"inProgress", "1"}, {"etag", "e"}, {"acl", "a"}, {"byPassGov", "1"}, {"tv", "7"}}) {
    ASSERT_EQ(Add(put, qualifier, value), 0) << qualifier;
  }
  ASSERT_EQ(Send(put), 0);
  EXPECT_EQ(hb_mutation_destroy(put), 0);

  const standin::Match toIndex = {.program = fs::MSIServerProgramId, .procedure = fs::MSIPutProc};
  const std::vector<fs::PutRequest> sent = log().Messages<fs::PutRequest>(toIndex);
  // All five columns travel in one request, so its first row carries everything checked below.
  ASSERT_EQ(sent.size(), 1u);
  const fs::MSIRowInfo& record = sent[0].rows(0).msirowinfo();
  // The mask covers three bits, 0x2000, 0x40 and 0x4. Comparing with the full mask requires all of
  // them, while other bits may be set too.
  EXPECT_EQ(record.actions() & 0x2044, 0x2044u);
  EXPECT_EQ(record.actions() & 0x8000, 0x8000u);
  EXPECT_EQ(record.chkvalue(), "6");
  // Five columns were added but four are stored: byPassGov leaves no cell in the row.
  EXPECT_THAT(Columns("object"), UnorderedElementsAre("acl", "etag", "inProgress", "tv"));
}

// The check happens when a column is added, so the caller learns of a bad value from the return
// code before anything is sent.
TEST_F(MsiPutTest, ValuesThatTheIndexCannotReadAreRefused) {
  hb_put_t put = nullptr;
  ASSERT_EQ(mdb_put_create_common(B("object"), 6, &put, kIndexPut), 0);
  const LogCapture log;
  // Together with the 63 characters accepted below, this pins the limit: 63 fit and 64 do not.
  EXPECT_EQ(Add(put, "tv", std::string(64, '1')), EINVAL);
  EXPECT_EQ(Add(put, "size", "1234567"), EINVAL);
  EXPECT_THAT(log.Text(), HasSubstr("the value of the index column tv does not fit it"));
  // The put remains usable after the refusals and still takes a value that fits.
  EXPECT_EQ(Add(put, "tv", std::string(63, '1')), 0);
  EXPECT_EQ(hb_mutation_destroy(put), 0);
  // The local capture hides the fixture's log(), hence this->. The put was destroyed without being
  // sent, so no call may have reached the index.
  EXPECT_EQ(this->log().Count(standin::Match{.program = fs::MSIServerProgramId}), 0u);
}

}  // namespace
}  // namespace vorn::test

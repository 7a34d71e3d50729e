#include <cstring>
#include <string>
#include <vector>

#include "api/table/table_c_test.h"
#include "standin/net/held_replies.h"
#include "table/core/table_ops.h"

namespace vorn::test {
namespace {

using fs::GetProc;
using standin::TableCall;
using testing::ElementsAre;

const byte_t* B(const char* text) { return reinterpret_cast<const byte_t*>(text); }

struct Outcome {
  Called called;
  static void OnMutation(int32_t status, hb_client_t, hb_mutation_t mutation, hb_result_t result,
                         void* self) {
    if (result != nullptr) hb_result_destroy(result);
    hb_mutation_destroy(mutation);
    static_cast<Outcome*>(self)->called.Set(status);
  }
  static void OnGet(int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
    if (result != nullptr) hb_result_destroy(result);
    static_cast<Outcome*>(self)->called.Set(status);
  }
};

// One worker, in a process of its own, so that what is sent while it waits is taken at once.
class PutRunTest : public TableCTest {
 protected:
  void Configure() override { SetProperty("fs.vorn.pool.threads", "1"); }
  void SetUp() override {
    TableCTest::SetUp();
    cluster_.tables().MakeTable("/u", {.families = {"cf1"}});
  }

  void SendPut(const char* table, const char* key, const char* value, Outcome* outcome) {
    hb_put_t put = nullptr;
    ASSERT_EQ(hb_put_create(B(key), std::strlen(key), &put), 0);
    ASSERT_EQ(hb_mutation_set_table(put, table, std::strlen(table)), 0);
    if (value != nullptr) {
      ASSERT_EQ(hb_put_add_column(put, B("cf1"), 3, B("q"), 1, B(value), std::strlen(value)), 0);
    }
    ASSERT_EQ(hb_mutation_send(client_, put, Outcome::OnMutation, outcome), 0);
  }

  std::vector<std::string> Read(const char* table, const char* key) {
    hb_get_t get = nullptr;
    EXPECT_EQ(hb_get_create(B(key), std::strlen(key), &get), 0);
    EXPECT_EQ(hb_get_set_table(get, table, std::strlen(table)), 0);
    std::vector<std::string> values;
    struct Read {
      Called called;
      std::vector<std::string>* values;
    } read{.values = &values};
    EXPECT_EQ(hb_get_send(
                  client_, get,
                  [](int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
                    auto* reading = static_cast<Read*>(self);
                    const hb_cell_t** cells = nullptr;
                    size_t count = 0;
                    if (result != nullptr && hb_result_get_cells(result, &cells, &count) == 0) {
                      for (size_t i = 0; i < count; ++i) {
                        reading->values->emplace_back(
                            reinterpret_cast<const char*>(cells[i]->value), cells[i]->value_len);
                      }
                    }
                    if (result != nullptr) hb_result_destroy(result);
                    reading->called.Set(status);
                  },
                  &read),
              0);
    EXPECT_EQ(read.called.Wait(), 0);
    EXPECT_EQ(hb_get_destroy(get), 0);
    return values;
  }
};

// While the worker waits for a get, puts of two tables and one without cells queue up; the worker
// then takes them all at once. Each puts its row in the order sent and calls back once.
TEST_F(PutRunTest, PutsTakenTogetherKeepTheirOrderAndEachCallsBackOnce) {
  auto held = faults().Hold(TableCall(GetProc));
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(B("r"), 1, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, "/t", 2), 0);
  Outcome waiting;
  ASSERT_EQ(hb_get_send(client_, get, Outcome::OnGet, &waiting), 0);
  ASSERT_TRUE(held->Await());

  struct Sent {
    const char* table;
    const char* key;
    const char* value;  // Null: a put without cells.
  };
  const std::vector<Sent> sent = {{"/t", "r", "first"},  {"/t", "s", "one"},   {"/t", "e", nullptr},
                                  {"/t", "r", "second"}, {"/u", "r", "other"}, {"/t", "s", "two"}};
  std::vector<Outcome> outcomes(sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SendPut(sent[i].table, sent[i].key, sent[i].value, &outcomes[i]);
  }
  // The empty put, its run not yet taken, has not called back.
  EXPECT_FALSE(outcomes[2].called.done());
  held->Release();
  ASSERT_EQ(waiting.called.Wait(), 0);
  EXPECT_EQ(outcomes[2].called.Wait(), 0);

  Called flushed;
  ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
  EXPECT_EQ(flushed.Wait(), 0);
  for (Outcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.called.done());  // Before the flush's.
    EXPECT_EQ(outcome.called.Wait(), 0);
  }
  EXPECT_THAT(Read("/t", "r"), ElementsAre("second"));
  EXPECT_THAT(Read("/t", "s"), ElementsAre("two"));
  EXPECT_THAT(Read("/t", "e"), ElementsAre());
  EXPECT_THAT(Read("/u", "r"), ElementsAre("other"));
  EXPECT_EQ(hb_get_destroy(get), 0);
}

}  // namespace
}  // namespace vorn::test

#include <cstring>
#include <string>
#include <vector>

#include "api/table/table_c_test.h"

namespace vorn::test {
namespace {

const byte_t* B(const char* text) { return reinterpret_cast<const byte_t*>(text); }

struct Outcome {
  Called called;
  std::string value;
  static void OnMutation(int32_t status, hb_client_t, hb_mutation_t mutation, hb_result_t result,
                         void* self) {
    if (result != nullptr) hb_result_destroy(result);
    hb_mutation_destroy(mutation);
    static_cast<Outcome*>(self)->called.Set(status);
  }
  static void OnGet(int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
    auto* outcome = static_cast<Outcome*>(self);
    const hb_cell_t* cell = nullptr;
    if (result != nullptr && hb_result_get_cell(result, B("cf1"), 3, B("q"), 1, &cell) == 0) {
      outcome->value.assign(reinterpret_cast<const char*>(cell->value), cell->value_len);
    }
    if (result != nullptr) hb_result_destroy(result);
    outcome->called.Set(status);
  }
  static void OnFlush(int32_t status, hb_client_t, void* self) {
    static_cast<Outcome*>(self)->called.Set(status);
  }
};

class LatestPutTest : public TableCTest {
 protected:
  void Put(const char* value, bool bufferable, Outcome* outcome) {
    hb_put_t put = nullptr;
    ASSERT_EQ(hb_put_create(B("r"), 1, &put), 0);
    ASSERT_EQ(hb_mutation_set_table(put, "/t", 2), 0);
    ASSERT_EQ(hb_mutation_set_bufferable(put, bufferable), 0);
    ASSERT_EQ(hb_put_add_column(put, B("cf1"), 3, B("q"), 1, B(value), std::strlen(value)), 0);
    ASSERT_EQ(hb_mutation_send(client_, put, Outcome::OnMutation, outcome), 0);
  }

  std::string Latest() {
    hb_get_t get = nullptr;
    EXPECT_EQ(hb_get_create(B("r"), 1, &get), 0);
    EXPECT_EQ(hb_get_set_table(get, "/t", 2), 0);
    Outcome read;
    EXPECT_EQ(hb_get_send(client_, get, Outcome::OnGet, &read), 0);
    EXPECT_EQ(read.called.Wait(), 0);
    EXPECT_EQ(hb_get_destroy(get), 0);
    return read.value;
  }
};

// Puts of one cell in one flush, and puts that follow each other at once, are read back as the last
// of them, whatever their values. A burst of buffered sends spreads over the pool's workers, which
// may buffer them out of order; the flush must still write them in the order they were sent.
TEST_F(LatestPutTest, TheLastPutOfACellWins) {
  for (const bool bufferable : {true, false}) {
    SCOPED_TRACE(bufferable ? "buffered" : "not buffered");
    for (const auto& values :
         std::vector<std::vector<const char*>>{{"zz", "aa"}, {"aa", "zz"}, {"m", "zzz", "a"}}) {
      std::vector<Outcome> outcomes(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        Put(values[i], bufferable, &outcomes[i]);
        if (!bufferable) {
          ASSERT_EQ(outcomes[i].called.Wait(), 0);
        }
      }
      Outcome flushed;
      ASSERT_EQ(hb_client_flush(client_, Outcome::OnFlush, &flushed), 0);
      ASSERT_EQ(flushed.called.Wait(), 0);
      for (const Outcome& outcome : outcomes) ASSERT_EQ(outcome.called.Wait(), 0);
      EXPECT_EQ(Latest(), values.back());
    }
  }
}

}  // namespace
}  // namespace vorn::test

#include <cstdint>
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

  void Send(hb_mutation_t mutation) {
    ASSERT_EQ(hb_mutation_set_table(mutation, "/t", 2), 0);
    Outcome outcome;
    ASSERT_EQ(hb_mutation_send(client_, mutation, Outcome::OnMutation, &outcome), 0);
    ASSERT_EQ(outcome.called.Wait(), 0);
  }

  // Appends `value` to the cell, or adds 1 to it as a counter when `value` is null.
  void Change(const char* value) {
    hb_cell_t cell{};
    cell.row = const_cast<byte_t*>(B("r"));
    cell.row_len = 1;
    cell.family = const_cast<byte_t*>(B("cf1"));
    cell.family_len = 3;
    cell.qualifier = const_cast<byte_t*>(B("q"));
    cell.qualifier_len = 1;
    cell.ts = INT64_MAX;
    hb_mutation_t mutation = nullptr;
    if (value == nullptr) {
      ASSERT_EQ(hb_increment_create(B("r"), 1, &mutation), 0);
      ASSERT_EQ(hb_increment_add_column(mutation, &cell, 1), 0);
    } else {
      cell.value = const_cast<byte_t*>(B(value));
      cell.value_len = std::strlen(value);
      ASSERT_EQ(hb_append_create(B("r"), 1, &mutation), 0);
      ASSERT_EQ(hb_append_add_column(mutation, &cell), 0);
    }
    Send(mutation);
  }

  // Deletes at the latest time the whole row, the family or the column.
  void Delete(const char* what) {
    hb_delete_t del = nullptr;
    ASSERT_EQ(hb_delete_create(B("r"), 1, &del), 0);
    if (std::strcmp(what, "family") == 0) {
      ASSERT_EQ(hb_delete_add_column(del, B("cf1"), 3, nullptr, 0, INT64_MAX), 0);
    } else if (std::strcmp(what, "column") == 0) {
      ASSERT_EQ(hb_delete_add_column(del, B("cf1"), 3, B("q"), 1, INT64_MAX), 0);
    }
    ASSERT_EQ(hb_mutation_set_bufferable(del, false), 0);
    Send(del);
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
// may buffer them out of order; the flush must still write them in the order they were sent. So
// must a burst of puts that are each flushed at once, the first of them by the worker that took it
// while the next ones go to the other workers.
TEST_F(LatestPutTest, TheLastPutOfACellWins) {
  struct Mode {
    const char* name;
    bool bufferable;
    bool waits;  // For each put's call-back before the next is sent.
  };
  for (const Mode& mode : {Mode{"buffered", true, false}, Mode{"not buffered", false, true},
                           Mode{"not buffered, at once", false, false}}) {
    SCOPED_TRACE(mode.name);
    for (const auto& values :
         std::vector<std::vector<const char*>>{{"zz", "aa"}, {"aa", "zz"}, {"m", "zzz", "a"}}) {
      std::vector<Outcome> outcomes(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        Put(values[i], mode.bufferable, &outcomes[i]);
        if (mode.waits) {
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

// An appended or incremented cell is stamped when it is written, as untimed puts and deletes are:
// a delete at the latest time that follows it hides it, and a put after that is what a get reads.
TEST_F(LatestPutTest, ADeleteAfterAnAppendOrIncrementHidesItAndALaterPutWins) {
  for (const char* changed :
       {static_cast<const char*>("appended"), static_cast<const char*>(nullptr)}) {
    for (const char* deleted : {"row", "family", "column"}) {
      SCOPED_TRACE(std::string(changed == nullptr ? "incremented" : changed) + ", " + deleted);
      Change(changed);
      Delete(deleted);
      EXPECT_EQ(Latest(), "");
      Outcome put;
      Put("p", false, &put);
      ASSERT_EQ(put.called.Wait(), 0);
      EXPECT_EQ(Latest(), "p");
      Delete("row");
    }
  }
}

}  // namespace
}  // namespace vorn::test

/*
 * Writes rows through the C table calls and reads them back, using the client_ that the TableCTest
 * base provides. A test builds a mutation, sends it with a call-back that fills an Outcome on the
 * stack, then compares the row as short strings made by Show. Send and Put take the write path
 * with a flush, Fetch and Read the read path; tests about lifetimes make the same calls by hand. A
 * request and its result are destroyed separately, and a result must stay readable after its
 * request is gone. Since call-backs write to stack objects, they must be waited for before the
 * scope ends.
 */
#include <cstring>
#include <string>
#include <vector>

#include "api/table/table_c_test.h"

namespace vorn::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Only casts the pointer, without a copy, so the bytes live as long as the text given. The
// terminating zero is not part of any length, which callers pass on their own.
const byte_t* B(const char* text) { return reinterpret_cast<const byte_t*>(text); }

// A cell that points into the given texts.
hb_cell_t Cell(const char* family, const char* qualifier, const char* value, int64_t ts) {
  // Starting from zeroes leaves no field undefined that is not set below. The const_casts are
  // there because the struct's pointers are not const; the texts stay the caller's and must
  // outlive the cell. Lengths come from strlen, so a text with a zero byte inside would be cut
  // short.
  hb_cell_t cell = {};
  cell.family = const_cast<byte_t*>(B(family));
  cell.family_len = std::strlen(family);
  cell.qualifier = const_cast<byte_t*>(B(qualifier));
  cell.qualifier_len = std::strlen(qualifier);
  cell.value = const_cast<byte_t*>(B(value));
  cell.value_len = std::strlen(value);
  cell.ts = ts;
  return cell;
}

// What one call-back of a mutation or a get gave.
struct Outcome {
  // Signals that the call-back has run and carries its status. The result next to it may be read
  // only after a wait on this.
  Called called;
  hb_result_t result = nullptr;

  static void OnMutation(int32_t status, hb_client_t, hb_mutation_t, hb_result_t result,
                         void* self) {
    auto* outcome = static_cast<Outcome*>(self);
    // The result is stored before Set, because Set may wake the waiting test at once. In the other
    // order the test could read a null result, or leave the scope while this still writes to the
    // Outcome.
    outcome->result = result;
    outcome->called.Set(status);
  }
  static void OnGet(int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
    auto* outcome = static_cast<Outcome*>(self);
    // Same order as in OnMutation: the result first, then the signal that lets the waiter read it.
    outcome->result = result;
    outcome->called.Set(status);
  }
};

// A cell as "family:qualifier=value", with "@time" for the times a test gives.
std::string Show(const hb_cell_t& cell) {
  std::string value(reinterpret_cast<const char*>(cell.value), cell.value_len);
  // Tells a counter from text without knowing the column: eight bytes with a zero at either end
  // are taken as a number. A counter of 3 has zeroes at one end in either byte order and shows as
  // "#3", while a text such as "nine" is too short to match.
  if (cell.value_len == 8 && (value[0] == 0 || value[7] == 0)) {
    int64_t number = 0;
    // Copied rather than cast, since the cell's bytes need not be aligned for an int64_t. The
    // number is read in the host's byte order.
    std::memcpy(&number, cell.value, 8);
    value = "#" + std::to_string(number);
  }
  // The time is shown just for 1 to 999, the small values that tests set themselves. A cell put at
  // time 9 ends in "@9"; one put without a time shows none, so that expected strings do not depend
  // on the clock.
  return std::string(reinterpret_cast<const char*>(cell.family), cell.family_len) + ":" +
         std::string(reinterpret_cast<const char*>(cell.qualifier), cell.qualifier_len) + "=" +
         value + (cell.ts > 0 && cell.ts < 1000 ? "@" + std::to_string(cell.ts) : "");
}

// The value-returning helpers check with EXPECT, since ASSERT can only return from a void
// function. After a failed step they therefore run on, and the test sees the failure as well as
// whatever value came back.
class RowsTest : public TableCTest {
 protected:
  // Sends, flushes, waits for the call-back and gives its status; the result is destroyed.
  int Send(hb_mutation_t mutation) {
    // The table is set here for every mutation that comes through Send, so callers leave it out.
    // Send also takes over the mutation: the handle must not be used after it returns.
    EXPECT_EQ(hb_mutation_set_table(mutation, "/t", 2), 0);
    Outcome outcome;
    EXPECT_EQ(hb_mutation_send(client_, mutation, Outcome::OnMutation, &outcome), 0);
    Called flushed;
    // A buffered mutation may wait in the client until it is flushed, so the flush is what makes
    // the wait below finish for buffered and unbuffered ones alike.
    EXPECT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
    EXPECT_EQ(flushed.Wait(), 0);
    EXPECT_TRUE(outcome.called.done());  // Before the flush's.
    const int status = outcome.called.Wait();
    // A result may be absent, for instance after a failure, so it is destroyed only if there is
    // one. It has its own destroy, apart from the mutation's.
    if (outcome.result != nullptr) {
      EXPECT_EQ(hb_result_destroy(outcome.result), 0);
    }
    EXPECT_EQ(hb_mutation_destroy(mutation), 0);
    return status;
  }

  int Put(const char* key, std::vector<std::vector<const char*>> cells, bool buffered = false) {
    hb_put_t put = nullptr;
    EXPECT_EQ(hb_put_create(B(key), std::strlen(key), &put), 0);
    EXPECT_EQ(hb_mutation_set_bufferable(put, buffered), 0);
    for (const auto& cell : cells) {
      // The number of texts chooses the call: {"cf1", "a", "five", "5"} writes at time 5, while
      // {"cf2", "x", "gone"} has no time of its own. The fourth text must be a decimal number, as
      // std::stoll throws on anything else.
      if (cell.size() == 4) {
        EXPECT_EQ(hb_put_add_ts_column(put, B(cell[0]), std::strlen(cell[0]), B(cell[1]),
                                       std::strlen(cell[1]), B(cell[2]), std::strlen(cell[2]),
                                       std::stoll(cell[3])),
                  0);
      } else {
        EXPECT_EQ(hb_put_add_column(put, B(cell[0]), std::strlen(cell[0]), B(cell[1]),
                                    std::strlen(cell[1]), B(cell[2]), std::strlen(cell[2])),
                  0);
      }
    }
    return Send(put);
  }

  // The row's cells, all versions, as Show gives them.
  std::vector<std::string> Read(const char* key) {
    hb_get_t get = nullptr;
    EXPECT_EQ(hb_get_create(B(key), std::strlen(key), &get), 0);
    EXPECT_EQ(hb_get_set_table(get, "/t", 2), 0);
    // Ten is more than any row here has versions of a column, so older versions show up too and a
    // test can tell a new version from an overwritten one.
    EXPECT_EQ(hb_get_set_num_versions(get, 10), 0);
    return Read(get);
  }

  // Sends the get, destroys it and gives its result, for the caller to destroy.
  hb_result_t Fetch(hb_get_t get) {
    // The Outcome lives on this stack frame, so the wait below must come before the return. The
    // get is destroyed only after the call-back has run.
    Outcome outcome;
    EXPECT_EQ(hb_get_send(client_, get, Outcome::OnGet, &outcome), 0);
    EXPECT_EQ(outcome.called.Wait(), 0);
    EXPECT_EQ(hb_get_destroy(get), 0);
    return outcome.result;
  }

  // Sends the get, destroys it and gives the cells it read.
  std::vector<std::string> Read(hb_get_t get) {
    const hb_result_t result = Fetch(get);
    std::vector<std::string> shown;
    // A marker that no cell can look like, so a missing result is not mistaken for a row without
    // cells, which gives an empty list.
    if (result == nullptr) return {"no result"};
    const hb_cell_t** cells = nullptr;
    size_t count = 0;
    EXPECT_EQ(hb_result_get_cells(result, &cells, &count), 0);
    // Show copies the bytes into strings, which is why the result can be destroyed right after the
    // loop while the list is returned.
    for (size_t i = 0; i < count; ++i) shown.push_back(Show(*cells[i]));
    EXPECT_EQ(hb_result_destroy(result), 0);
    return shown;
  }
};

TEST_F(RowsTest, MutationsOfEveryKindReadBackAsTheyShould) {
  ASSERT_EQ(Put("r", {{"cf1", "a", "five", "5"},
                      {"cf1", "a", "nine", "9"},
                      {"cf2", "x", "gone"},
                      {"cf2", "y", "exact", "7"},
                      {"cf2", "z", "tail"}}),
            0);
  // Cells come by family, then qualifier, and within a column the newest version first, hence
  // nine@9 before five@5.
  EXPECT_THAT(Read("r"), ElementsAre("cf1:a=nine@9", "cf1:a=five@5", "cf2:x=gone", "cf2:y=exact@7",
                                     "cf2:z=tail"));
  hb_delete_t del = nullptr;
  ASSERT_EQ(hb_delete_create(B("r"), 1, &del), 0);
  // INT64_MAX as the time covers x whatever time it was written at, as the put gave it none. The
  // exact delete further down names time 7 instead, which is the one version of y.
  ASSERT_EQ(hb_delete_add_column(del, B("cf2"), 3, B("x"), 1, INT64_MAX), 0);
  ASSERT_EQ(Send(del), 0);
  ASSERT_EQ(hb_delete_create(B("r"), 1, &del), 0);
  ASSERT_EQ(hb_delete_add_column_exact(del, B("cf2"), 3, B("y"), 1, 7), 0);
  ASSERT_EQ(Send(del), 0);

  hb_append_t append = nullptr;
  ASSERT_EQ(hb_append_create(B("r"), 1, &append), 0);
  // Append adds to the newest value: "tail" and "!" give "tail!" as a new version, and the old
  // "tail" remains readable beneath it.
  const hb_cell_t more = Cell("cf2", "z", "!", INT64_MAX);
  ASSERT_EQ(hb_append_add_column(append, &more), 0);
  ASSERT_EQ(Send(append), 0);

  hb_increment_t increment = nullptr;
  ASSERT_EQ(hb_increment_create(B("r"), 1, &increment), 0);
  // The cell names the column only; its "!" does not show in the outcome. The amount is the
  // separate argument 3, and as the column did not exist before, the counter reads back as 3.
  const hb_cell_t counter = Cell("cf1", "n", "!", INT64_MAX);
  ASSERT_EQ(hb_increment_add_column(increment, &counter, 3), 0);
  ASSERT_EQ(Send(increment), 0);
  EXPECT_THAT(Read("r"),
              ElementsAre("cf1:a=nine@9", "cf1:a=five@5", "cf1:n=#3", "cf2:z=tail!", "cf2:z=tail"));

  // With no column added, the delete applies to the whole row, so both families must come back
  // empty.
  ASSERT_EQ(hb_delete_create(B("r"), 1, &del), 0);
  ASSERT_EQ(Send(del), 0);
  EXPECT_THAT(Read("r"), ElementsAre());
}

TEST_F(RowsTest, CellsAreNumberedFamilyByFamilyAndOutliveTheirGet) {
  ASSERT_EQ(Put("row", {{"cf1", "a", "1"},
                        {"cf1", "b", "2"},
                        {"cf2", "c", "3"},
                        {"cf2", "d", "4"},
                        {"cf2", "e", "5"}}),
            0);
  char key[] = "row";
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(B(key), 3, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, "/t", 2), 0);
  Outcome outcome;
  ASSERT_EQ(hb_get_send(client_, get, Outcome::OnGet, &outcome), 0);
  ASSERT_EQ(outcome.called.Wait(), 0);
  ASSERT_NE(outcome.result, nullptr);
  ASSERT_EQ(hb_get_destroy(get), 0);
  // The get is gone and its key buffer now holds other bytes. A result that still pointed at
  // either would give "xyz" or worse as its key below.
  std::memcpy(key, "xyz", 3);

  const hb_cell_t* cell = nullptr;
  // The index runs on across families: 0 and 1 are cf1's a and b, so 2 is the first cell of cf2.
  // With five cells the last index is 4, and 5 gives ERANGE.
  ASSERT_EQ(hb_result_get_cell_at(outcome.result, 2, &cell), 0);
  EXPECT_EQ(Show(*cell), "cf2:c=3");
  EXPECT_EQ(hb_result_get_cell_at(outcome.result, 5, &cell), ERANGE);
  const byte_t* row = nullptr;
  size_t rowLen = 0;
  ASSERT_EQ(hb_result_get_key(outcome.result, &row, &rowLen), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row), rowLen), "row");
  // A family named by the first three bytes of a longer buffer.
  ASSERT_EQ(hb_result_get_cell(outcome.result, B("cf1xyz"), 3, B("b"), 1, &cell), 0);
  EXPECT_EQ(Show(*cell), "cf1:b=2");
  // A column that the row lacks is ENOENT, unlike the ERANGE of an index past the end.
  EXPECT_EQ(hb_result_get_cell(outcome.result, B("cf1"), 3, B("q"), 1, &cell), ENOENT);
  size_t count = 0;
  ASSERT_EQ(hb_result_get_cell_count(outcome.result, &count), 0);
  EXPECT_EQ(count, 5U);
  EXPECT_EQ(hb_result_destroy(outcome.result), 0);
}

// An append's and an increment's result keeps its cells readable, family names included, once
// the mutation is destroyed and the caller's buffers are overwritten.
TEST_F(RowsTest, TheResultOfAnAppendOrIncrementOutlivesItsMutationAndTheCallersBuffers) {
  ASSERT_EQ(Put("r", {{"cf2", "z", "tail"}}), 0);
  struct Case {
    bool increment;
    const char* expected;
  };
  // The append runs on the "tail" put above; the increment goes to a column n that does not exist
  // yet, so its count starts from nothing and gives 3. Each case builds fresh buffers, because the
  // end of the loop body overwrites them.
  for (const Case& c : {Case{false, "cf2:z=tail!"}, Case{true, "cf2:n=#3"}}) {
    char key[] = "r";
    char family[] = "cf2";
    char qualifier[] = "z";
    char value[] = "!";
    if (c.increment) qualifier[0] = 'n';
    hb_cell_t cell = Cell(family, qualifier, value, INT64_MAX);
    hb_mutation_t mutation = nullptr;
    if (c.increment) {
      ASSERT_EQ(hb_increment_create(B(key), 1, &mutation), 0);
      ASSERT_EQ(hb_increment_add_column(mutation, &cell, 3), 0);
    } else {
      ASSERT_EQ(hb_append_create(B(key), 1, &mutation), 0);
      ASSERT_EQ(hb_append_add_column(mutation, &cell), 0);
    }
    ASSERT_EQ(hb_mutation_set_table(mutation, "/t", 2), 0);
    Outcome outcome;
    ASSERT_EQ(hb_mutation_send(client_, mutation, Outcome::OnMutation, &outcome), 0);
    // Waits on the mutation's own call-back with no flush before it, unlike Send: neither an
    // append nor an increment is expected to need one here.
    ASSERT_EQ(outcome.called.Wait(), 0);
    ASSERT_NE(outcome.result, nullptr);
    ASSERT_EQ(hb_mutation_destroy(mutation), 0);
    // The length is taken before each overwrite and leaves the terminator alone, so the buffers
    // remain strings of equal length with wrong content. Lookups below use literals instead, as
    // the buffers no longer name the column.
    for (char* buffer : {key, family, qualifier, value}) {
      std::memset(buffer, 'x', std::strlen(buffer));
    }

    const hb_cell_t* read = nullptr;
    ASSERT_EQ(hb_result_get_cell_at(outcome.result, 0, &read), 0);
    EXPECT_EQ(Show(*read), c.expected);
    // Looks the cell up by name as well as by index, so that the family and qualifier kept in the
    // result are compared, not just printed.
    ASSERT_EQ(hb_result_get_cell(outcome.result, B("cf2"), 3, B(c.increment ? "n" : "z"), 1, &read),
              0);
    EXPECT_EQ(Show(*read), c.expected);
    const byte_t* row = nullptr;
    size_t rowLen = 0;
    ASSERT_EQ(hb_result_get_key(outcome.result, &row, &rowLen), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row), rowLen), "r");
    EXPECT_EQ(hb_result_destroy(outcome.result), 0);
  }
}

TEST_F(RowsTest, TheSettersOfPutsDeletesAndGetsShapeWhatIsWrittenAndRead) {
  // A put made for one row and moved to another, with a cell given whole.
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create(B("first"), 5, &put), 0);
  // Replaces the key given at creation: "first" must stay empty and the cell must land in "moved".
  ASSERT_EQ(hb_mutation_set_row(put, B("moved"), 5), 0);
  ASSERT_EQ(hb_mutation_set_namespace(put, "ns", 2), 0);
  // A durability of 1 is refused with ENOTSUP, and the refusal leaves the put usable, as the send
  // below succeeds.
  EXPECT_EQ(hb_mutation_set_durability(put, 1), ENOTSUP);
  const hb_cell_t cell = Cell("cf1", "a", "five", 5);
  ASSERT_EQ(hb_put_add_cell(put, &cell), 0);
  ASSERT_EQ(Send(put), 0);
  // This put names no namespace while the one before named "ns", yet both are read back as one
  // row.
  ASSERT_EQ(Put("moved", {{"cf1", "a", "nine", "9"}, {"cf2", "b", "two", "2"}}), 0);
  EXPECT_THAT(Read("first"), ElementsAre());
  EXPECT_THAT(Read("moved"), ElementsAre("cf1:a=nine@9", "cf1:a=five@5", "cf2:b=two@2"));

  // A get moved to the row, of the versions in [5, 9) that a filter lets through.
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(B("other"), 5, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, "/t", 2), 0);
  ASSERT_EQ(hb_get_set_namespace(get, "ns", 2), 0);
  ASSERT_EQ(hb_get_set_row(get, B("moved"), 5), 0);
  ASSERT_EQ(hb_get_set_num_versions(get, 10), 0);
  // The range includes its start and excludes its end: two@2 and five@5 are read, nine@9 is not.
  ASSERT_EQ(hb_get_set_timerange(get, 2, 9), 0);
  EXPECT_THAT(Read(get), ElementsAre("cf1:a=five@5", "cf2:b=two@2"));
  ASSERT_EQ(hb_get_create(B("moved"), 5, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, "/t", 2), 0);
  ASSERT_EQ(hb_get_set_num_versions(get, 10), 0);
  const char filter[] = "ValueFilter(=, 'binary:two')";
  // The length leaves out the terminator that sizeof counts. The filter compares values, so of the
  // three cells only the one whose value is "two" passes.
  ASSERT_EQ(hb_get_set_filter(get, filter, sizeof filter - 1), 0);
  EXPECT_THAT(Read(get), ElementsAre("cf2:b=two@2"));

  // The result names the table and the namespace of its get.
  ASSERT_EQ(hb_get_create(B("moved"), 5, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, "/t", 2), 0);
  ASSERT_EQ(hb_get_set_namespace(get, "ns", 2), 0);
  const hb_result_t result = Fetch(get);
  ASSERT_NE(result, nullptr);
  const char* text = nullptr;
  size_t length = 0;
  ASSERT_EQ(hb_result_get_table(result, &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "/t");
  ASSERT_EQ(hb_result_get_namespace(result, &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "ns");
  // A null place for the text is refused with EINVAL rather than written through.
  EXPECT_EQ(hb_result_get_table(result, nullptr, &length), EINVAL);
  EXPECT_EQ(hb_result_destroy(result), 0);

  // A row delete up to a time leaves the later versions.
  hb_delete_t del = nullptr;
  ASSERT_EQ(hb_delete_create(B("moved"), 5, &del), 0);
  // A negative time is refused and the delete stays usable, so the valid time can be set straight
  // after.
  EXPECT_EQ(hb_delete_set_timestamp(del, -1), EINVAL);
  ASSERT_EQ(hb_delete_set_timestamp(del, 5), 0);
  ASSERT_EQ(Send(del), 0);
  // Time 5 is included in the delete: five@5 and two@2 go, and nine@9 is left.
  EXPECT_THAT(Read("moved"), ElementsAre("cf1:a=nine@9"));
}

// A flushed put's result names its row, table and namespace, and carries the table's schema
// version, as a get's does; it outlives the mutation, which the caller may destroy first.
TEST_F(RowsTest, AFlushedPutsResultNamesItsRowAndOutlivesItsMutation) {
  char key[] = "kept";
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create(B(key), 4, &put), 0);
  ASSERT_EQ(hb_mutation_set_table(put, "/t", 2), 0);
  ASSERT_EQ(hb_mutation_set_namespace(put, "ns", 2), 0);
  // Bufferable, so the put may wait in the client; the explicit flush below is what sends it.
  ASSERT_EQ(hb_mutation_set_bufferable(put, true), 0);
  ASSERT_EQ(hb_put_add_column(put, B("cf1"), 3, B("q"), 1, B("v"), 1), 0);
  Outcome outcome;
  ASSERT_EQ(hb_mutation_send(client_, put, Outcome::OnMutation, &outcome), 0);
  Called flushed;
  ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
  ASSERT_EQ(flushed.Wait(), 0);
  ASSERT_EQ(outcome.called.Wait(), 0);
  ASSERT_NE(outcome.result, nullptr);
  ASSERT_EQ(hb_mutation_destroy(put), 0);
  // Overwrites the caller's key after the put is destroyed, so "kept" can only come from the
  // result's own copy.
  std::memcpy(key, "gone", 4);

  const byte_t* row = nullptr;
  size_t length = 0;
  ASSERT_EQ(hb_result_get_key(outcome.result, &row, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row), length), "kept");
  const char* text = nullptr;
  ASSERT_EQ(hb_result_get_table(outcome.result, &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "/t");
  ASSERT_EQ(hb_result_get_namespace(outcome.result, &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "ns");
  // Starts at 1 so that the 0 expected below must have been written by the call. A put's result
  // has a row but no cells.
  size_t count = 1;
  ASSERT_EQ(hb_result_get_cell_count(outcome.result, &count), 0);
  EXPECT_EQ(count, 0U);
  uint64_t putVersion = 0;
  ASSERT_EQ(mdb_result_get_schemavn(outcome.result, &putVersion), 0);
  EXPECT_EQ(hb_result_destroy(outcome.result), 0);

  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(B("kept"), 4, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, "/t", 2), 0);
  const hb_result_t read = Fetch(get);
  ASSERT_NE(read, nullptr);
  uint64_t getVersion = 0;
  ASSERT_EQ(mdb_result_get_schemavn(read, &getVersion), 0);
  EXPECT_EQ(hb_result_destroy(read), 0);
  // Without this check two versions left at 0 would compare equal and prove nothing.
  EXPECT_NE(getVersion, 0U);
  EXPECT_EQ(putVersion, getVersion);
}

// Each row of a multi-get keeps its own settings.
TEST_F(RowsTest, EachRowOfAMultiGetReadsWhatItsSettersAskFor) {
  ASSERT_EQ(Put("a", {{"cf1", "q", "one", "1"}, {"cf1", "q", "two", "2"}, {"cf2", "z", "x", "3"}}),
            0);
  ASSERT_EQ(Put("b", {{"cf1", "q", "nine", "9"}, {"cf2", "z", "eight", "8"}}), 0);
  // The same row three times, so that a setting that leaked from one index to another would change
  // what a neighbour reads. The fourth starts on a row that was never put.
  const byte_t* keys[] = {B("a"), B("a"), B("a"), B("zz")};
  const size_t lens[] = {1, 1, 1, 2};
  hb_multiget_t multiget = nullptr;
  ASSERT_EQ(hb_multiget_create(keys, lens, 4, &multiget), 0);
  ASSERT_EQ(hb_multiget_set_table(multiget, "/t", 2), 0);
  ASSERT_EQ(hb_multiget_set_namespace(multiget, "ns", 2), 0);
  // 0: both versions of one column; 1: the versions in [1, 2); 2: exactly 3, through a filter.
  ASSERT_EQ(hb_multiget_add_column(multiget, 0, B("cf1"), 3, B("q"), 1), 0);
  ASSERT_EQ(hb_multiget_set_num_versions(multiget, 0, 10), 0);
  ASSERT_EQ(hb_multiget_set_num_versions(multiget, 1, 10), 0);
  // Of row a's times 1, 2 and 3, the range [1, 2) keeps only one@1, even though ten versions are
  // allowed.
  ASSERT_EQ(hb_multiget_set_timerange(multiget, 1, 1, 2), 0);
  ASSERT_EQ(hb_multiget_set_timestamp(multiget, 2, 3), 0);
  const char filter[] = "ValueFilter(=, 'binary:x')";
  ASSERT_EQ(hb_multiget_set_filter(multiget, 2, filter, sizeof filter - 1), 0);
  // 3: moved from a missing row to b.
  ASSERT_EQ(hb_multiget_set_row(multiget, 3, B("b"), 1), 0);
  // Four rows have indexes 0 to 3, so 4 is refused. INT64_MAX is refused as an exact time below;
  // neither failure disturbs the settings already made.
  EXPECT_EQ(hb_multiget_set_row(multiget, 4, B("b"), 1), EINVAL);
  EXPECT_EQ(hb_multiget_set_timestamp(multiget, 0, INT64_MAX), EINVAL);

  struct Rows {
    Called called;
    std::vector<std::vector<std::string>> cells;
  } rows;
  ASSERT_EQ(hb_multiget_send(
                client_, multiget,
                [](int32_t status, hb_client_t, hb_multiget_t, hb_result_t* results, void* self) {
                  auto* rows = static_cast<Rows*>(self);
                  // Results are read only on success, one for each of the four keys and in the
                  // order of the keys. Each is destroyed here, after its cells are copied to
                  // strings.
                  for (size_t r = 0; status == 0 && r < 4; ++r) {
                    const hb_cell_t** cells = nullptr;
                    size_t count = 0;
                    EXPECT_EQ(hb_result_get_cells(results[r], &cells, &count), 0);
                    auto& shown = rows->cells.emplace_back();
                    for (size_t i = 0; i < count; ++i) shown.push_back(Show(*cells[i]));
                    EXPECT_EQ(hb_result_destroy(results[r]), 0);
                  }
                  // Set comes last, since the test reads cells without a lock as soon as the wait
                  // returns.
                  rows->called.Set(status);
                },
                &rows),
            0);
  ASSERT_EQ(rows.called.Wait(), 0);
  EXPECT_THAT(rows.cells,
              ElementsAre(ElementsAre("cf1:q=two@2", "cf1:q=one@1"), ElementsAre("cf1:q=one@1"),
                          ElementsAre("cf2:z=x@3"), ElementsAre("cf1:q=nine@9", "cf2:z=eight@8")));
  EXPECT_EQ(hb_multiget_destroy(multiget), 0);
}

// Read would give "no result" for a null result, so the empty list shows that a result did arrive.
TEST_F(RowsTest, AMissingRowIsAResultOfNoCells) { EXPECT_THAT(Read("nothing"), ElementsAre()); }

TEST_F(RowsTest, APutWithoutCellsCallsBackAndTheFlushAfterItAnswers) {
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create(B("r"), 1, &put), 0);
  EXPECT_EQ(Send(put), 0);
  // Nothing is left to send by now, and the flush must still call back instead of leaving its
  // caller waiting.
  Called flushed;
  ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
  EXPECT_EQ(flushed.Wait(), 0);
}

TEST_F(RowsTest, BadSendsCallBackWithEinvalOnce) {
  hb_increment_t increment = nullptr;
  ASSERT_EQ(hb_increment_create(B("r"), 1, &increment), 0);
  {
    const LogCapture log;
    // The mutation handles are passed alike, so a wrong kind has to be found at run time: a
    // delete's call on an increment gives EINVAL and a log line naming the real kind.
    EXPECT_EQ(hb_delete_add_column(increment, B("cf1"), 3, B("a"), 1, 1), EINVAL);
    EXPECT_THAT(log.Text(), HasSubstr("mutation handle is an increment"));
  }
  Outcome noTable;
  // The send itself returns 0 and the missing table is reported through the call-back. The caller
  // still owns the mutation and destroys it.
  ASSERT_EQ(hb_mutation_send(client_, increment, Outcome::OnMutation, &noTable), 0);
  EXPECT_EQ(noTable.called.Wait(), EINVAL);
  EXPECT_EQ(hb_mutation_destroy(increment), 0);

  hb_multiget_t none = nullptr;
  ASSERT_EQ(hb_multiget_create(nullptr, nullptr, 0, &none), EINVAL);
  const byte_t* keys[] = {B("a")};
  const size_t lens[] = {1};
  // Null arrays are refused at creation, but real arrays with a count of 0 are accepted; the empty
  // multi-get fails only once sent, through its call-back.
  ASSERT_EQ(hb_multiget_create(keys, lens, 0, &none), 0);
  Called empty;
  ASSERT_EQ(hb_multiget_send(
                client_, none,
                [](int32_t status, hb_client_t, hb_multiget_t, hb_result_t*, void* self) {
                  static_cast<Called*>(self)->Set(status);
                },
                &empty),
            0);
  EXPECT_EQ(empty.Wait(), EINVAL);
  EXPECT_EQ(hb_multiget_destroy(none), 0);

  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(B("r"), 1, &get), 0);
  EXPECT_EQ(hb_get_set_timestamp(get, INT64_MAX), EINVAL);
  EXPECT_EQ(hb_get_set_timestamp(get, -1), EINVAL);
  // With no call-back there is no other way to report, so the error is the return value, and the
  // get is still the caller's to destroy.
  EXPECT_EQ(hb_get_send(client_, get, nullptr, nullptr), EINVAL);
  EXPECT_EQ(hb_get_destroy(get), 0);
}

}  // namespace
}  // namespace vorn::test

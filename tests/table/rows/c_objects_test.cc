// The C side's row objects on their own: what a put says of itself, how a chain of completed rows
// is told, and replies that do not fit the request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

#include "proto/dbserver.pb.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/cell/parsed_row.h"
#include "rowfmt/rowcol_encoder.h"
#include "support/status_matchers.h"
#include "table/rows/c_put.h"
#include "table/rows/c_result.h"
#include "table/rows/c_update_and_get.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;

const uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// A get's reply row whose families, of these ids and block lengths, begin after `offset` bytes.
GetResponse_Row ReplyRow(int offset, std::initializer_list<std::pair<int, size_t>> families) {
  GetResponse_Row row;
  // The offset is the length of the key that stands before the first family's block; the blocks
  // then follow one another in the order listed.
  row.set_offset(offset);
  for (const auto& [id, length] : families) {
    FamilyValueIndex* index = row.add_families();
    index->set_cfid(id);
    index->set_cflen(length);
  }
  return row;
}

TEST(VornCPut, StatesTheSizeOfItsKeyAndCells) {
  VornCPut put("keyy", put_kind::kPutAsync);
  // With no cells the size is the key alone, without any fixed extra.
  EXPECT_EQ(put.getRowSize(), 4);
  VornCPut cells("keyy", put_kind::kPutAsync);
  VornCColumnFamily* family = cells.families.addColumn("f", 1, nullptr, 0);
  family->id = 1;
  family->addColVal(Bytes("abc"), 3, Bytes("12345"), 5, 0, 0, INT64_MAX, false);
  // Each cell adds its qualifier, its value and a fixed 8 bytes: 4 + 3 + 5 + 8 = 20.
  EXPECT_EQ(cells.getRowSize(), 4 + 3 + 5 + 8);
  VornCPut counter("keyy", put_kind::kPutAsync);
  VornCKeyValue* kv = counter.families.addColumn("f", 1, nullptr, 0)
                          ->addColVal(Bytes("abc"), 3, nullptr, 0, 0, 0, INT64_MAX, false);
  kv->isIntValue = true;
  // An integer value counts as 8 bytes although the cell was added with a null value of length 0,
  // so the sum is 4 + 3 + 8 + 8 = 23.
  EXPECT_EQ(counter.getRowSize(), 4 + 3 + 8 + 8);
}

// A completion that destroys its row, as the JSON puts do, and counts.
struct Chain {
  static void Done(int status, void* arg) {
    auto* link = static_cast<std::pair<Chain*, VornCPut*>*>(arg);
    link->first->statuses.push_back(status);
    // The row is gone before the walk goes on, so callBack has to read a row's successor before it
    // runs the row's callback. Status and chain come from the link, which is freed last.
    delete link->second;
    delete link;
  }
  std::vector<int> statuses;
};

TEST(VornCPut, TellsEveryRowOfAChainEvenWhenEachCompletionDestroysItsRow) {
  Chain chain;
  constexpr int kRows = 20000;  // Deep enough to overflow a stack that recursed.
  VornCPut* first = nullptr;
  VornCPut* last = nullptr;
  for (int i = 0; i < kRows; ++i) {
    auto* put = new VornCPut("k", put_kind::kPutAsync);
    put->callback = Chain::Done;
    // Each row has its own link on the heap, and Done frees both. A row whose callback did not run
    // would leak, and one told twice would be freed twice.
    put->callbackArg = new std::pair<Chain*, VornCPut*>(&chain, put);
    if (last != nullptr) last->setNext(put);
    if (first == nullptr) first = put;
    last = put;
  }
  // Only the head is called; the other 19999 rows are reached through setNext. No row may be
  // touched after this line, as the callbacks have destroyed them.
  first->callBack(5);
  EXPECT_EQ(chain.statuses.size(), size_t{kRows});
  EXPECT_TRUE(
      std::all_of(chain.statuses.begin(), chain.statuses.end(), [](int s) { return s == 5; }));
}

TEST(VornCPut, TheIdOfAFamilyIsNeededToSendIt) {
  VornCPut put("k", put_kind::kPut);
  // The family has a name but its id is left unset, which is what readKeyValues must refuse. The
  // size test above sets the id by hand for its plain cells.
  put.families.addColumn("f", 1, Bytes("q"), 1);
  AppendRequest request;
  EXPECT_THAT(put.readKeyValues(request.mutable_constraint(), &request, false),
              test::StatusIs(EINVAL));
}

TEST(VornCResult, RepliesThatDoNotFitTheRequestAreRefused) {
  VornCRowConstraint shape;
  VornCColumnFamily* family = shape.addColumn("f", 1, Bytes("a"), 1);
  family->id = 1;
  // The same family name again, so this qualifier joins the first family instead of opening a
  // second. That is why both counters are found below in family 0, at positions 0 and 1.
  shape.addColumn("f", 1, Bytes("b"), 1);

  IncrementResponse counts;
  counts.set_status(0);
  counts.add_cells()->set_newvalue(7);
  VornCResult result;
  // The names must be in place before the counts are read: the reply's cells carry no names here
  // and are matched to the request by position.
  ASSERT_OK(result.populateFamilyQualifierNames(shape));
  EXPECT_THAT(result.extractResult(counts), test::StatusIs(EINVAL));  // One cell of two.
  counts.add_cells()->set_newvalue(8);
  counts.mutable_cells(1)->set_status(EDOM);
  // The reply's own status is still 0, yet the error of its second cell becomes the result. Both
  // new values are stored all the same, so a caller can read them after a failure.
  EXPECT_THAT(result.extractResult(counts), test::StatusIs(EDOM));
  EXPECT_EQ(result.getKeyValue(0, 0)->intValue, 7);
  EXPECT_EQ(result.getKeyValue(0, 1)->intValue, 8);

  // A get row of family id 0, and one whose families run past the reply's bytes.
  GetResponse_Row row;
  // The family has no bytes at all, so its id of 0 is the only thing that can be refused.
  row.add_families()->set_cfid(0);
  VornCResult zero;
  EXPECT_THAT(zero.extractResult("", row), test::StatusIs(EINVAL));
  GetResponse_Row past;
  FamilyValueIndex* index = past.add_families();
  index->set_cfid(1);
  index->set_cflen(3);
  VornCResult damaged;
  EXPECT_THAT(damaged.extractResult("\x01\x02\x03", past), test::StatusIs(EINVAL));
}

// A get's cells stay where the reply put them, found by position and by qualifier.
TEST(VornCResult, AGetsCellsAreReadInTheReplysBytes) {
  std::string block;
  RowColEncoder columns(AppendBytes(&block));
  ASSERT_EQ(columns.PutColumn("a") | columns.PutValue(9, true) | columns.PutBinary("x"), 0);
  ASSERT_EQ(columns.PutColumn("b") | columns.PutValue(8, true) | columns.PutBinary("yz"), 0);
  const std::string reply = "key" + block;
  // The offset of 3 skips "key", so the block of family 2 starts right behind it.
  const GetResponse_Row row = ReplyRow(3, {{2, block.size()}});

  VornCResult result;
  ASSERT_OK(result.extractResult(reply.data(), row));
  ASSERT_EQ(result.getCellCount(), 2u);
  VornCCell cell;
  ASSERT_OK(result.getCellAt(0, &cell));
  EXPECT_EQ(cell.qualifier, "a");
  EXPECT_EQ(cell.value, "x");
  EXPECT_EQ(cell.timestamp, 9);
  EXPECT_EQ(cell.familyId, 2u);
  // The value's address lies within the reply, which shows that the cell is a view and not a copy.
  // The reply must therefore outlive the result and the cells read from it.
  EXPECT_GE(cell.value.data(), reply.data());
  EXPECT_LT(cell.value.data(), reply.data() + reply.size());
  // The first argument is the family's id, 2, and not its position in the row, which would be 0.
  ASSERT_OK(result.getCell(2, "b", &cell));
  EXPECT_EQ(cell.value, "yz");
  EXPECT_EQ(cell.timestamp, 8);
  // The two lookups fail differently: an unknown qualifier gives ENOENT, while a position past the
  // end gives ERANGE. With two cells the valid positions are 0 and 1, so 2 is the first one
  // refused.
  EXPECT_THAT(result.getCell(2, "c", &cell), test::StatusIs(ENOENT));
  EXPECT_THAT(result.getCellAt(2, &cell), test::StatusIs(ERANGE));
}

// Every cell of a row of several families, as a get and as a scan read them: a get leaves the
// family's deletes out, a scan keeps them. A result filled again holds only its new row.
TEST(VornCResult, EachFamilyHoldsItsOwnCells) {
  std::string first;
  RowColEncoder cells(AppendBytes(&first));
  // An empty qualifier with a delete marks the whole family. It is the one cell on which the get
  // and the scan below differ.
  ASSERT_EQ(cells.PutColumn("") | cells.PutValue(10, true) | cells.PutDelete(), 0);
  // The flag of PutValue says whether this is the column's last version. Column "a" has three, at
  // times 9, 8 and 7, so only the one at 7 passes true, and no new column is begun between them.
  ASSERT_EQ(cells.PutColumn("a") | cells.PutValue(9, false) | cells.PutBinary("x1"), 0);
  ASSERT_EQ(cells.PutValue(8, false) | cells.PutBinary("x2"), 0);
  ASSERT_EQ(cells.PutValue(7, true) | cells.PutBinary("x3"), 0);
  ASSERT_EQ(cells.PutColumn("b") | cells.PutValue(6, true) | cells.PutDeleteExact(), 0);
  std::string second;
  RowColEncoder more(AppendBytes(&second));
  ASSERT_EQ(more.PutColumn("c") | more.PutValue(5, true) | more.PutBinary("z"), 0);
  const std::string reply = "key" + first + second;
  const GetResponse_Row row = ReplyRow(3, {{1, first.size()}, {3, second.size()}});
  // Walks by position until getCellAt fails, so the list also shows the order of the cells. Each
  // is written as family:qualifier=value@time, for example "1:a=x1@9".
  const auto all = [](const VornCResult& result) {
    std::vector<std::string> found;
    VornCCell cell;
    for (uint32_t i = 0; result.getCellAt(i, &cell).ok(); ++i) {
      found.push_back(std::to_string(cell.familyId) + ":" + std::string(cell.qualifier) + "=" +
                      std::string(cell.value) + "@" + std::to_string(cell.timestamp));
    }
    return found;
  };

  VornCResult got;
  ASSERT_OK(got.extractResult(reply.data(), row));
  EXPECT_EQ(got.getFamilyCount(), 2u);
  // The family delete at time 10 is missing, but the exact delete of "b" stays and shows as a cell
  // with an empty value.
  EXPECT_THAT(all(got), ElementsAre("1:a=x1@9", "1:a=x2@8", "1:a=x3@7", "1:b=@6", "3:c=z@5"));
  VornCCell cell;
  ASSERT_OK(got.getCell(1, "a", &cell));
  // Of the three versions of "a", the lookup by qualifier gives the first one stored, which is the
  // newest.
  EXPECT_EQ(cell.value, "x1");

  // A separate string, because the scan's source is overwritten below while the get's result still
  // points into the reply.
  std::string scanned = reply;
  // Ids and lengths are parallel arrays: entry i of both describes the same family, in the order
  // of the blocks.
  int ids[] = {1, 3};
  int lens[] = {int(first.size()), int(second.size())};
  ScannedRow stored{.key_len = 3,
                    .value_len = first.size() + second.size(),
                    .bytes = scanned.data(),
                    .family_ids = ids,
                    .family_lens = lens,
                    .num_families = 2};
  VornCResult scan;
  scan.isRowcolCF = true;
  ParsedRow scratch;
  ASSERT_OK(scan.parseScannedRow(stored, scratch, false));
  scanned.assign(scanned.size(), '-');  // The scan's result is a copy.
  EXPECT_THAT(all(scan),
              ElementsAre("1:=@10", "1:a=x1@9", "1:a=x2@8", "1:a=x3@7", "1:b=@6", "3:c=z@5"));

  // A shorter key and one block used twice, under new ids. None of the five earlier cells may
  // remain, and the offset is now 2.
  const std::string again = "k2" + second + second;
  ASSERT_OK(got.extractResult(again.data(), ReplyRow(2, {{4, second.size()}, {5, second.size()}})));
  EXPECT_THAT(all(got), ElementsAre("4:c=z@5", "5:c=z@5"));

  // A block cut short, and a value kept in an external file.
  std::string external;
  RowColEncoder far(AppendBytes(&external));
  ASSERT_EQ(far.PutColumn("e") | far.PutValue(1, true) | far.PutExtFile(1, 2, 3), 0);
  for (const std::string& block : {first.substr(0, first.size() - 1), external}) {
    const std::string bad = "key" + block;
    VornCResult refused;
    EXPECT_THAT(refused.extractResult(bad.data(), ReplyRow(3, {{1, block.size()}})),
                test::StatusIs(EINVAL));
  }
}

// A server's block cut anywhere or with any one bit turned: a get and a scan either refuse it
// with EINVAL or give cells that lie inside it. The reply is an allocation of its exact size, so
// that a sanitizer sees a read past its end.
TEST(VornCResult, ACutOrDamagedBlockIsRefusedOrReadInsideIt) {
  std::string block;
  RowColEncoder cells(AppendBytes(&block));
  ASSERT_EQ(cells.PutColumn("") | cells.PutValue(10, true) | cells.PutDelete(), 0);
  ASSERT_EQ(cells.PutColumn("a") | cells.PutValue(9, false) | cells.PutBinary("x1"), 0);
  // A length of 300 does not fit in one byte, so damage can also strike a length that is spread
  // over several.
  ASSERT_EQ(cells.PutValue(8, false) | cells.PutBinary(std::string(300, 'v')), 0);
  ASSERT_EQ(cells.PutValue(7, true) | cells.PutBinary("x3"), 0);
  ASSERT_EQ(cells.PutColumn("b") | cells.PutValue(6, true) | cells.PutDeleteExact(), 0);
  const auto check = [](const std::string& damaged, bool scan) {
    const std::string text = "key" + damaged;
    // A std::string keeps a terminator behind its text, which would hide a read of one byte too
    // many; this array ends exactly with the reply.
    const auto reply = std::make_unique<char[]>(text.size());
    std::memcpy(reply.get(), text.data(), text.size());
    VornCResult result;
    Status status;
    if (scan) {
      int ids[] = {1};
      int lens[] = {static_cast<int>(damaged.size())};
      ScannedRow stored{.key_len = 3,
                        .value_len = damaged.size(),
                        .bytes = reply.get(),
                        .family_ids = ids,
                        .family_lens = lens,
                        .num_families = 1};
      result.isRowcolCF = true;
      ParsedRow scratch;
      status = result.parseScannedRow(stored, scratch, false);
    } else {
      status = result.extractResult(reply.get(), ReplyRow(3, {{1, damaged.size()}}));
    }
    if (!status.ok()) {
      EXPECT_THAT(status, test::StatusIs(EINVAL));
      return;
    }
    // A get's cells point into the reply and a scan's into the result's own buffer. Both begin
    // with the 3 bytes of the key, so either way this is the start of the block.
    const char* from = (scan ? result.rowBuffer : reply.get()) + 3;
    VornCCell cell;
    for (uint32_t i = 0; result.getCellAt(i, &cell).ok(); ++i) {
      for (const std::string_view part : {cell.qualifier, cell.value}) {
        // An empty view has no bytes to read, so its address is not held to the range.
        if (part.empty()) continue;
        EXPECT_GE(part.data(), from);
        // The end may equal the block's end, as it does for a value that is the last thing in it.
        EXPECT_LE(part.data() + part.size(), from + damaged.size());
      }
    }
  };
  for (const bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "scan" : "get");
    // Starts with an empty block and stops one byte short of the whole, so every input here is a
    // true prefix.
    for (size_t cut = 0; cut < block.size(); ++cut) check(block.substr(0, cut), scan);
    for (size_t at = 0; at < block.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string damaged = block;
        // Turns one bit at a time and starts from a fresh copy each time, so damage does not add
        // up. A block of n bytes gives 8 * n variants for the get and as many for the scan.
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
        check(damaged, scan);
      }
    }
  }
}

TEST(VornCUpdateAndGet, TheLastReplyRowStands) {
  UpdateAndGetResponse reply;
  reply.set_status(0);
  auto* first = reply.add_rows();
  first->set_conditionstatus(1);
  first->set_updatestatus(0);
  auto* second = reply.add_rows();
  second->set_conditionstatus(0);
  second->set_updatestatus(EAGAIN);
  VornCUpdateAndGet result;
  // Both fields must come from the second row. The first differs in each of them, so a mix of the
  // two rows would show.
  result.processResponse(&reply, 0);
  EXPECT_EQ(result.conditionStatus, 0);
  EXPECT_EQ(result.updateStatus, EAGAIN);
  result.setConditionSuccess(false);
  // The object holds 0 for a condition that was met and EINVAL for one that was not.
  EXPECT_EQ(result.conditionStatus, EINVAL);
}

TEST(VornCKeyValue, CellsSortByColumnThenNewestFirst) {
  // Made at its final size, because the list to be sorted holds pointers to these elements and
  // growth would move them.
  std::vector<VornCKeyValue> cells(4);
  const std::pair<std::string_view, int64_t> given[] = {{"b", 5}, {"a", 3}, {"a", 9}, {"ab", 1}};
  std::vector<VornCKeyValue*> order;
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i].setQualifier(Bytes(given[i].first), given[i].first.size());
    cells[i].timestamp = given[i].second;
    order.push_back(&cells[i]);
  }
  std::sort(order.begin(), order.end(), sortKeyValueFunc);
  std::vector<std::string> sorted;
  for (const VornCKeyValue* kv : order) {
    sorted.push_back(std::string(kv->qualifierBytes()) + std::to_string(kv->timestamp));
  }
  // The column decides first: "ab" at time 1 stands before "b" at 5, and "a" before "ab" as its
  // prefix. Only within one column does the later time lead, so 9 comes before 3.
  EXPECT_THAT(sorted, ElementsAre("a9", "a3", "ab1", "b5"));
}

}  // namespace
}  // namespace vorn::fs

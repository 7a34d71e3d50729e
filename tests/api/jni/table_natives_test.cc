// The row natives of tables, from a JVM against the stand-in's table service.

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "api/jni/java_test.h"
#include "base/byte_order.h"
#include "base/ip_addr.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/cell/parsed_row.h"
#include "rowfmt/cell/rowcol_decoder.h"
#include "rowfmt/rowcol_encoder.h"
#include "standin/net/fault.h"
#include "standin/streams/streams_service.h"
#include "standin/table/table_service.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "table/core/family_delete.h"

namespace vorn::test {
namespace {

using standin::Fault;
using standin::TableCall;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

std::string Unhex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// A family block's cells as "qualifier=value", the newest version of each column first.
std::vector<std::string> Cells(const std::string& block) {
  fs::ParsedRow parsed;
  parsed.Clear(block.data());
  EXPECT_EQ(fs::RowColDecoder(fs::RowColToParsedRow).Decode(block, &parsed), 0);
  std::vector<std::string> cells;
  size_t value = 0;
  for (const fs::ParsedRow::Column& column : parsed.columns) {
    const std::string qualifier = block.substr(column.qualifier_offset, column.qualifier_length);
    for (int v = 0; v < column.num_values; ++v, ++value) {
      const fs::ParsedRow::Value& cell = parsed.values[value];
      cells.push_back(qualifier + "=" + block.substr(cell.offset, cell.length));
    }
  }
  return cells;
}

// The rows that the Java side printed: key, then each family's cells as "family:qualifier=value".
std::map<std::string, std::vector<std::string>> PrintedRows(const std::string& output) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("row ")) continue;
    std::istringstream words(line.substr(4));
    std::string key;
    words >> key;
    std::vector<std::string>& cells = rows[key];
    for (std::string family; words >> family;) {
      const size_t colon = family.find(':');
      for (const std::string& cell : Cells(Unhex(family.substr(colon + 1)))) {
        cells.push_back(family.substr(0, colon) + ":" + cell);
      }
    }
  }
  return rows;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// A family block of one cell, as a bulk load's encoded record carries it.
std::string OneCellBlock(std::string_view qualifier, std::string_view value) {
  std::string block;
  fs::RowColEncoder encoder(fs::AppendBytes(&block));
  EXPECT_EQ(encoder.PutColumn(qualifier), 0);
  EXPECT_EQ(encoder.PutValue(INT64_MAX, true), 0);
  EXPECT_EQ(encoder.PutBinary(value), 0);
  return block;
}

class TableNatives : public JavaTest {
 protected:
  explicit TableNatives(standin::ClusterOptions options = {}) : JavaTest(std::move(options)) {
    fid_ = cluster_.tables().MakeTable("/t", {.split_keys = {"g", "p"}, .families = {"f", "g"}});
  }

  // The keys of the rows that the table's put requests carried.
  std::vector<std::string> PutKeys() {
    std::vector<std::string> keys;
    for (const standin::Request& request : cluster_.log().Requests(TableCall(fs::PutProc))) {
      fs::PutRequest put;
      if (!put.ParseFromString(request.body)) continue;
      size_t offset = 0;
      for (const fs::CompressedRow& row : put.rows()) {
        keys.emplace_back(request.payload.view().substr(offset, row.keylen()));
        offset += row.rowlen();
      }
    }
    return keys;
  }

  // The rows of each get request that the servers took, in the order they came.
  std::vector<int> GetRequestRows() {
    std::vector<int> rows;
    for (const auto& request : cluster_.log().Messages<fs::GetRequest>(TableCall(fs::GetProc))) {
      rows.push_back(request.rows_size());
    }
    return rows;
  }

  fs::Fid fid_;
};

TEST_F(TableNatives, PutsOfEveryKindAreReadBackAndCompleteOncePerChain) {
  ASSERT_TRUE(RunJava("TableChecks.putsAndGets"));
  EXPECT_EQ(cluster_.tables().Tablets(fid_).size(), 3u);
  EXPECT_THAT(PrintedRows(output_),
              (std::map<std::string, std::vector<std::string>>{
                  {"a", {"1:q=sync"}}, {"h", {"1:q=async"}}, {"r", {"1:q=buffered"}}}));
  EXPECT_THAT(PutKeys(), UnorderedElementsAre("a", "h", "r", "x"));
}

TEST_F(TableNatives, WideRowsAndNarrowOnesReadBackWholeCallAfterCall) {
  ASSERT_TRUE(RunJava("TableChecks.wideRowsBesideNarrowOnes"));
  const std::string value(150, 'v');
  EXPECT_THAT(PrintedRows(output_),
              (std::map<std::string, std::vector<std::string>>{
                  {"1-0",
                   {"1:a=" + value + "1", "1:b=" + value + "2", "1:c=" + value + "3",
                    "2:d=" + value + "4", "2:e=" + value + "5"}},
                  {"1-1", {"1:q=one"}},
                  {"1-2", {"1:q=two"}},
                  {"2-0", {"1:q=three"}}}));
}

// The natives make a result's arrays ahead of its row when the rows of a kept get keep their
// shape, while its request is out; a row of another shape must still come whole, and no array may
// serve two results (the Java side checks that every array it is given is new).
TEST_F(TableNatives, RepeatedGetsOfRowsThatChangeShapeReadBackEachCallsRows) {
  ASSERT_TRUE(RunJava("TableChecks.repeatedGetsOfChangingRows"));
  EXPECT_THAT(PrintedRows(output_),
              (std::map<std::string, std::vector<std::string>>{{"3-0", {"1:q=same"}},
                                                               {"3-1", {"1:q=same"}},
                                                               {"3-2", {"1:q=same"}},
                                                               {"5-0", {"1:q=much longer now"}},
                                                               {"5-1", {"1:q=same", "2:r=other"}},
                                                               {"5-2", {"1:q=s"}}}));
}

// A binary table cannot give a get its result encoded: the call is refused with -22 and that get's
// result is left alone, in a call whose results are made ahead while its request is out and in one
// too large for that; the same gets asked again without it read back whole.
TEST_F(TableNatives, AGetAskingForAnEncodedResultOfABinaryTableIsRefusedAndTheNextCallReadsBack) {
  ASSERT_TRUE(RunJava("TableChecks.encodedResultsOfABinaryTable"));
  const std::map<std::string, std::vector<std::string>> rows = {
      {"1-0", {"1:q=v0"}}, {"1-1", {"1:q=v1"}}, {"1-2", {"1:q=v2"}},
      {"2-0", {"1:q=v0"}}, {"2-1", {"1:q=v1"}}, {"2-2", {"1:q=v2"}}};
  EXPECT_THAT(PrintedRows(output_), rows);
}

// A call whose first request is answered while it still groups the rows of its second, which the
// server holds back a while: the call writes the first request's results before its first wait,
// and the rows of both must come whole, with no warning of the JVM.
TEST_F(TableNatives, GetsWhoseFirstRequestIsAnsweredBeforeTheCallWaitsReadBackWhole) {
  cluster_.faults().Add(TableCall(fs::GetProc), Fault());
  cluster_.faults().Add(TableCall(fs::GetProc), Fault().Delay(std::chrono::milliseconds(100)));
  ASSERT_TRUE(RunJava("TableChecks.getsAnsweredWhileTheCallStillGroups"));
  EXPECT_THAT(GetRequestRows(), ElementsAre(100, 100));
  EXPECT_THAT(PrintedRows(output_),
              (std::map<std::string, std::vector<std::string>>{{"0", {"1:q=v0"}},
                                                               {"99", {"1:q=v99"}},
                                                               {"100", {"1:q=v100"}},
                                                               {"150", {"1:q=v150"}},
                                                               {"199", {"1:q=v199"}}}));
}

TEST_F(TableNatives, AScanReadsEveryRowWithItsKeyFirst) {
  ASSERT_TRUE(RunJava("TableChecks.putsAndGets"));
  ASSERT_TRUE(RunJava("TableChecks.scan"));
  const auto rows = PrintedRows(output_);
  EXPECT_THAT(rows, (std::map<std::string, std::vector<std::string>>{{"a", {"1:q=sync"}},
                                                                     {"h", {"1:q=async"}},
                                                                     {"r", {"1:q=buffered"}},
                                                                     {"x", {"1:q=more"}}}));
}

TEST_F(TableNatives, AppendsIncrementsAndConditionalPutsUpdateTheRow) {
  ASSERT_TRUE(RunJava("TableChecks.putsAndGets"));
  EXPECT_TRUE(RunJava("TableChecks.rowUpdates"));
}

TEST_F(TableNatives, AConditionalRowUpdateIsAppliedOnlyWhileItsConditionHolds) {
  ASSERT_TRUE(RunJava("TableChecks.updateAndGet"));
  EXPECT_EQ(cluster_.log().Requests(TableCall(fs::UpdateAndGetProc)).size(), 2u);
}

TEST_F(TableNatives, BadInputIsRefusedWithItsCodeAndSendsNothing) {
  EXPECT_TRUE(RunJava("TableChecks.refusals"));
  EXPECT_THAT(PutKeys(), IsEmpty());
  EXPECT_THAT(cluster_.log().Requests(TableCall(fs::GetProc)), IsEmpty());
}

TEST_F(TableNatives, ACreatedTableHasItsTabletsAndFamiliesAndTakesEveryKindOfPut) {
  ASSERT_TRUE(RunJava("TableChecks.createAndWrite"));
  const std::optional<fs::Fid> made = cluster_.files().Find("/made");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(cluster_.tables().Tablets(*made).size(), 3u);
  EXPECT_THAT(PrintedRows(output_),
              (std::map<std::string, std::vector<std::string>>{
                  {"a", {"1:q=one"}}, {"h", {"1:q=two"}}, {"r", {"1:q=three"}}}));
}

TEST_F(TableNatives, AFailedBackgroundFlushIsToldOnceDespiteAdministrationBetween) {
  cluster_.faults().Add(
      TableCall(fs::PutProc),
      Fault().Edit<fs::PutResponse>([](fs::PutResponse& reply) { reply.set_status(EACCES); }));
  ASSERT_TRUE(RunJava("TableChecks.backgroundFailure"));
  EXPECT_THAT(PutKeys(), ElementsAre("a", "b", "c"));
}

TEST_F(TableNatives, AnExtendedErrorReachesTheErrorValueWithItsPolicy) {
  cluster_.faults().Add(
      TableCall(fs::ColumnFamilyCreateProc),
      Fault().Edit<fs::ColumnFamilyCreateResponse>([](fs::ColumnFamilyCreateResponse& reply) {
        reply.set_status(EPERM);
        reply.mutable_eerror()->set_ecode(fs::ErrSecurityPolicyTaggingNotAllowed);
        reply.mutable_eerror()->set_esecuritypolicyid(77);
      }));
  EXPECT_TRUE(RunJava("TableChecks.extendedError", {"1054"}));
}

TEST_F(TableNatives, BulkLoadsFromPutsAndEncodedRecordsReadBackWhole) {
  cluster_.tables().MakeTable(
      "/b", {.split_keys = {"g", "p"}, .bulk_load = true, .families = {"f", "g"}});
  fs::TableAttr cleared;
  cleared.set_bulkload(false);
  ASSERT_TRUE(RunJava("TableChecks.bulkLoad",
                      {Hex(OneCellBlock("q", "encoded")), Hex(cleared.SerializeAsString())}));
  EXPECT_THAT(PrintedRows(output_),
              (std::map<std::string, std::vector<std::string>>{{"a", {"1:q=one"}},
                                                               {"h", {"1:q=two"}},
                                                               {"k", {"1:q=three"}},
                                                               {"r", {"1:q=encoded"}},
                                                               {"s", {"1:q=encoded"}}}));
}

TEST_F(TableNatives, GatewaysComeWithTheirAddressesAndPorts) {
  cluster_.files().MakeFile("/d/f");
  std::vector<fs::IPPort> gateways(2);
  gateways[0].add_ips(0x0a000001);
  fs::IpAddr::FromNumeric("fe80::1").toIpAddrMsg(gateways[0].add_hostipaddrs());
  gateways[0].set_port(7222);
  gateways[1].add_ips(0x0a000003);
  gateways[1].set_port(7223);
  cluster_.tables().SetGateways("east", gateways, fs::GW_SOURCE_CONF);
  EXPECT_TRUE(RunJava("TableChecks.gateways", {"/d/f", std::to_string(fs::GW_SOURCE_CONF)}));
}

TEST_F(TableNatives, IndexesCountAsSyncedOnlyOnceEveryTabletHasCaughtUpAlsoAcrossASplit) {
  const int64_t putTime = 5000;
  std::vector<standin::table::Tablet> tablets = cluster_.tables().Tablets(fid_);
  ASSERT_EQ(tablets.size(), 3u);
  for (const auto& tablet : tablets) cluster_.tables().SetReplicatedTime(tablet.fid, 1, false);
  // The Java side makes this file once it has looked at the tracker for the first time.
  const TempDir scratch;
  const std::string looked = scratch.Path("looked");
  std::thread java([&] { EXPECT_TRUE(RunJava("TableChecks.indexSync", {"5000", looked})); });
  // Once every piece has been checked and the Java side has seen the tablets behind, one tablet
  // splits, and then all catch up.
  const auto checks = [&] {
    return cluster_.log().Requests(TableCall(fs::TabletBucketReplTimeRequestProc)).size();
  };
  EXPECT_TRUE(Eventually([&] { return checks() >= 3 && scratch.Exists("looked"); }));
  EXPECT_TRUE(cluster_.tables().SplitAt(tablets[1].fid, "k").ok());
  for (const auto& tablet : cluster_.tables().Tablets(fid_)) {
    cluster_.tables().SetReplicatedTime(tablet.fid, putTime + 1, true);
  }
  java.join();
  EXPECT_THAT(output_, testing::HasSubstr("synced after waiting"));
  // The ranges d-e and a-b of the first tablet, given in that order, are one piece over both.
  std::set<std::pair<std::string, std::string>> pieces;
  for (const auto& request : cluster_.log().Messages<fs::TabletBucketReplTimeRequest>(
           TableCall(fs::TabletBucketReplTimeRequestProc))) {
    pieces.emplace(request.startkey(), request.endkey());
  }
  EXPECT_TRUE(pieces.contains({"a", "e"}));
}

TEST_F(TableNatives, DocumentNativesRefuseTablesOfCellsAndBadBuffers) {
  cluster_.tables().MakeTable("/docs", {.json = true});
  EXPECT_TRUE(RunJava("TableChecks.documentRefusals"));
  EXPECT_THAT(cluster_.log().Requests(TableCall(fs::JsonUpdateAndGetProc)), IsEmpty());
}

// The gets of a call of 250 and of one of 1100, past the count whose reads' references one frame
// keeps until the results are written.
TEST_F(TableNatives, GetsOfOneTabletGoInRequestsOfAHundredRows) {
  ASSERT_TRUE(RunJava("TableChecks.manyGets"));
  std::vector<int> rows = GetRequestRows();
  std::sort(rows.begin(), rows.end());
  std::vector<int> expected(14, 100);
  expected.front() = 50;
  EXPECT_EQ(rows, expected);
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string call : {"250", "1100"}) {
    for (const std::string row : {"0", "1", call == "250" ? "249" : "1099"}) {
      found[call + "-" + row] = {"1:q=" + call + "-" + row};
    }
  }
  EXPECT_EQ(PrintedRows(output_), found);
}

TEST_F(TableNatives, AScanStepOfFortyThousandResultsHoldsFewLocalReferences) {
  for (int i = 0; i < 40000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "a%06d", i);
    cluster_.tables().PutRow(fid_, key, OneCellBlock("q", "v"));
  }
  EXPECT_TRUE(RunJava("TableChecks.bigScan"));
}

TEST_F(TableNatives, AnIncrementWhoseSecondCellFailsSaysSoAndWritesEveryValue) {
  cluster_.faults().Add(TableCall(fs::IncrementProc),
                        Fault().Edit<fs::IncrementResponse>([](fs::IncrementResponse& reply) {
                          if (reply.cells_size() == 3) reply.mutable_cells(1)->set_status(ENOSPC);
                        }));
  EXPECT_TRUE(RunJava("TableChecks.failedCell", {std::to_string(ENOSPC)}));
}

// The bytes that the Java side printed after `label`.
std::string Printed(const std::string& output, const std::string& label) {
  const size_t at = output.find(label + " ");
  if (at == std::string::npos) return {};
  const size_t start = at + label.size() + 1;
  return Unhex(output.substr(start, output.find('\n', start) - start));
}

TEST_F(TableNatives, RangeStatisticsAndTabletSpaceUsageCoverTheirKeysWhole) {
  const fs::Fid stats = cluster_.tables().MakeTable(
      "/s", {.split_keys = {"b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
             .families = {"default"}});
  for (int i = 0; i < 1200; ++i) {
    cluster_.tables().PutRow(stats,
                             std::string(1, static_cast<char>('a' + i % 12)) + std::to_string(i),
                             OneCellBlock("q", "v"));
  }
  cluster_.tables().MakeTable(
      "/z", {.split_keys = {std::string("a\0b", 3), std::string("a\0c", 3)}, .families = {"f"}});
  fs::TableAttr compaction;
  compaction.mutable_quorelattr()->set_compactionconfig(fs::CompactionEnable);
  ASSERT_TRUE(RunJava("TableChecks.statistics", {Hex(compaction.SerializeAsString())}));
  fs::TableBasicStats whole;
  fs::TableBasicStats range;
  fs::TableBasicStats empty;
  ASSERT_TRUE(whole.ParseFromString(Printed(output_, "whole")));
  ASSERT_TRUE(range.ParseFromString(Printed(output_, "range")));
  ASSERT_TRUE(empty.ParseFromString(Printed(output_, "empty")));
  EXPECT_EQ(whole.numrows(), 1200u);
  EXPECT_EQ(whole.numtablets(), 12u);
  EXPECT_EQ(range.numtablets(), 3u);
  EXPECT_EQ(range.numrows(), 300u);
  EXPECT_EQ(range.totalsize(), whole.totalsize() * 3 / 12);
  EXPECT_EQ(empty.SerializeAsString(), whole.SerializeAsString());
  fs::TabletLookupResponse tablets;
  ASSERT_TRUE(tablets.ParseFromString(Printed(output_, "tablets")));
  ASSERT_EQ(tablets.tablets_size(), 3);
  EXPECT_TRUE(tablets.tablets(0).has_spaceusage());
  EXPECT_TRUE(tablets.tablets(1).has_spaceusage());
  EXPECT_FALSE(tablets.tablets(2).has_spaceusage());
  // Turning log compaction on: the event, the replica, then the attributes without the setting.
  EXPECT_THAT(output_, testing::HasSubstr("compaction 0"));
  EXPECT_EQ(cluster_.log().Requests(standin::StreamCall(fs::LogCompactionEventProc)).size(), 1u);
  const auto record = cluster_.tables().Find(stats);
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->replicas.size(), 1u);
  EXPECT_EQ(record->replicas[0].replicaclassname(), "lcindex");
  const auto changes =
      cluster_.log().Messages<fs::AttrModifyRequest>(TableCall(fs::AttrModifyProc));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].attr().quorelattr().has_compactionconfig());
  EXPECT_GE(cluster_.tables().Refreshes().size(), 12u);
}

TEST_F(TableNatives, DocumentsAreReplacedMutatedAndStrippedThroughHeapAndDirectBuffers) {
  cluster_.tables().MakeTable("/docs", {.json = true});
  // The fourth write's condition does not hold.
  cluster_.faults().Add(TableCall(fs::JsonUpdateAndGetProc), Fault(), 3);
  cluster_.faults().Add(TableCall(fs::JsonUpdateAndGetProc),
                        Fault().Edit<fs::UpdateAndGetResponse>([](fs::UpdateAndGetResponse& reply) {
                          reply.mutable_rows(0)->set_conditionstatus(1);
                          reply.mutable_rows(0)->set_updatestatus(0);
                        }));
  ASSERT_TRUE(RunJava("TableChecks.documentUpdates"));
  const auto requests = cluster_.log().Requests(TableCall(fs::JsonUpdateAndGetProc));
  ASSERT_EQ(requests.size(), 4u);
  const auto payload = [&](size_t i) { return std::string(requests[i].payload.view()); };
  EXPECT_THAT(payload(0), testing::HasSubstr("doc-heap"));
  EXPECT_THAT(payload(1), testing::HasSubstr("doc-direct"));
  EXPECT_THAT(payload(2), testing::HasSubstr(std::string(fs::initJsonCFDeleteBuf())));
  EXPECT_THAT(payload(3), testing::HasSubstr("cond-heap"));
  std::vector<bool> mutations;
  for (const auto& message :
       cluster_.log().Messages<fs::UpdateAndGetRequest>(TableCall(fs::JsonUpdateAndGetProc))) {
    mutations.push_back(message.rows(0).ismutation());
  }
  EXPECT_THAT(mutations, ElementsAre(true, true, false, false));
}

TEST_F(TableNatives, ABulkLoadIntoADocumentTableReadsBackItsDocuments) {
  cluster_.tables().MakeTable("/jb", {.json = true, .bulk_load = true});
  fs::TableAttr cleared;
  cleared.set_bulkload(false);
  ASSERT_TRUE(RunJava("TableChecks.documentBulkLoad", {Hex(cleared.SerializeAsString())}));
  EXPECT_THAT(output_, testing::HasSubstr("document document-0\n"));
  EXPECT_THAT(output_, testing::HasSubstr("document document-1\n"));
  EXPECT_THAT(output_, testing::HasSubstr("JNI expects buffer to be nonDirectBuffer"))
      << "the second document came in a direct buffer";
}

// A secure cluster whose ticket may act for vorn-ann and vorn-bob.
TEST_F(TableNatives, FamiliesAreNamedBothWaysAndTheSchemaComesOnlyWhenNewer) {
  const auto record = cluster_.tables().Find(fid_);
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(RunJava("TableChecks.familiesAndSchema", {std::to_string(record->schema_version)}));
  EXPECT_THAT(output_, testing::HasSubstr("unknown family " + std::to_string(ENOENT)));
  fs::ColumnFamilyScanResponse schema;
  ASSERT_TRUE(schema.ParseFromString(Printed(output_, "schema")));
  EXPECT_EQ(schema.schemaversion(), record->schema_version);
}

// A table that answers ESTALE loses its path from the client's caches, whichever native met it:
// the next open walks it again.
TEST_F(TableNatives, AStaleTableIsWalkedAgainByItsPath) {
  cluster_.files().MakeDirectory("/d");
  cluster_.tables().MakeTable("/d/t", {.families = {"f"}});
  const standin::Match walk = standin::FileCall(fs::PathWalkPlusProc);
  ASSERT_TRUE(RunJava("TableChecks.oneThenReopen", {"/d/t", "get"}));
  EXPECT_THAT(output_, testing::HasSubstr("get 0"));
  // The second open found the path cached.
  EXPECT_EQ(cluster_.log().Count(walk), 1u);

  const std::pair<const char*, uint16_t> natives[] = {{"get", fs::GetProc},
                                                      {"flush", fs::PutProc},
                                                      {"append", fs::AppendProc},
                                                      {"increment", fs::IncrementProc},
                                                      {"checkandput", fs::CheckAndPutProc},
                                                      {"scan", fs::ScanProc}};
  for (const auto& [native, procedure] : natives) {
    SCOPED_TRACE(native);
    cluster_.faults().Clear();
    cluster_.faults().Add(TableCall(procedure), Fault().Answer(ESTALE), standin::kAlways);
    const size_t before = cluster_.log().Count(walk);
    ASSERT_TRUE(RunJava("TableChecks.oneThenReopen", {"/d/t", native}));
    const std::string label = std::string(native) + " ";
    const size_t at = output_.find(label);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::abs(std::stoi(output_.substr(at + label.size()))), ESTALE);
    EXPECT_EQ(cluster_.log().Count(walk) - before, 2u);
  }
}

// The listing's flags reach the wire in their own fields; only a listing with statistics that is
// to be refreshed asks the containers for their figures.
TEST_F(TableNatives, ReplicaListingsSendTheirFlags) {
  struct Case {
    const char* flags;  // stats, second, refresh now, indexes, fifth
    bool stats, flag6, indexes, flag8;
    bool refreshed;
  };
  const Case cases[] = {
      {"10000", true, false, false, false, false},
      {"01001", false, true, false, true, false},
      {"10110", true, false, true, false, true},
      {"00100", false, false, false, false, false},
  };
  std::vector<std::string> args;
  for (const Case& c : cases) args.push_back(c.flags);
  const standin::Match stats = TableCall(fs::TableReplicaStatsProc);
  ASSERT_TRUE(RunJava("TableChecks.replicaListFlags", args));
  const auto sent =
      cluster_.log().Messages<fs::TableReplicaListRequest>(TableCall(fs::TableReplicaListProc));
  ASSERT_EQ(sent.size(), std::size(cases));
  const auto record = cluster_.tables().Find(fid_);
  ASSERT_TRUE(record.has_value());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(cases[i].flags);
    const fs::TableReplicaListRequest& request = sent[i];
    EXPECT_EQ(request.wantstats(), cases[i].stats);
    EXPECT_EQ(request.flag6(), cases[i].flag6);
    EXPECT_EQ(request.getsindexes(), cases[i].indexes);
    EXPECT_EQ(request.flag8(), cases[i].flag8);
    EXPECT_EQ(request.siversion(), fs::SIndexInfo::v6dot1);
    EXPECT_EQ(fs::Fid::From(request.tablefid()), fid_);
  }
  const size_t refreshed =
      std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.refreshed; });
  EXPECT_EQ(cluster_.log().Count(stats) != 0, refreshed != 0);
}

// Each add answers with the word of its replica's kind; adds and edits refresh every tablet.
TEST_F(TableNatives, ReplicasAndUpstreamsAreAddedEditedListedAndRemoved) {
  const auto replica = [](std::string cluster, std::string path, std::string kind) {
    fs::TableReplicaDesc desc;
    desc.set_clustername(std::move(cluster));
    desc.set_tablepath(std::move(path));
    if (!kind.empty()) desc.set_replicaclassname(std::move(kind));
    return desc;
  };
  const fs::TableReplicaDesc changelog = replica("c1", "/log", "ChangeLog");
  fs::TableReplicaDesc index = replica("c1", "/idx", "zedazo.si");
  cluster_.tables().MakeTable("/idx").CopyTo(index.mutable_siinfo()->mutable_indexfid());
  // A proper prefix of the index's kind is a copy. Asking for a first copy sends procedure 66,
  // and sets apart the words of a copy and of an index.
  fs::TableReplicaDesc copy = replica("c2", "/copy", "zedazo.s");
  copy.set_rstate(static_cast<fs::TableReplicaState>(1));
  index.set_rstate(copy.rstate());
  fs::TableReplicaDesc edit;
  edit.set_isthrottled(true);
  fs::TableUpstreamDesc upstream;
  upstream.set_clustername("up");
  upstream.set_tablepath("/src");
  ASSERT_TRUE(RunJava("TableChecks.replicasAndUpstreams",
                      {Hex(changelog.SerializeAsString()), Hex(index.SerializeAsString()),
                       Hex(copy.SerializeAsString()), Hex(edit.SerializeAsString()),
                       Hex(upstream.SerializeAsString())}));
  EXPECT_THAT(output_, testing::HasSubstr("added 0 " + std::to_string(fs::CLOG_ENABLED)));
  EXPECT_THAT(output_, testing::HasSubstr("added 1 " + std::to_string(fs::SI_ENABLED)));
  EXPECT_THAT(output_, testing::HasSubstr("added 2 " + std::to_string(fs::DC_ENABLED)));
  const auto adds =
      cluster_.log().Messages<fs::TableReplicaAddRequest>(TableCall(fs::TableReplicaAddProc));
  ASSERT_EQ(adds.size(), 2u);  // The change log twice, the second refused as there already.
  EXPECT_FALSE(adds[0].has_autosetupinfo());
  EXPECT_EQ(cluster_.log().Count(TableCall(fs::TableReplicaAddWithCopyProc)), 2u);
  // The edit without a topic string was refused before anything was sent.
  const auto edits =
      cluster_.log().Messages<fs::TableReplicaEditRequest>(TableCall(fs::TableReplicaEditProc));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].replicaclustername(), "c2");
  EXPECT_EQ(edits[0].replicatablepath(), "/copy");
  EXPECT_FALSE(edits[0].has_replicatopicname());
  // Three tablets, refreshed after each of three adds and the edit.
  EXPECT_GE(cluster_.tables().Refreshes().size(), 12u);

  fs::TableReplicaListResponse replicas;
  ASSERT_TRUE(replicas.ParseFromString(Printed(output_, "replicas")));
  ASSERT_EQ(replicas.replicas_size(), 1);
  EXPECT_EQ(replicas.replicas(0).tablepath(), "/copy");
  EXPECT_TRUE(replicas.replicas(0).isthrottled());
  fs::TableReplicaListResponse indexes;
  ASSERT_TRUE(indexes.ParseFromString(Printed(output_, "indexes")));
  ASSERT_EQ(indexes.replicas_size(), 1);
  EXPECT_EQ(indexes.replicas(0).tablepath(), "/idx");
  EXPECT_EQ(indexes.replicastats_size(), 1);
  fs::TableUpstreamListResponse upstreams;
  ASSERT_TRUE(upstreams.ParseFromString(Printed(output_, "upstreams")));
  ASSERT_EQ(upstreams.upstreams_size(), 1);
  EXPECT_EQ(upstreams.upstreams(0).clustername(), "up");
  EXPECT_EQ(upstreams.upstreams(0).tablepath(), "/src");
  // The unparsable descriptor was not sent.
  EXPECT_EQ(cluster_.log().Count(TableCall(fs::TableUpstreamAddProc)), 2u);
  const auto record = cluster_.tables().Find(fid_);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->indexes.size(), 1u);
  EXPECT_THAT(record->upstreams, IsEmpty());
}

// The natives hand on a reply's family blocks as they came, an empty one included.
TEST_F(TableNatives, FamilyBlocksOfFiveZeroAndSevenBytesKeepTheirOffsets) {
  cluster_.tables().MakeTable("/three", {.families = {"a", "b", "c"}});
  const auto families = [](auto* row) {
    for (const auto& [family, length] : {std::pair{1, 5}, {2, 0}, {3, 7}}) {
      fs::FamilyValueIndex* block = row->add_families();
      block->set_cfid(family);
      block->set_cflen(length);
    }
  };
  cluster_.faults().Add(TableCall(fs::GetProc), Fault().EditReply([&](standin::Reply reply) {
    fs::GetResponse get;
    get.set_status(0);
    fs::GetResponse::Row* row = get.add_rows();
    row->set_status(0);
    row->set_offset(0);
    families(row);
    reply.body = get.SerializeAsString();
    reply.payload = {standin::Slice(std::string("aaaaaccccccc"))};
  }));
  cluster_.faults().Add(TableCall(fs::ScanProc), Fault().EditReply([&](standin::Reply reply) {
    fs::ScanResponse scan;
    scan.set_status(0);
    fs::ScanRow* row = scan.add_rows();
    row->set_keylen(4);
    families(row);
    reply.body = scan.SerializeAsString();
    reply.payload = {standin::Slice(std::string("keykaaaaaccccccc"))};
  }));
  EXPECT_TRUE(RunJava("TableChecks.familyOffsets"));
}

TEST_F(TableNatives, KeyValueStoresAreScannedByFidAndTablesLookedUpByPath) {
  const auto uintKey = [](uint32_t number) {
    fs::KvStoreKey key;
    key.set_type(fs::UintKey);
    key.set_uintkey(number);
    return Hex(key.SerializeAsString());
  };
  const auto stored = [](uint32_t number) {
    std::string bytes(4, '\0');
    fs::StoreBE<uint32_t>(bytes.data(), number);
    return bytes;
  };
  cluster_.files().MountVolume("/kvroot", "kv");
  const fs::Fid store = cluster_.files().MakeKvStore(
      "/kvroot/s", fs::UintKey, {{stored(1), "one"}, {stored(2), "two"}, {stored(3), "three"}});
  fs::FidMsg storeFid;
  store.CopyTo(&storeFid);
  const standin::Match scan = standin::FileCall(fs::KvstoreScanProc);
  cluster_.faults().Add(scan, Fault(), 2);
  cluster_.faults().Add(scan,
                        Fault().Edit<fs::KvstoreScanResponse>(
                            [](fs::KvstoreScanResponse& reply) { reply.set_status(ENOSPC); }));
  // The table's store holds the first key only.
  const standin::Match lookup = standin::FileCall(fs::KvstoreLookupProc);
  cluster_.faults().Add(
      lookup, Fault().Edit<fs::KvstoreLookupResponse>([](fs::KvstoreLookupResponse& reply) {
        reply.set_status(0);
        reply.set_value("found");
      }));
  cluster_.faults().Add(lookup, Fault().Answer(ENOENT));
  ASSERT_TRUE(RunJava("TableChecks.keyValues",
                      {Hex(storeFid.SerializeAsString()), uintKey(1), uintKey(2), "/kvroot/s"}));
  const auto keys = [&](const std::string& label) {
    fs::KvstoreScanResponse reply;
    EXPECT_TRUE(reply.ParseFromString(Printed(output_, label))) << label;
    std::vector<std::string> values;
    for (const fs::KvMsg& entry : reply.kvmsg()) values.push_back(entry.value());
    return std::pair{reply.status(), values};
  };
  EXPECT_EQ(keys("all"), std::pair(0, std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(keys("bounded").first, 0);
  EXPECT_THAT(keys("bounded").second, testing::Contains("one"));
  EXPECT_THAT(keys("bounded").second, testing::Not(testing::Contains("three")));
  EXPECT_EQ(keys("full").first, ENOSPC);
  // Refused arguments sent nothing; the store that is not a table was not looked up.
  EXPECT_EQ(cluster_.log().Count(scan), 3u);
  EXPECT_EQ(cluster_.log().Count(lookup), 2u);
  fs::KvstoreLookupResponse found;
  ASSERT_TRUE(found.ParseFromString(Printed(output_, "found")));
  EXPECT_EQ(found.value(), "found");
  EXPECT_THAT(output_, testing::HasSubstr("missing " + std::to_string(ENOENT)));
}

class TwoUsers : public TableNatives {
 protected:
  static constexpr uint32_t kAnn = 54001;
  static constexpr uint32_t kBob = 54002;

  TwoUsers() : TableNatives({.secure = true}) {
    cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70}});
    cluster_.catalog().users.Put({.id = kBob, .name = "vorn-bob", .gids = {71}});
    cluster_.Login({.can_impersonate = true});
  }
};

TEST_F(TwoUsers, EachJavaThreadsPutsCarryItsOwnUser) {
  ASSERT_TRUE(RunJava("TableChecks.twoUsers"));
  std::map<uint32_t, int> rows;
  for (const standin::Request& request : cluster_.log().Requests(TableCall(fs::PutProc))) {
    fs::PutRequest put;
    ASSERT_TRUE(put.ParseFromString(request.body));
    ASSERT_TRUE(request.creds.has_value());
    size_t offset = 0;
    for (const fs::CompressedRow& row : put.rows()) {
      const std::string key(request.payload.view().substr(offset, row.keylen()));
      offset += row.rowlen();
      EXPECT_EQ(request.creds->uid, key.starts_with("ann") ? kAnn : kBob) << key;
      ++rows[request.creds->uid];
    }
  }
  EXPECT_EQ(rows[kAnn], 20);
  EXPECT_EQ(rows[kBob], 20);
}

}  // namespace
}  // namespace vorn::test

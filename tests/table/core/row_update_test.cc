// The requests that change one row, the call-back form of the scan, and what every kind of row
// request shares, against the stand-in's table service.

#include <future>
#include <thread>

#include "base/arena.h"
#include "base/iov_array.h"
#include "base/status_codes.h"
#include "base/xor_crc32.h"
#include "cldb/cid_cache.h"
#include "client/client_stats.h"
#include "client/id_names.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/rowcol_encoder.h"
#include "security/identity.h"
#include "support/cluster_test.h"
#include "support/log_capture.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"

namespace vorn::fs {
namespace {

using standin::CldbCall;
using standin::Fault;
using standin::kAlways;
using standin::TableCall;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Family id that the request builders below put into their constraints and row descriptions. A
// table opened without named families gets just "f", and the refusal test expects this id to be
// printed as that name.
inline constexpr int32_t kFamily = 1;

// One family's cells, each with one version.
std::string Cells(std::vector<std::pair<std::string, std::string>> cells) {
  std::string bytes;
  // The encoder writes through to the string as it goes, so the string has to outlive it and needs
  // no final flush before being returned.
  RowColEncoder encoder(AppendBytes(&bytes));
  for (const auto& [column, value] : cells) {
    // A cell is three calls in this order: column, version, value. The checks are EXPECT because
    // gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(encoder.PutColumn(column), 0);
    EXPECT_EQ(encoder.PutValue(1000, true), 0);
    EXPECT_EQ(encoder.PutBinary(value), 0);
  }
  return bytes;
}

// Describes one row of a payload: `bytes`, whose first are `key` and the rest of family 1.
void Describe(const std::string& key, const std::string& bytes, CompressedRow* row) {
  row->set_keylen(key.size());
  row->set_rowlen(bytes.size());
  // The checksum runs over the key and the cells together, so it must be taken after the payload
  // is complete. Changing a byte later makes the row damaged.
  row->set_crc(XorCrc32::Compute(bytes));
  FamilyValueIndex* family = row->add_cfindex();
  family->set_cfid(kFamily);
  // What follows the key is counted as the one family. A one-byte key with 20 bytes of cells gives
  // rowlen 21 and cflen 20. The bytes must start with the key, or the unsigned subtraction could
  // wrap.
  family->set_cflen(bytes.size() - key.size());
}

// Fixture that builds requests and sends them through the client's RowRequests. Two members tie
// the helpers together: fid_ decides which tablet the sending helpers address, and bytes_ holds
// the payload of the request built last. A request that uses bytes_ therefore has to be sent
// before the next one is built, and a test with several tables must mind which one fid_ names.
class RowRequestTest : public test::ClusterTest {
 protected:
  // The default argument matters: gtest constructs the fixture without arguments, while the
  // derived fixture passes false.
  explicit RowRequestTest(bool secure = true) : test::ClusterTest({.secure = secure}) {}

  TableClient& tables() { return client().Attached<TableClient>(); }
  RowRequests& rows() { return tables().rows(); }

  // A table of one tablet and the family "f", opened by the client.
  Table& Open(standin::NewTable how = {}, bool protect = false) {
    // A document table is left without a named family, and a caller that names its own families
    // keeps them.
    if (how.families.empty() && !how.json) how.families = {"f"};
    // Paths are numbered by how many tables the test has opened, so the first is /t0 and the
    // second /t1. The log checks rely on the first name.
    const std::string path = "/t" + std::to_string(opened_.size());
    // Overwrites the id of any earlier table, so Tablet() refers to the newest one from here on.
    fid_ = cluster_.tables().MakeTable(path, how);
    // Set before the open, so that the client already finds the table protected when it reads it.
    if (protect) files().SetWireSecurity(path, true);
    Result<InodeRef> opened = tables().opener().OpenTable(path);
    EXPECT_OK(opened.status());
    // The table is attached to this inode, so the reference is kept for the whole test to keep the
    // returned Table& usable.
    opened_.push_back(*std::move(opened));
    return opened_.back()->Attached<Table>();
  }

  // Looks at the newest table's first tablet, whichever Table the caller has in hand. With two
  // tables open, take the Fid from opened_ or set fid_ back first.
  Fid Tablet() { return cluster_.tables().Tablets(fid_).front().fid; }

  static IncrementRequest IncrementOf(const std::string& key,
                                      std::vector<std::pair<std::string, int64_t>> cells) {
    IncrementRequest request;
    request.set_key(key);
    Qualifier* family = request.mutable_constraint()->add_qualifiers();
    family->set_cfid(kFamily);
    for (const auto& [column, delta] : cells) {
      // Columns and deltas are parallel lists: the delta at index i belongs to the column at index
      // i, so both must be added in the same pass.
      family->add_columns(column);
      request.add_deltas(delta);
    }
    return request;
  }

  static AppendRequest AppendOf(const std::string& key, const std::string& column,
                                const std::string& value, bool result = true) {
    AppendRequest request;
    request.set_key(key);
    // Without this flag the reply carries no new values, which the append test checks with false.
    request.set_needresult(result);
    Qualifier* family = request.mutable_constraint()->add_qualifiers();
    family->set_cfid(kFamily);
    family->add_columns(column);
    request.add_values(value);
    return request;
  }

  // Writes s = `now` into row `key` if s holds `expected`, or without it if there is no s.
  static CheckAndPutRequest CheckAndPutOf(const std::string& key,
                                          std::optional<std::string> expected,
                                          const std::string& now, bool remove = false) {
    CheckAndPutRequest request;
    request.set_key(key);
    request.set_familyid(kFamily);
    request.set_qualifier("s");
    // Leaving the value unset is what says "s must be absent". An empty string would be a set
    // value, so the optional keeps the two cases apart.
    if (expected) request.set_value(*expected);
    request.set_isdelete(remove);
    std::string data;
    // A delete names no family and carries no cells, which leaves `data` empty and the checksum
    // below covering the key alone.
    if (!remove) {
      data = Cells({{"s", now}});
      FamilyValueIndex* family = request.add_families();
      family->set_cfid(kFamily);
      family->set_cflen(data.size());
      request.set_putdata(data);
    }
    // Key and cells travel in separate fields, but the checksum is over their concatenation, key
    // first.
    request.set_crc(XorCrc32::Compute(key + data));
    return request;
  }

  // An update-and-get of one row, whose bytes it leaves in `bytes_`: s = `value`, on the condition
  // that s is absent.
  UpdateAndGetRequest UpdateOf(const std::string& key, const std::string& value) {
    // Filled before Describe, which takes the lengths and the checksum from it. The request itself
    // holds only the description, so the bytes have to be handed over at the send.
    bytes_ = key + Cells({{"s", value}});
    UpdateAndGetRequest request;
    UpdateAndGetRequest::RowWithCondition* entry = request.add_rows();
    Describe(key, bytes_, entry->add_compressedrows());
    // No condition bytes precede the row in the payload. The condition is expressed through the
    // constraint and the checkabsent flag instead.
    entry->set_conditionlen(0);
    Qualifier* checked = entry->mutable_checkconstraint()->add_qualifiers();
    checked->set_cfid(kFamily);
    checked->add_columns("s");
    entry->set_checkabsent(true);
    return request;
  }

  // A document update-and-get that replaces row `key` with `document` as the default family.
  UpdateAndGetRequest DocumentOf(const std::string& key, const std::string& document,
                                 bool remove = false) {
    // A delete sends only the key, so its rowlen equals its keylen.
    bytes_ = key + (remove ? "" : document);
    UpdateAndGetRequest request;
    UpdateAndGetRequest::RowWithCondition* entry = request.add_rows();
    entry->set_ismutation(false);
    entry->set_conditionlen(0);
    CompressedRow* row = entry->add_compressedrows();
    Describe(key, bytes_, row);
    row->set_isdelete(remove);
    // Describe has added a family entry of length 0. It is taken out again so that the delete
    // names no family at all.
    if (remove) row->clear_cfindex();
    return request;
  }

  // Sends bytes_ as the payload, so `request` must be the one UpdateOf built last. The tablet
  // comes from fid_ and not from `table`, so both must mean the same table.
  Status Update(Table& table, UpdateAndGetRequest& request, UpdateAndGetResponse* reply) {
    const iovec vector = {bytes_.data(), bytes_.size()};
    return rows().DBUpdateAndGetRPC(table, Tablet(), request, reply, {&vector, 1});
  }

  // The document counterpart of Update, with the same ties to bytes_ and fid_, for requests from
  // DocumentOf.
  Status UpdateDocument(Table& table, UpdateAndGetRequest& request, UpdateAndGetResponse* reply) {
    const iovec vector = {bytes_.data(), bytes_.size()};
    return rows().DBJsonUpdateAndGetRPC(table, Tablet(), request, reply, {&vector, 1});
  }

  // Builds its own payload in bytes_, which overwrites that of any request prepared earlier. With
  // `index_row` the row also carries index information, which changes the service it is sent to.
  Status Put(Table& table, const std::string& key, bool index_row = false) {
    bytes_ = key + Cells({{"p", "v"}});
    PutRequest request;
    CompressedRow* row = request.add_rows();
    Describe(key, bytes_, row);
    if (index_row) row->mutable_msirowinfo()->set_chkqual("q");
    PutResponse reply;
    const iovec vector = {bytes_.data(), bytes_.size()};
    return rows().DBPutRPC(table, Tablet(), request, &reply, {&vector, 1});
  }

  // Only the status and the reply reach the caller; the vector for the row data is dropped. The
  // arena belongs to the fixture, so what is allocated from it outlasts this call.
  Status Get(Table& table, const std::string& key, GetResponse* reply) {
    GetRequest request;
    request.add_rows()->set_key(key);
    iovec out = {};
    return rows().DBGetRPC(table, Tablet(), request, reply, &out, arena_);
  }

  // Used where only the outcome counts: the reply and the buffer are local and are thrown away. It
  // asks for up to 1 << 20 = 1048576 bytes.
  Status Scan(Table& table) {
    ScanRequest request;
    request.set_prefetchbytes(1 << 20);
    ScanResponse reply;
    ScanBuffer buffer;
    return rows().DBScanRPC(table, Tablet(), request, &reply, nullptr, buffer);
  }

  // A table whose only tablet lies in a container that no server holds.
  Table& OpenWithoutServer() {
    const uint32_t nowhere =
        cluster_.tables().AddContainerWithoutServers(cluster_.root_volume().id, true);
    return Open({.containers = {nowhere}});
  }

  Fid fid_;
  // In order of opening, so index n is the table /tn. Tests use front() for the first table and
  // back() for the newest.
  std::vector<InodeRef> opened_;
  // Payload of the row request built last. An iovec over it becomes stale once another request is
  // built, because the assignment may move the string's storage.
  std::string bytes_;
  Arena arena_;
};

TEST_F(RowRequestTest, IncrementsAndAppendsChangeTheCellsAndAreCounted) {
  Table& table = Open();
  // The counters are global to the process and other tests raise them too, so only the differences
  // are compared.
  const uint64_t increments = clientStats.dbIncrements.load();
  const uint64_t appends = clientStats.dbAppends.load();

  IncrementRequest first = IncrementOf("k", {{"a", 5}, {"b", -2}});
  IncrementResponse counted;
  ASSERT_OK(rows().DBIncrementRPC(table, Tablet(), first, &counted));
  IncrementRequest second = IncrementOf("k", {{"a", 1}, {"b", 1}});
  ASSERT_OK(rows().DBIncrementRPC(table, Tablet(), second, &counted));
  ASSERT_EQ(counted.cells_size(), 2);
  // 5 + 1 = 6 for a, and -2 + 1 = -1 for b, so the second request worked on what the first had
  // stored.
  EXPECT_EQ(counted.cells(0).newvalue(), 6);
  EXPECT_EQ(counted.cells(1).newvalue(), -1);
  EXPECT_GT(counted.timestamp(), 0);

  const standin::Request sent = log().Last(TableCall(IncrementProc));
  EXPECT_TRUE(sent.creds.has_value());
  // IncrementOf never sets a tablet. Its presence in the sent request shows that DBIncrementRPC
  // fills it in from its argument.
  EXPECT_EQ(Fid::From(sent.As<IncrementRequest>().tablet()), Tablet());

  AppendRequest append = AppendOf("k", "s", "ab");
  AppendResponse appended;
  ASSERT_OK(rows().DBAppendRPC(table, Tablet(), append, &appended));
  append = AppendOf("k", "s", "cd");
  ASSERT_OK(rows().DBAppendRPC(table, Tablet(), append, &appended));
  EXPECT_THAT(appended.newvalues(), ElementsAre("abcd"));
  append = AppendOf("k", "s", "e", /*result=*/false);
  ASSERT_OK(rows().DBAppendRPC(table, Tablet(), append, &appended));
  EXPECT_TRUE(appended.newvalues().empty());

  // A cell that holds no counter is refused on its own.
  IncrementRequest mixed = IncrementOf("k", {{"s", 1}, {"a", 1}});
  // The call succeeds although s holds "abcde": the refusal is in the status of that cell, and a
  // still goes from 6 to 7.
  ASSERT_OK(rows().DBIncrementRPC(table, Tablet(), mixed, &counted));
  EXPECT_EQ(counted.cells(0).status(), EINVAL);
  EXPECT_EQ(counted.cells(1).newvalue(), 7);

  // The third increment counts as well, even though one of its cells was refused.
  EXPECT_EQ(clientStats.dbIncrements.load() - increments, 3u);
  EXPECT_EQ(clientStats.dbAppends.load() - appends, 3u);
}

TEST_F(RowRequestTest, ACheckAndPutChangesTheRowOnlyWhenTheCellHoldsTheValue) {
  Table& table = Open();
  struct Step {
    std::optional<std::string> expected;
    std::string now;
    bool remove;
    bool executed;
  };
  // Each step depends on the cell the earlier ones left: s becomes x, stays x through two
  // refusals, becomes y, and is then deleted with its row. The last step expects y and finds
  // nothing, so the order can't be changed.
  const Step steps[] = {
      {std::nullopt, "x", false, true},   // No s yet.
      {std::nullopt, "y", false, false},  // Now there is.
      {"y", "z", false, false},
      {"x", "y", false, true},
      {"y", "", true, true},  // Deletes the row.
      {"y", "z", false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now + (step.expected ? " after " + *step.expected : ""));
    CheckAndPutRequest request = CheckAndPutOf("c", step.expected, step.now, step.remove);
    CheckAndPutResponse reply;
    // An unmet condition is no error. The call returns OK and only putexecuted tells whether the
    // row was changed.
    ASSERT_OK(rows().DBCheckAndPutRPC(table, Tablet(), request, &reply));
    EXPECT_EQ(reply.putexecuted(), step.executed);
  }
  EXPECT_FALSE(cluster_.tables().Tablets(fid_).front().rows.Contains("c"));

  // The checksum covers the key and the cells.
  CheckAndPutRequest damaged = CheckAndPutOf("c", std::nullopt, "x");
  // Flipping one bit is sure to make the checksum differ. The row is gone by now, so the condition
  // itself would hold and EINVAL can come only from the damage.
  damaged.set_crc(damaged.crc() ^ 1);
  CheckAndPutResponse reply;
  EXPECT_EQ(rows().DBCheckAndPutRPC(table, Tablet(), damaged, &reply), EINVAL);
}

TEST_F(RowRequestTest, AMovedTabletEndsARowRequestAtOnceAndOtherFailuresAreLogged) {
  Table& table = Open();
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  for (const int moved : {ERANGE, ESTALE}) {
    // The fault applies to a single request. A resend would be answered normally and the call
    // would return OK, so the result also shows that there was none.
    faults().Add(TableCall(IncrementProc), Fault().Answer(moved), 1);
    IncrementRequest request = IncrementOf("k", {{"a", 1}});
    IncrementResponse reply;
    EXPECT_EQ(rows().DBIncrementRPC(table, Tablet(), request, &reply), Status(moved));
  }
  EXPECT_EQ(log().Count(TableCall(IncrementProc)), 2u);
  // This must be checked before the refusals below, since the same capture collects their error
  // lines.
  EXPECT_EQ(trace.Text(), "");

  // A refusal names the action, the user, the family and the qualifier.
  faults().Add(TableCall(AppendProc), Fault().Edit<AppendResponse>([](AppendResponse& reply) {
    reply.set_status(EACCES);
    reply.mutable_accessresp()->set_action(AccessResponse::WRITE);
    reply.mutable_accessresp()->set_cfid(kFamily);
    reply.mutable_accessresp()->set_qualifier("s");
  }),
               1);
  AppendRequest append = AppendOf("k", "s", "x");
  AppendResponse appended;
  EXPECT_EQ(rows().DBAppendRPC(table, Tablet(), append, &appended), EACCES);
  // The expected name is derived from the uid that went out with the request, so the test doesn't
  // depend on who runs it.
  const std::string user = apiCommonGetUserName(log().Last(TableCall(AppendProc)).creds->uid);
  EXPECT_THAT(trace.Text(),
              HasSubstr("DBAppendRPC failed for table /t0, error = Permission denied(13), "
                        "action=WRITE, user=" +
                        user + ", family=f:s, pfid " + Tablet().ToString()));

  faults().Add(TableCall(CheckAndPutProc), Fault().Answer(EIO), 1);
  CheckAndPutRequest check = CheckAndPutOf("k", std::nullopt, "x");
  CheckAndPutResponse checked;
  EXPECT_EQ(rows().DBCheckAndPutRPC(table, Tablet(), check, &checked), EIO);
  EXPECT_THAT(trace.Text(), HasSubstr("DBCheckAndPutRPC failed for table /t0, error: "));
}

TEST_F(RowRequestTest, ARowRequestIsSentAgainAfterALostReplyAndGetsNoAttributeRead) {
  SetProperty("fs.vorn.rpc.timeout", "30");
  Table& table = Open();
  faults().Add(TableCall(IncrementProc), Fault().LoseReply(), 1);
  IncrementRequest request = IncrementOf("k", {{"a", 1}});
  IncrementResponse reply;
  std::atomic<bool> done = false;
  // The call blocks until its timeout passes on the test's clock, so it runs on a thread of its
  // own while this one moves the clock forward.
  std::jthread caller([&] {
    EXPECT_OK(rows().DBIncrementRPC(table, Tablet(), request, &reply));
    done = true;
  });
  // The first request must have arrived before the clock moves, so that the lost reply is what the
  // caller is waiting out.
  ASSERT_TRUE(log().Await(TableCall(IncrementProc), 1));
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] { return done.load(); }));
  caller.join();
  EXPECT_EQ(log().Count(TableCall(IncrementProc)), 2u);
  // An increment isn't idempotent: the request whose reply was lost added 1 and the resend added 1
  // more.
  EXPECT_EQ(reply.cells(0).newvalue(), 2);  // Both were carried out.

  // Earlier steps may have read attributes, so the count is taken here and must be the same after
  // the refused call.
  const size_t reads = log().Count({28, GetattrProc});
  faults().Add(TableCall(IncrementProc), Fault().Answer(kErrPlainTextRefused), 1);
  EXPECT_FALSE(rows().DBIncrementRPC(table, Tablet(), request, &reply).ok());
  EXPECT_EQ(log().Count({28, GetattrProc}), reads);
}

TEST_F(RowRequestTest, NoServerForTheTabletGivesTheNegatedCodeAndSendsNothing) {
  UseSoftMount();
  Table& table = OpenWithoutServer();
  // Drops what opening the table sent, so that the last check counts only the requests made below.
  log().Clear();
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  bool no_server = false;
  IncrementRequest increment = IncrementOf("k", {{"a", 1}});
  IncrementResponse incremented;
  // The caller gets the positive ENODEV, while the log line below prints the code as -19.
  EXPECT_EQ(rows().DBIncrementRPC(table, Tablet(), increment, &incremented, &no_server),
            Status(ENODEV));
  EXPECT_TRUE(no_server);
  EXPECT_THAT(trace.Text(), HasSubstr("Rpc failed, 35.4, no server found for cid " +
                                      std::to_string(Tablet().cid) + "\n"));
  EXPECT_THAT(trace.Text(), HasSubstr("DBIncrementRPC failed for table /t0, error = No such "
                                      "device -19, pfid"));

  // Cleared before each call, so that every kind of request has to raise the flag itself.
  no_server = false;
  UpdateAndGetRequest update = UpdateOf("u", "v");
  UpdateAndGetResponse updated;
  const iovec vector = {bytes_.data(), bytes_.size()};
  // Called directly because the Update helper has no way to pass the no_server flag.
  EXPECT_EQ(rows().DBUpdateAndGetRPC(table, Tablet(), update, &updated, {&vector, 1}, &no_server),
            Status(ENODEV));
  EXPECT_TRUE(no_server);
  EXPECT_THAT(trace.Text(), HasSubstr("DBUpdateAndGetRPC failed on table /t0, no server found"));

  no_server = false;
  GetResponse got;
  GetRequest get;
  get.add_rows()->set_key("k");
  iovec out = {};
  EXPECT_EQ(rows().DBGetRPC(table, Tablet(), get, &got, &out, arena_, &no_server), ENODEV);
  EXPECT_TRUE(no_server);
  // Counts the whole program and not one procedure, so a send by any of the three calls would
  // show.
  EXPECT_EQ(log().Count({35}), 0u);
}

// Where the thread's own user goes out with each request.
class ThreadUserRowRequestTest : public RowRequestTest {
 protected:
  ThreadUserRowRequestTest() : RowRequestTest(/*secure=*/false) {}
};

TEST_F(ThreadUserRowRequestTest, AnUnresolvedUserSendsNothing) {
  Table& table = Open();
  // Taken on after the table is open, so the open runs as the ordinary user and only the row
  // requests meet the uid that can't be resolved.
  const ScopedIdentity stranger{Identity(ThreadUserRecord{.uid = 3999999})};
  IncrementRequest increment = IncrementOf("k", {{"a", 1}});
  IncrementResponse incremented;
  EXPECT_EQ(rows().DBIncrementRPC(table, Tablet(), increment, &incremented), EINVAL);
  UpdateAndGetRequest update = UpdateOf("u", "v");
  UpdateAndGetResponse updated;
  EXPECT_EQ(Update(table, update, &updated), EINVAL);
  // The counts are unsigned, so a sum of 0 means that neither request was sent.
  EXPECT_EQ(log().Count(TableCall(IncrementProc)) + log().Count(TableCall(UpdateAndGetProc)), 0u);
}

TEST_F(RowRequestTest, AnUpdateAndGetAppliesItsRowsWhenTheConditionHolds) {
  Table& table = Open();
  test::LogCapture trace(Module::Client, TraceLevel::kDebug);
  const uint64_t sent = clientStats.dbRowsSent.load();
  // The first attempt is told to retry, so the request goes out twice. The counts of 2 below, for
  // rows sent and for log lines, come from this.
  faults().Add(TableCall(UpdateAndGetProc), Fault().Answer(kErrServerRetry), 1);
  UpdateAndGetRequest request = UpdateOf("u", "v");
  UpdateAndGetResponse reply;
  ASSERT_OK(Update(table, request, &reply));
  ASSERT_EQ(reply.rows_size(), 1);
  EXPECT_EQ(reply.rows(0).conditionstatus(), 1);  // Applied.
  EXPECT_EQ(reply.rows(0).updatestatus(), 0);
  EXPECT_EQ(reply.rows(0).familyvalues_size(), 1);
  EXPECT_EQ(clientStats.dbRowsSent.load() - sent, 2u);  // Once for each attempt.

  // In the clear, the caller's bytes as they are, and the line on each attempt.
  const standin::Request update = log().Last(TableCall(UpdateAndGetProc));
  // Compared before the next UpdateOf, which replaces bytes_.
  EXPECT_EQ(update.payload.view(), bytes_);
  EXPECT_FALSE(update.As<UpdateAndGetRequest>().has_putencryptkey());
  EXPECT_TRUE(update.creds.has_value());
  // A copy taken now, so the line that the later update may log isn't among those counted.
  const std::string text = trace.Text();
  size_t lines = 0;
  for (size_t at = text.find("wire encryption from policies is disabled"); at != std::string::npos;
       at = text.find("wire encryption from policies is disabled", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);

  request = UpdateOf("u", "w");
  // As with a check-and-put, a condition that fails leaves the call itself OK and shows only in
  // the row's conditionstatus.
  ASSERT_OK(Update(table, request, &reply));
  EXPECT_EQ(reply.rows(0).conditionstatus(), 0);  // s is there now.
}

TEST_F(RowRequestTest, AProtectedUpdateAndGetTravelsEncryptedAndAResendCarriesTheSameBytes) {
  Table& table = Open({}, /*protect=*/true);
  faults().Add(TableCall(UpdateAndGetProc), Fault().Answer(kErrServerRetry), 1);
  UpdateAndGetRequest request = UpdateOf("u", "v");
  UpdateAndGetResponse reply;
  ASSERT_OK(Update(table, request, &reply));
  EXPECT_EQ(reply.rows(0).conditionstatus(), 1);
  const std::vector<standin::Request> sent = log().Requests(TableCall(UpdateAndGetProc));
  ASSERT_EQ(sent.size(), 2u);
  const auto first = sent[0].As<UpdateAndGetRequest>();
  EXPECT_EQ(first.putencryptkey().key().size(), 32u);
  // The encrypted payload is 32 bytes longer than the plain one, and the request states that full
  // length. Anything sized from the plain bytes would be too short.
  EXPECT_EQ(first.putencryptlen(), bytes_.size() + 32);
  EXPECT_EQ(sent[0].payload.view().size(), bytes_.size() + 32);
  EXPECT_EQ(sent[1].As<UpdateAndGetRequest>().putencryptkey().key(), first.putencryptkey().key());
  // Equal keys and equal bytes mean that the payload is encrypted once and reused. Encrypting
  // again under a new key would make the two attempts differ.
  EXPECT_EQ(sent[1].payload.view(), sent[0].payload.view());
}

TEST_F(RowRequestTest, AServerWithoutTheUpdateAndGetsEndsThemWithEnosysAfterOneSend) {
  Table& table = Open();
  Table& documents = Open({.json = true});
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  // The rejections never run out, so a retry would be rejected too and would raise the counts at
  // the end above 1.
  faults().Add(TableCall(UpdateAndGetProc), Fault().Reject(), kAlways);
  faults().Add(TableCall(JsonUpdateAndGetProc), Fault().Reject(), kAlways);
  UpdateAndGetRequest request = UpdateOf("u", "v");
  UpdateAndGetResponse reply;
  // Two tables are open and Tablet() would give the document table's, so the first table's tablet
  // is looked up through opened_.
  const Fid tablet = cluster_.tables().Tablets(opened_.front()->fid()).front().fid;
  const iovec vector = {bytes_.data(), bytes_.size()};
  EXPECT_EQ(rows().DBUpdateAndGetRPC(table, tablet, request, &reply, {&vector, 1}), ENOSYS);
  EXPECT_THAT(trace.Text(),
              testing::ContainsRegex("DBUpdateAndGetRPC for table /t0, server .* retry 0 failed "
                                     "with err " +
                                     std::to_string(ENOSYS)));
  request = DocumentOf("d", "{}");
  EXPECT_EQ(UpdateDocument(documents, request, &reply), ENOSYS);
  // The two differ in what they log: the plain form writes a line for the failed attempt, the
  // document form doesn't, though both return ENOSYS.
  EXPECT_THAT(trace.Text(), Not(HasSubstr("DBJsonUpdateAndGetRPC for table")));
  EXPECT_EQ(log().Count(TableCall(UpdateAndGetProc)), 1u);
  EXPECT_EQ(log().Count(TableCall(JsonUpdateAndGetProc)), 1u);
}

TEST_F(RowRequestTest, ADocumentUpdateReplacesOrDeletesTheWholeRow) {
  Table& documents = Open({.json = true});
  for (const char* document : {"first", "second"}) {
    UpdateAndGetRequest request = DocumentOf("d", document);
    UpdateAndGetResponse reply;
    ASSERT_OK(UpdateDocument(documents, request, &reply));
    ASSERT_EQ(reply.rows_size(), 1);
    // No condition was given, so this stays 0 even though the row is written. Here updatestatus is
    // the field that tells of success.
    EXPECT_EQ(reply.rows(0).conditionstatus(), 0);
    EXPECT_EQ(reply.rows(0).updatestatus(), 0);
  }
  const auto tablets = cluster_.tables().Tablets(fid_);
  // Find is handed this row to work with and the pointer it returns may refer to it, so it has to
  // live as long as `stored`.
  standin::table::StoredRow scratch;
  const standin::table::StoredRow* stored = tablets.front().rows.Find("d", scratch);
  ASSERT_NE(stored, nullptr);
  // A single block with the second text shows that the update replaced the row and neither merged
  // nor appended.
  ASSERT_EQ(stored->blocks.size(), 1u);
  EXPECT_EQ(stored->blocks.front().bytes, "second");

  UpdateAndGetRequest remove = DocumentOf("d", "", /*remove=*/true);
  UpdateAndGetResponse reply;
  ASSERT_OK(UpdateDocument(documents, remove, &reply));
  EXPECT_FALSE(cluster_.tables().Tablets(fid_).front().rows.Contains("d"));

  // The checksum covers the whole payload.
  UpdateAndGetRequest damaged = DocumentOf("d", "third");
  damaged.mutable_rows(0)->mutable_compressedrows(0)->set_crc(0);
  // Unlike a damaged check-and-put, which fails as a call, a damaged row here is reported in its
  // own updatestatus and the call is OK.
  ASSERT_OK(UpdateDocument(documents, damaged, &reply));
  EXPECT_EQ(reply.rows(0).updatestatus(), EINVAL);
}

TEST_F(RowRequestTest, ARejectionEndsEveryKindOfRowRequestAfterOneSendAnd127AtOnce) {
  Table& table = Open();
  Table& documents = Open({.json = true});
  const Fid plain_tablet = cluster_.tables().Tablets(opened_.front()->fid()).front().fid;
  const Fid document_tablet = Tablet();
  // The Put, Get, Scan and Update helpers go by fid_, so it is turned back to the plain table. The
  // document table's tablet has to be read before this.
  fid_ = opened_.front()->fid();

  // The multi-tablet get is given its server by the caller instead of finding it from a tablet, so
  // a binding is fetched beforehand.
  const Result<std::vector<RpcBinding*>> servers =
      client().cid_cache().GetAllBindings(plain_tablet.cid, true);
  ASSERT_OK(servers.status());
  struct Kind {
    uint16_t procedure;
    std::function<int()> send;
  };
  // The multi-tablet get returns a bare int and the others a Status. Reducing both to an int lets
  // one loop check them all.
  const auto code = [](Status status) { return status.code(); };
  // Each entry builds a new request on every send, so nothing a call writes into its request or
  // reply carries over to the next ending.
  const std::vector<Kind> kinds = {
      {PutProc, [&] { return code(Put(table, "k")); }},
      {GetProc,
       [&] {
         GetResponse reply;
         return code(Get(table, "k", &reply));
       }},
      {ScanProc, [&] { return code(Scan(table)); }},
      {MultiTabletGetProc,
       [&] {
         MultiTabletGetRequest request;
         GetRequest* get = request.add_requests();
         plain_tablet.CopyTo(get->mutable_tablet());
         get->add_rows()->set_key("k");
         MultiTabletGetResponse reply;
         IovArray out(false);
         return rows().DBMultiTabletGetRPC(table, request, &reply, out, arena_, servers->front());
       }},
      {IncrementProc,
       [&] {
         IncrementRequest request = IncrementOf("k", {{"a", 1}});
         IncrementResponse reply;
         return code(rows().DBIncrementRPC(table, plain_tablet, request, &reply));
       }},
      {CheckAndPutProc,
       [&] {
         CheckAndPutRequest request = CheckAndPutOf("k", std::nullopt, "x");
         CheckAndPutResponse reply;
         return code(rows().DBCheckAndPutRPC(table, plain_tablet, request, &reply));
       }},
      {AppendProc,
       [&] {
         AppendRequest request = AppendOf("k", "s", "x");
         AppendResponse reply;
         return code(rows().DBAppendRPC(table, plain_tablet, request, &reply));
       }},
      {UpdateAndGetProc,
       [&] {
         UpdateAndGetRequest request = UpdateOf("u", "v");
         UpdateAndGetResponse reply;
         return code(Update(table, request, &reply));
       }},
      {JsonUpdateAndGetProc,
       [&] {
         UpdateAndGetRequest request = DocumentOf("d", "{}");
         UpdateAndGetResponse reply;
         const iovec vector = {bytes_.data(), bytes_.size()};
         return code(rows().DBJsonUpdateAndGetRPC(documents, document_tablet, request, &reply,
                                                  {&vector, 1}));
       }},
  };
  struct Ending {
    Fault fault;
    int result;
  };
  for (const Kind& kind : kinds) {
    for (const Ending& ending :
         {Ending{Fault().Reject(), ENOSYS}, Ending{Fault().Answer(kErrTicketExpired), 127}}) {
      SCOPED_TRACE(testing::Message()
                   << "procedure " << kind.procedure << " ending " << ending.result);
      // Both are cleared for each case. An old log would spoil the count of 1, and the lasting
      // fault of the previous ending would still be in force.
      log().Clear();
      faults().Clear();
      faults().Add(TableCall(kind.procedure), ending.fault, kAlways);
      EXPECT_EQ(kind.send(), ending.result);
      EXPECT_EQ(log().Count(TableCall(kind.procedure)), 1u);
    }
  }
}

TEST_F(RowRequestTest, ARowRefusedWithEnodevTellsTheContainerCacheOnce) {
  Table& table = Open();
  test::LogCapture trace(Module::Cidcache, TraceLevel::kDebug);
  // The server really stores the one row. Only its reply is altered, to hold two refusals, so that
  // a report for each row would show as two lines instead of one.
  faults().Add(TableCall(PutProc), Fault().Edit<PutResponse>([](PutResponse& reply) {
    reply.clear_rowstatus();
    reply.add_rowstatus(ENODEV);
    reply.add_rowstatus(ENODEV);
  }),
               1);
  // Refusals of single rows don't fail the call, so the status is OK even though the reply says
  // ENODEV.
  ASSERT_OK(Put(table, "k"));
  faults().Add(TableCall(GetProc), Fault().Edit<GetResponse>([](GetResponse& reply) {
    for (int i = 0; i < 2; ++i) reply.add_rows()->set_status(ENODEV);
  }),
               1);
  GetResponse got;
  ASSERT_OK(Get(table, "k", &got));
  const std::string text = trace.Text();
  const auto lines = [&text](std::string_view line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(lines("HandleEnodevForCid: Server"), 2u);  // Once for the put, once for the get.
  // Both asked the master, whose refusal makes the next request look the container up again.
  EXPECT_EQ(lines("HandleEnodevForCid: removed cacheentry"), 2u);
}

TEST_F(RowRequestTest, RowsWithObjectStoreIndexInformationGoToTheIndexService) {
  Table& table = Open();
  ASSERT_OK(Put(table, "k", /*index_row=*/true));
  EXPECT_EQ(log().Count({39, 1}), 1u);
  // The indexed row is sent to the other service instead of the tablet's server, not in addition
  // to it.
  EXPECT_EQ(log().Count(TableCall(PutProc)), 0u);
  ASSERT_OK(Put(table, "k"));
  EXPECT_EQ(log().Count(TableCall(PutProc)), 1u);
}

TEST_F(RowRequestTest, AGetThatFailedOnAMirrorGoesNextToAnyOfItsServers) {
  clock_.FastForwardSleeps();
  const standin::ContainerRecord made =
      cluster_.catalog().CreateContainer(cluster_.root_volume().id);
  // With a single server there would be no other one for the second attempt to choose.
  ASSERT_GE(made.servers.size(), 2u);
  // Naming a source container is what makes this one a mirror. It is done before the table is
  // opened, so the client doesn't first learn of it as an ordinary container.
  cluster_.catalog().containers.Update(made.id, [&](standin::ContainerRecord& container) {
    container.mirror_cid = cluster_.root_volume().root_cid;
  });
  Table& table = Open({.containers = {made.id}});
  // Bound to the master and used up after one request, so the first attempt fails there and any
  // later one succeeds wherever it goes.
  faults().Add(TableCall(GetProc).On(made.master), Fault().Reset(standin::When::kBeforeRequest), 1);
  GetResponse reply;
  ASSERT_OK(Get(table, "k", &reply));
  const std::vector<standin::Request> gets = log().Requests(TableCall(GetProc));
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].node, made.master);
  EXPECT_NE(gets[1].node, made.master);
}

TEST_F(RowRequestTest, AnAsyncScanCompletesOnceAfterItsBufferIsFilled) {
  Table& table = Open();
  cluster_.tables().PutRow(fid_, "a", Cells({{"c", "value"}}));
  // What the call-back leaves for the test. err starts at 1, which neither expected outcome
  // equals, so a call-back that failed to set it would be noticed.
  struct Done {
    ScanBuffer* buffer = nullptr;
    std::atomic<int> calls = 0;
    int err = 1;
    size_t length = 0;
    std::promise<void> called;
  };
  const auto finish = [](void* arg, int err) {
    Done* done = static_cast<Done*>(arg);
    done->err = err;
    // Read inside the call-back, so the length shows what the buffer held at completion and not
    // what arrived afterwards.
    done->length = done->buffer->length;
    // Only the first call sets the promise, because a second set_value would throw. Further calls
    // are still counted. The plain fields are written before this, so the waiting thread sees
    // them.
    if (done->calls.fetch_add(1) == 0) done->called.set_value();
  };

  ScanRequest request;
  request.set_prefetchbytes(1 << 20);
  ScanResponse reply;
  ScanBuffer buffer;
  std::vector<RpcBinding*> servers;
  Done done{.buffer = &buffer};
  // Returns without waiting for the scan. The request, reply, server list, buffer and `done` are
  // used until the call-back runs, so none may be touched or go out of scope before the wait
  // below.
  rows().DBScanAsync(InodePin(*opened_.back()), Tablet(), request, &reply, &servers, buffer, finish,
                     &done);
  done.called.get_future().wait();
  EXPECT_EQ(done.err, 0);
  EXPECT_GT(done.length, 1u);
  EXPECT_FALSE(servers.empty());
  EXPECT_EQ(RowRequests::ScanRespStatus(&reply), 0);
  // A missing reply counts as a failure of its own, apart from any status a server could send.
  EXPECT_EQ(RowRequests::ScanRespStatus(nullptr), -1);

  // Without a server it completes with the negated code, and nothing is sent.
  UseSoftMount();
  // The returned table is ignored on purpose: opening it changes opened_.back() and fid_, which
  // the next call picks up.
  OpenWithoutServer();
  log().Clear();
  Done failed{.buffer = &buffer};
  rows().DBScanAsync(InodePin(*opened_.back()), Tablet(), request, &reply, &servers, buffer, finish,
                     &failed);
  failed.called.get_future().wait();
  // The call-back gets the code negated, while the blocking requests return ENODEV as a positive
  // Status.
  EXPECT_EQ(failed.err, -ENODEV);
  EXPECT_EQ(log().Count(TableCall(ScanProc)), 0u);
  // fid_ still names the table without a server, and Scan would look for its tablet there, so it
  // goes back to the first table.
  fid_ = opened_.front()->fid();
  ASSERT_OK(Scan(table));  // Gives a second call-back time to show.
  EXPECT_EQ(done.calls.load(), 1);
  EXPECT_EQ(failed.calls.load(), 1);
}

}  // namespace
}  // namespace vorn::fs

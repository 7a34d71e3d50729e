#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/arena.h"
#include "base/status_codes.h"
#include "proto/dbserver.pb.h"
#include "proto/security.pb.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_parser.h"
#include "rows_fixture.h"
#include "standin/net/caller.h"
#include "standin/net/cipher.h"
#include "standin/net/fault.h"
#include "standin/table/shared.h"
#include "support/eventually.h"

namespace vorn::standin {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

// Three rows are spoilt in three ways beside one good row, to show that a bad row is refused by
// its own status while the good one is stored.
TEST_F(RowsTest, APutChecksEachRowAndAGetMergesTheVersions) {
  Batch first;
  first.Add("a", Cells({{"q", 5, "old"}, {"r", 5, "x"}}));
  first.Add("n", Cells({{"q", 5, "v"}}));  // Beyond the tablet.
  first.Add("b", Cells({{"q", 5, "v"}}));
  // Flipping one bit guarantees a checksum that differs from the right one.
  first.request.mutable_rows(2)->set_crc(first.request.rows(2).crc() ^ 1);
  first.Add("c", Cells({{"q", 5, "v"}}));
  // The bytes and their checksum stay right, but a family of 1 byte no longer adds up with the key
  // to the row's length.
  first.request.mutable_rows(3)->mutable_cfindex(0)->set_cflen(1);
  EXPECT_THAT(Put(tablets_[0].fid, first).rowstatus(), ElementsAre(0, ERANGE, EINVAL, EINVAL));

  Batch second;
  second.Add("a", Cells({{"q", 9, "new"}}));
  EXPECT_EQ(Put(tablets_[0].fid, second).status(), 0);

  // "b" was refused above, so it is asked for as a row that does not exist: status 0 and no
  // families. "z" lies past the split at "m", which is an error instead.
  const auto got = Get(tablets_[0].fid, {"b", "a", "z"});
  ASSERT_EQ(got.status(), 0);
  ASSERT_THAT(got.rows(), SizeIs(3));
  EXPECT_EQ(got.rows(0).status(), 0);
  EXPECT_EQ(got.rows(0).families_size(), 0);
  // "b" added no bytes, so "a" starts the payload although it was asked for second.
  EXPECT_EQ(got.rows(1).offset(), 0u);
  ASSERT_THAT(got.rows(1).families(), SizeIs(1));
  // One version per column comes back: q from the second put, r from the first, in a single block.
  EXPECT_EQ(reply_payload_, Cells({{"q", 9, "new"}, {"r", 5, "x"}}));
  EXPECT_EQ(got.rows(1).families(0).cflen(), reply_payload_.size());
  EXPECT_EQ(got.rows(2).status(), ERANGE);
}

// The value of a row is its own key, so an answer given for the wrong key shows in the text.
TEST_F(RowsTest, AGetFindsEachKeyInAnyOrder) {
  Batch batch;
  for (const char* key : {"a", "b", "c", "e"}) batch.Add(key, Cells({{"q", 5, key}}));
  ASSERT_EQ(Put(tablets_[0].fid, batch).status(), 0);

  // In key order, again, across a gap, backwards and past the last row.
  const std::vector<std::string> keys = {"a", "b", "b", "c", "d", "e", "c", "a", "f", "e"};
  const auto got = Get(tablets_[0].fid, keys);
  ASSERT_EQ(got.status(), 0);
  ASSERT_THAT(got.rows(), SizeIs(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool stored = keys[i] != "d" && keys[i] != "f";
    EXPECT_EQ(GotRow(got.rows(static_cast<int>(i))), stored ? "q@5=" + keys[i] : "") << i;
  }
}

TEST_F(RowsTest, APutIsRefusedWholeForItsTabletOrItsPayload) {
  Batch batch;
  batch.Add("a", Cells({{"q", 5, "v"}}));
  // Copied before it is spoilt, because the sound batch is needed again below.
  Batch longer = batch;
  // One byte more than the row lengths add up to. The row itself is sound, yet the put as a whole
  // is refused.
  longer.payload += "x";
  EXPECT_EQ(Put(tablets_[0].fid, longer).status(), EINVAL);

  fs::PutRequest older = batch.request;
  tablets_[0].fid.CopyTo(older.mutable_tablet());
  older.set_schemavn(0);
  // Sent through Call, since Put would replace the version 0 with the current one.
  EXPECT_TRUE(
      Call<fs::PutResponse>(tablets_[0].fid, fs::PutProc, older, batch.payload).schemachanged());

  // The tablet now lives in the other container while the put still names the old id, so the old
  // place answers that it is stale.
  ASSERT_TRUE(cluster_.tables().Move(tablets_[0].fid, tablets_[1].fid.cid).ok());
  EXPECT_EQ(Put(tablets_[0].fid, batch).status(), ESTALE);

  fs::AttrModifyRequest bulk;
  table_.CopyTo(bulk.mutable_table());
  bulk.mutable_attr()->set_bulkload(true);
  EXPECT_EQ(Call<fs::AttrModifyResponse>(table_, fs::AttrModifyProc, bulk).status(), 0);
  // Uses the tablet that did not move, so that the refusal comes from the bulk load setting and
  // not from a stale id. It needs no rows.
  EXPECT_EQ(Put(tablets_[1].fid, Batch()).status(), EOPNOTSUPP);
}

// Puts that one connection sends without waiting land in the order sent, the large ones (stored
// away from the connection's thread) and the small ones between them alike, and each is answered
// with its own statuses.
TEST_F(RowsTest, PutsSentTogetherLandInTheOrderSentLargeOrSmall) {
  // The puts 0, 3, 6 and so on to 18 are large, and of these 3, 9 and 15 are refused. The last
  // one, 19, is small.
  constexpr int kPuts = 20;  // The last, small, right after a large one.
  const std::string filler(100, 'x');
  Caller caller(cluster_.MasterOf(tablets_[0].fid.cid).endpoint());
  std::map<uint32_t, std::vector<int>> expected;  // The statuses of each call, by its id.
  for (int i = 0; i < kPuts; ++i) {
    Batch batch;
    batch.Add("k", Cells({{"q", 5, "v" + std::to_string(i)}}));
    const bool large = i % 3 == 0;
    // Every sixth put is large and refused whole for its payload's length.
    const bool refused = i % 6 == 3;
    if (large) {
      // With 100 bytes of filler in each, these rows make the payload larger than 20000 bytes.
      for (int row = 0; row < 200; ++row) {
        batch.Add("k" + std::to_string(i) + "." + std::to_string(row), Cells({{"q", 5, filler}}));
      }
      batch.Add("n", Cells({{"q", 5, "v"}}));  // Beyond the tablet.
      if (refused) batch.payload += "x";
    }
    // Put would wait for its reply, so the request goes straight to the caller and its tablet,
    // schema version and credentials are filled in here.
    tablets_[0].fid.CopyTo(batch.request.mutable_tablet());
    batch.request.set_schemavn(cluster_.tables().Find(table_)->schema_version);
    user_.CopyTo(batch.request.mutable_creds());
    Payload payload;
    payload.emplace_back(std::move(batch.payload));
    ASSERT_EQ(caller
                  .Send({fs::DBServerProgramId, fs::PutProc,
                         batch.request.SerializePartialAsString(), std::move(payload)})
                  .code(),
              0);
    // The put's own status comes first, then one for each row. A refused put has no row statuses,
    // so its list is the single EINVAL. Another large put has 202 rows: "k", the 200 filler rows
    // and "n", which makes 203 entries, the last being ERANGE.
    std::vector<int> statuses = {refused ? EINVAL : 0};
    if (!refused) statuses.resize(batch.request.rows_size() + 1, 0);
    if (large && !refused) statuses.back() = ERANGE;
    // The connection is new, and its calls are numbered from 1.
    expected[static_cast<uint32_t>(i + 1)] = statuses;
  }
  for (int i = 0; i < kPuts; ++i) {
    const fs::Result<Incoming> incoming = caller.Receive();
    ASSERT_TRUE(incoming.ok()) << incoming.status().code();
    fs::PutResponse reply;
    ASSERT_TRUE(reply.ParseFromString(incoming->body));
    // Replies are matched by call id, so this loop does not depend on the order in which they
    // arrive.
    const auto call = expected.find(incoming->header.callid());
    ASSERT_NE(call, expected.end()) << incoming->header.callid();
    std::vector<int> statuses = {reply.status()};
    statuses.insert(statuses.end(), reply.rowstatus().begin(), reply.rowstatus().end());
    EXPECT_EQ(statuses, call->second) << "call " << call->first;
    // Taking the entry out makes a second reply to the same call fail the lookup above.
    expected.erase(call);
  }

  // Of the versions of one time, the one put last is read: the small one after the last large.
  const auto got = Get(tablets_[0].fid, {"k", "k0.0", "k3.0", "k18.199"});
  ASSERT_THAT(got.rows(), SizeIs(4));
  EXPECT_EQ(GotRow(got.rows(0)), "q@5=v" + std::to_string(kPuts - 1));
  EXPECT_EQ(GotRow(got.rows(1)), "q@5=" + filler);
  // Put 3 was refused whole, so even its sound rows are absent.
  EXPECT_EQ(GotRow(got.rows(2)), "");
  EXPECT_EQ(GotRow(got.rows(3)), "q@5=" + filler);
}

TEST_F(RowsTest, AScanGoesOnWhereItStopped) {
  Batch batch;
  for (const char* key : {"a", "b", "c"}) batch.Add(key, Cells({{"q", 5, key}}));
  ASSERT_EQ(Put(tablets_[0].fid, batch).status(), 0);

  // The limit of two rows ends the scan early, and the next key is the first row not yet read.
  const auto first = Scan("", "", 2);
  ASSERT_THAT(first.rows(), SizeIs(2));
  EXPECT_EQ(first.nextkey(), "c");
  EXPECT_EQ(reply_payload_.substr(0, 1), "a");
  const auto rest = Scan("c", "");
  ASSERT_THAT(rest.rows(), SizeIs(1));
  EXPECT_EQ(rest.rows(0).keylen(), 1u);
  EXPECT_EQ(rest.nextkey(), "m");  // The tablet is done, the range is not.
  // The range ends inside the tablet, so there is nothing to go on with.
  EXPECT_FALSE(Scan("a", "b").has_nextkey());
  // The second tablet is the table's last, so an open range ends with it.
  EXPECT_FALSE(Scan("n", "").has_nextkey());

  fs::ScanRequest outside;
  tablets_[0].fid.CopyTo(outside.mutable_tablet());
  // "q" belongs to the second tablet. The first is named explicitly, since Scan would otherwise
  // route the request by its start key.
  outside.set_startkey("q");
  EXPECT_EQ(Call<fs::ScanResponse>(tablets_[0].fid, fs::ScanProc, outside).status(), ERANGE);
}

// A scanner's next reply is made while the one before travels, and answers the scanner's next
// request only while it still tells what that request would read.
TEST_F(RowsTest, AScannersReplyMadeAheadAnswersOnlyWhileItHolds) {
  struct Case {
    const char* name;
    std::function<void(const std::string& prefix)> between;
    const char* third_start;  // After the prefix.
    const char* rows;
    bool answered_ahead;
  };
  // The first two fetches read a to d, so the reply made ahead starts at "e". A case either leaves
  // that true, changes a row the reply holds, or asks from another key.
  const std::vector<Case> cases = {
      {"nothing between", [](const std::string&) {}, "e", "e{q@5=e} f{q@5=f}", true},
      {"a row put",
       [&](const std::string& prefix) {
         Batch batch;
         batch.Add(prefix + "f", Cells({{"q", 7, "new"}}));
         ASSERT_EQ(Put(tablets_[0].fid, batch).status(), 0);
       },
       "e", "e{q@5=e} f{q@7=new}", false},
      {"a row deleted",
       [&](const std::string& prefix) {
         Batch batch;
         // The delete is sent with the time 0, and the expected rows show that it still hides the
         // version of time 5.
         batch.Delete(prefix + "e", 0);
         ASSERT_EQ(Put(tablets_[0].fid, batch).status(), 0);
       },
       "e", "f{q@5=f}", false},
      {"another request", [](const std::string&) {}, "d", "d{q@5=d} e{q@5=e}", false},
  };
  // Raised for each case, so a reply made for an earlier case's scanner cannot answer this one.
  uint64_t scanner = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's position in the vector, so the first case has the keys "0a" to "0f".
    const std::string prefix = std::to_string(&c - cases.data());  // Each case its own rows.
    Batch batch;
    for (const char* key : {"a", "b", "c", "d", "e", "f"})
      batch.Add(prefix + key, Cells({{"q", 5, key}}));
    ASSERT_EQ(Put(tablets_[0].fid, batch).status(), 0);

    fs::ScanRequest request;
    // Keeps the scan out of the next case's rows, which sort right behind these.
    request.set_endkey(prefix + "z");
    request.set_maxrows(2);
    request.set_scannerid(++scanner);
    // The counters run on over all the cases, so they are compared with what they were before.
    const uint64_t made = cluster_.tables().shared().scans_made_ahead;
    for (const char* start : {"a", "c"}) {
      request.set_startkey(prefix + start);
      ASSERT_EQ(Scan(request).status(), 0);
    }
    // The reply is made in the background. Without this wait the change below could come first,
    // and the reply would then hold the new rows and be rightly used.
    ASSERT_TRUE(
        test::Eventually([&] { return cluster_.tables().shared().scans_made_ahead > made; }));
    c.between(prefix);

    const uint64_t answered = cluster_.tables().shared().scans_answered_ahead;
    request.set_startkey(prefix + c.third_start);
    const fs::ScanResponse third = Scan(request);
    ASSERT_EQ(third.status(), 0);
    // The loop below turns "0e{q@5=e}" into "e{q@5=e}". It erases the prefix wherever it occurs,
    // which is harmless as long as the prefixes, now 0 to 3, differ from the digits 5 and 7 used
    // as times.
    std::string rows = ScannedRows(third);
    // The keys without their prefix.
    for (size_t at = 0; (at = rows.find(prefix, at)) != std::string::npos;) rows.erase(at, 1), ++at;
    EXPECT_EQ(rows, c.rows);
    // The rows alone would not tell a reply made ahead from a fresh one, so the counter has to
    // move by one or not at all.
    EXPECT_EQ(cluster_.tables().shared().scans_answered_ahead - answered,
              c.answered_ahead ? 1u : 0u);
  }
}

// A tablet split between two fetches answers the next fetch as the split left it, not with the
// reply made before.
TEST_F(RowsTest, AScannersReplyMadeAheadGivesWayToASplit) {
  Batch batch;
  for (const char* key : {"a", "b", "c", "d", "e"}) batch.Add(key, Cells({{"q", 5, key}}));
  ASSERT_EQ(Put(tablets_[0].fid, batch).status(), 0);
  fs::ScanRequest request;
  request.set_maxrows(2);
  request.set_scannerid(7);
  // Set by hand so that the last fetch still goes to this tablet; routed by its start key, it
  // would find the one that took over "e".
  tablets_[0].fid.CopyTo(request.mutable_tablet());
  const uint64_t made = cluster_.tables().shared().scans_made_ahead;
  for (const char* start : {"a", "c"}) {
    request.set_startkey(start);
    ASSERT_EQ(Scan(request).status(), 0);
  }
  // The split must find a finished reply, or the test would not show that such a reply is dropped.
  ASSERT_TRUE(test::Eventually([&] { return cluster_.tables().shared().scans_made_ahead > made; }));
  // The tablet now ends before "d", while the reply made ahead started at "e".
  ASSERT_TRUE(cluster_.tables().SplitAt(tablets_[0].fid, "d").ok());
  request.set_startkey("e");
  EXPECT_EQ(Scan(request).status(), ERANGE);  // The key has left the tablet.
}

TEST_F(RowsTest, AMultiTabletGetAnswersEachTablet) {
  Batch low;
  low.Add("a", Cells({{"q", 5, "low"}}));
  Batch high;
  high.Add("x", Cells({{"q", 5, "high"}}));
  high.Add("y", Cells({{"q", 5, std::string(300, 'y')}}));  // Larger than the rows before it.
  ASSERT_EQ(Put(tablets_[0].fid, low).status(), 0);
  ASSERT_EQ(Put(tablets_[1].fid, high).status(), 0);

  fs::MultiTabletGetRequest request;
  using Keys = std::vector<std::string>;
  // "xx" sorts between the two stored keys and is not stored, which puts a row without bytes in
  // the middle of the second part.
  for (const auto& [tablet, keys] :
       {std::pair(tablets_[0].fid, Keys{"a"}), {tablets_[1].fid, Keys{"x", "xx", "y"}}}) {
    fs::GetRequest* part = request.add_requests();
    tablet.CopyTo(part->mutable_tablet());
    for (const std::string& key : keys) part->add_rows()->set_key(key);
  }
  // One call, routed by the first tablet, carries the parts of both.
  const auto got =
      Call<fs::MultiTabletGetResponse>(tablets_[0].fid, fs::MultiTabletGetProc, request);
  ASSERT_THAT(got.responses(), SizeIs(2));
  // Within its own part.
  const size_t first = Cells({{"q", 5, "high"}}).size();
  // Offsets count from the start of the part, not of the payload, so the bytes of "low" before it
  // do not show here.
  EXPECT_EQ(got.responses(1).rows(0).offset(), 0u);
  EXPECT_EQ(got.responses(1).rows(1).offset(), first);
  EXPECT_EQ(got.responses(1).rows(1).families_size(), 0);  // No such row.
  // The missing row added nothing, so "y" starts where "xx" would have.
  EXPECT_EQ(got.responses(1).rows(2).offset(), first);
  // The parts follow one another without a gap, so a part begins at the summed sizes of those
  // before it.
  EXPECT_EQ(reply_payload_, Cells({{"q", 5, "low"}}) + Cells({{"q", 5, "high"}}) +
                                Cells({{"q", 5, std::string(300, 'y')}}));

  ASSERT_TRUE(cluster_.tables().Move(tablets_[1].fid, tablets_[0].fid.cid).ok());
  const auto stale =
      Call<fs::MultiTabletGetResponse>(tablets_[0].fid, fs::MultiTabletGetProc, request);
  // Staleness is told part by part, and the tablet that stayed is still answered.
  EXPECT_EQ(stale.responses(0).status(), 0);
  EXPECT_EQ(stale.responses(1).status(), ESTALE);
}

TEST_F(RowsTest, TheFaultScriptLengthensShortensAndDamagesRowPayloads) {
  Batch batch;
  batch.Add("a", Cells({{"q", 5, "value"}}));
  ASSERT_EQ(Put(tablets_[0].fid, batch).status(), 0);
  Get(tablets_[0].fid, {"a"});
  // The undamaged payload, kept because the gets below overwrite it.
  const std::string sound = reply_payload_;

  FaultScript& faults = cluster_.faults();
  // The three faults are queued together and the three gets below meet them one at a time, in this
  // order.
  faults.Add(TableCall(fs::GetProc), Fault().AppendPayload(1));
  faults.Add(TableCall(fs::GetProc), Fault().EditReply([](Reply reply) {
    // Drops the last byte of the payload's last slice.
    reply.payload.back() = reply.payload.back().Sub(0, reply.payload.back().size() - 1);
  }));
  faults.Add(TableCall(fs::GetProc), Fault().FlipPayloadByte(0));
  Get(tablets_[0].fid, {"a"});
  EXPECT_EQ(reply_payload_.size(), sound.size() + 1);
  Get(tablets_[0].fid, {"a"});
  EXPECT_EQ(reply_payload_, sound.substr(0, sound.size() - 1));
  Get(tablets_[0].fid, {"a"});
  // A flipped byte keeps the length, so the damage can be seen in the content alone.
  EXPECT_NE(reply_payload_, sound);
  EXPECT_EQ(reply_payload_.size(), sound.size());
}

TEST_F(RowsTest, TheVersionsOfADocumentMergeFieldByField) {
  const fs::Fid table = cluster_.tables().MakeTable("/doc", {.json = true});
  const fs::Fid tablet = cluster_.tables().Tablets(table)[0].fid;
  // Two puts of the same key: the second changes "a" and does not mention "b".
  for (const auto& version : {Document({{"a", 1}, {"b", 2}}), Document({{"a", 3}})}) {
    Batch batch;
    batch.Add("k", version);
    ASSERT_THAT(Put(tablet, batch).rowstatus(), ElementsAre(0));
  }
  const auto got = Get(tablet, {"k"});
  ASSERT_THAT(got.rows(0).families(), SizeIs(1));
  fs::Arena arena;
  const auto merged = fs::DecodeJsonDocFromBuffer(arena, reply_payload_);
  ASSERT_TRUE(merged.ok());
  const auto field = [&](std::string_view name) {
    const int position = (*merged)->FindElement(name);
    // -1 stands for a missing field and cannot be mistaken for the values used here, 1 to 3.
    return position < 0 ? -1 : (*merged)->GetKeyValueAtIndex(position)->value.INT64Value();
  };
  EXPECT_EQ(field("a"), 3);
  // "b" survives from the first version, so the newer document did not replace the older one
  // whole.
  EXPECT_EQ(field("b"), 2);
}

TEST_F(RowsTest, ADocumentPutWithATimeOfItsOwnMergesByThatTime) {
  const fs::Fid table = cluster_.tables().MakeTable("/doc", {.json = true});
  const fs::Fid tablet = cluster_.tables().Tablets(table)[0].fid;
  // Value 1 is put at 200, value 2 at 100 and value 3 without a time, so the reads give 1, 1 and
  // 3: the second put arrives later but counts as older.
  for (const auto& [value, time] : {std::pair(1, 200), std::pair(2, 100), std::pair(3, 0)}) {
    Batch batch;
    batch.Add("k", Document({{"a", value}}));
    batch.request.mutable_rows(0)->set_timestamp(time);
    batch.request.mutable_rows(0)->set_uniq(time == 0 ? 0 : 1);
    tablet.CopyTo(batch.request.mutable_tablet());
    ASSERT_THAT(
        Call<fs::PutResponse>(tablet, fs::PutProc, batch.request, batch.payload).rowstatus(),
        ElementsAre(0));
    const auto got = Get(tablet, {"k"});
    ASSERT_THAT(got.rows(0).families(), SizeIs(1));
    // The put of the time 100 is older than the one before it; one without a time is now.
    EXPECT_EQ(DocumentText(reply_payload_), value == 2 ? "a=1" : "a=" + std::to_string(value));
  }
}

// A stream's families give and take rows only as their entries say; a family without entries
// serves everybody.
TEST_F(RowsTest, AStreamsFamiliesHoldPutsAndScansToTheirEntries) {
  // Edits the table's record in the store directly. The first family, number 1, gets separate
  // entries for writing and reading. The read expression puts its operator last: user 1001 or
  // group 300.
  const auto held = [](table::TableRecord& table) {
    table.attr.set_isstream(true);
    fs::AccessControlExpression* write = table.families[0].add_aces();
    write->set_accesstype(fs::FamilyWriteData);
    write->set_expression("u:1001");
    fs::AccessControlExpression* read = table.families[0].add_aces();
    read->set_accesstype(fs::FamilyReadData);
    read->set_expression("u:1001 g:300 |");
    return Status::Ok();
  };
  ASSERT_EQ(cluster_.tables().shared().store.With(table_, held).code(), 0);
  const int32_t open = kFamily + 1;  // Without entries.

  user_ = kBob;  // Named by neither entry.
  Batch outside;
  outside.Add("a", Cells({{"q", 1, "bob"}}));
  // The same user writes to the second family, so the statuses show that rows are judged one by
  // one.
  outside.Add("b", {{open, Cells({{"r", 1, "bob"}})}});
  EXPECT_THAT(Put(tablets_[0].fid, outside).rowstatus(), ElementsAre(EACCES, 0));

  user_ = kAnn;
  Batch inside;
  inside.Add("a", Cells({{"q", 1, "ann"}}));
  EXPECT_THAT(Put(tablets_[0].fid, inside).rowstatus(), ElementsAre(0));

  user_ = kBob;  // A delete of the whole row writes every family.
  Batch deletes;
  deletes.Delete("a", 0);
  EXPECT_THAT(Put(tablets_[0].fid, deletes).rowstatus(), ElementsAre(EACCES));
  // A scan that meets a row with a closed family is refused as a whole; started at "b", behind
  // that row, it is answered.
  EXPECT_EQ(Scan("a", "").status(), EACCES);
  EXPECT_EQ(Scan("b", "").status(), 0);
  EXPECT_EQ(ScannedRows(Scan("b", "")), "b{r@1=bob}");
  // A get refuses the row alone, and leaves none of its bytes before the next row's.
  const auto got = Get(tablets_[0].fid, {"a", "b"});
  ASSERT_THAT(got.rows(), SizeIs(2));
  EXPECT_EQ(got.rows(0).status(), EACCES);
  EXPECT_THAT(got.rows(0).families(), SizeIs(0));
  EXPECT_EQ(got.rows(1).status(), 0);
  EXPECT_EQ(got.rows(1).offset(), 0u);
  // The cell is in the second family, but being the row's only one it is shown without a number.
  EXPECT_EQ(GotRow(got.rows(1)), "r@1=bob");
  // The payload is exactly the second row's block, so nothing of the refused row was sent.
  EXPECT_EQ(got.rows(1).families(0).cflen(), reply_payload_.size());

  for (const Credentials& reader : {kAnn, kEve}) {  // By the user, and by the group.
    user_ = reader;
    const auto scanned = Scan("", "");
    EXPECT_EQ(scanned.status(), 0);
    EXPECT_EQ(ScannedRows(scanned), "a{q@1=ann} b{r@1=bob}");
  }
}

// The same table on a cluster with security on, where rows travel encrypted.
class SecureRowsTest : public RowsTest {
 protected:
  SecureRowsTest() : RowsTest({.secure = true, .files = {.wire_security = true}}) {}

  // Stores one row under a fresh key that travels in the request. The batch is filled before
  // sealing, so the row lengths and the checksum describe the plain bytes, while encryptedlen is
  // the size of the sealed payload.
  void PutSealed(const fs::Fid& tablet, const std::string& key, const std::string& cells) {
    Batch batch;
    batch.Add(key, cells);
    const std::string sealing = RandomKey();
    batch.request.mutable_putkey()->set_key(sealing);
    batch.payload = Seal(sealing, batch.payload);
    batch.request.set_encryptedlen(batch.payload.size());
    EXPECT_EQ(Put(tablet, batch).status(), 0);
  }
};

TEST_F(SecureRowsTest, ProtectedTablesTakeAndGiveRowsEncrypted) {
  Batch plain;
  plain.Add("a", Cells({{"q", 5, "secret"}}));
  EXPECT_EQ(Put(tablets_[0].fid, plain).status(), fs::kErrPlainTextRefused);

  Batch sealed = plain;
  const std::string key = RandomKey();
  sealed.request.mutable_putkey()->set_key(key);
  sealed.payload = Seal(key, plain.payload);
  sealed.request.set_encryptedlen(sealed.payload.size());
  EXPECT_EQ(Put(tablets_[0].fid, sealed).status(), 0);
  // One flipped bit keeps the length right, so it is the opening of the payload that fails.
  sealed.payload.back() ^= 1;
  EXPECT_EQ(Put(tablets_[0].fid, sealed).status(), EBADMSG);

  const auto got = Get(tablets_[0].fid, {"a"});
  // The reply brings the key it was sealed under, and the test opens the payload with that one,
  // not with the put's.
  ASSERT_TRUE(got.has_getkey());
  const std::string expected = Cells({{"q", 5, "secret"}});
  EXPECT_EQ(reply_payload_.size(), expected.size() + kSealOverhead);
  EXPECT_EQ(Unseal(got.getkey().key(), reply_payload_), expected);
  EXPECT_TRUE(Get(tablets_[0].fid, {"b"}).has_getkey());
  EXPECT_EQ(reply_payload_, "");  // Nothing stays nothing.

  // A row that an edit takes out leaves the others sealed under the reply's key.
  cluster_.faults().Add(TableCall(fs::GetProc), Fault().Edit<fs::GetResponse>([](auto& reply) {
    reply.mutable_rows(0)->set_status(ERANGE);
  }));
  // "a" is stored but the edit turns it into an error, and "b" does not exist, so no bytes are
  // left to seal.
  const auto edited = Get(tablets_[0].fid, {"a", "b"});
  EXPECT_EQ(reply_payload_, "");
  ASSERT_TRUE(edited.has_getkey());
  // A second stored row, so that the next edit leaves something behind.
  PutSealed(tablets_[0].fid, "c", Cells({{"q", 5, "more"}}));
  cluster_.faults().Add(TableCall(fs::GetProc), Fault().Edit<fs::GetResponse>([](auto& reply) {
    reply.mutable_rows(0)->set_status(EFBIG);
  }));
  const auto rest = Get(tablets_[0].fid, {"a", "c"});
  // With the bytes of "a" gone, "c" moves to the front, and the payload opens to its block alone.
  EXPECT_EQ(rest.rows(1).offset(), 0u);
  EXPECT_EQ(Unseal(rest.getkey().key(), reply_payload_), Cells({{"q", 5, "more"}}));
}

}  // namespace
}  // namespace vorn::standin

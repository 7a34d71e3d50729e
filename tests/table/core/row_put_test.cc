// The put of rows, and the payload that travels behind it, against the stand-in's table service.

#include <atomic>
#include <thread>

#include "base/arena.h"
#include "base/iov_array.h"
#include "base/page_list.h"
#include "base/status_codes.h"
#include "base/xor_crc32.h"
#include "cldb/cid_cache.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "security/encryption.h"
#include "standin/net/cipher.h"
#include "support/cluster_test.h"
#include "table/core/row_payload.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using testing::ElementsAre;

// The vectors point into `bytes`, so the string must outlive them and must not be resized. The
// lengths are not checked against its size; the caller has to keep their sum within it.
std::vector<iovec> VectorsOf(std::string& bytes, std::initializer_list<size_t> lengths) {
  std::vector<iovec> vectors;
  size_t offset = 0;
  for (const size_t length : lengths) {
    vectors.push_back({bytes.data() + offset, length});
    offset += length;
  }
  return vectors;
}

TEST(RequestPayloadTest, RowsAreEncryptedOnceIntoPagesAndSentAgainAsTheyWere) {
  std::string plain(20000, '\0');
  // The bytes run through a repeating pattern rather than one value, so a piece copied to the
  // wrong place changes the result.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
  // The single byte in front puts the following vectors at odd offsets, so the encryption has to
  // carry on across uneven boundaries. 1 + 12000 + 7999 makes up the 20000.
  const std::vector<iovec> vectors = VectorsOf(plain, {1, 12000, 7999});
  RequestPayload payload(vectors);

  int sealed = 0;
  uint32_t length = 0;
  std::string key;
  // Called when the payload is sealed, with the length and key that belong in the request. The key
  // is copied here because the view is not known to outlive the call.
  const RequestPayload::SealFields fields = [&](uint32_t l, std::string_view k) {
    ++sealed;
    length = l;
    key = k;
  };

  // In the clear it is the caller's own vectors.
  const Result<std::span<const iovec>> clear = payload.ForAttempt(nullptr, false, fields);
  ASSERT_OK(clear.status());
  // The same pointer, not just equal bytes: a payload in the clear is not copied, and the callback
  // is not run for it.
  EXPECT_EQ(clear->data(), vectors.data());
  EXPECT_EQ(sealed, 0);

  const Result<std::span<const iovec>> first = payload.ForAttempt(nullptr, true, fields);
  ASSERT_OK(first.status());
  std::vector<size_t> lengths;
  std::string sent;
  for (const iovec& page : *first) {
    lengths.push_back(page.iov_len);
    sent.append(static_cast<const char*>(page.iov_base), page.iov_len);
  }
  // Sealing adds 32 bytes, so 20000 becomes 20032, which is two pages of 8192 and a rest of 3648.
  EXPECT_THAT(lengths, ElementsAre(8192u, 8192u, 3648u));
  EXPECT_EQ(length, 20032u);
  EXPECT_EQ(key.size(), 32u);
  const Result<std::string> opened = DecryptToString(key, sent);
  ASSERT_OK(opened.status());
  EXPECT_EQ(*opened, plain);

  // Once encrypted, every later attempt sends those bytes, even one that would go in the clear.
  for (const bool encrypt : {true, false}) {
    const Result<std::span<const iovec>> again = payload.ForAttempt(nullptr, encrypt, fields);
    ASSERT_OK(again.status());
    // Pointer equality shows that the pages were kept. A resend must match the key and length
    // already written to the request, so even an attempt that asks for clear bytes gets the sealed
    // ones.
    EXPECT_EQ(again->data(), first->data());
  }
  EXPECT_EQ(sealed, 1);
}

TEST(RequestPayloadTest, AnEmptyPayloadStaysEmptyAndAKeyWithoutBytesIsRefused) {
  RequestPayload payload({});
  // Starts at 1 so that the zero below proves that the callback ran. An empty payload does not
  // gain the 32 bytes that sealing otherwise adds.
  uint32_t length = 1;
  const Result<std::span<const iovec>> sealed =
      payload.ForAttempt(nullptr, true, [&](uint32_t l, std::string_view) { length = l; });
  ASSERT_OK(sealed.status());
  EXPECT_TRUE(sealed->empty());
  EXPECT_EQ(length, 0u);

  EXPECT_EQ(CheckPayloadKey({}), EINVAL);
  EXPECT_EQ(CheckPayloadKey(std::string_view("", 0)), EINVAL);
  EXPECT_OK(CheckPayloadKey(std::string(32, 'k')));
}

class RowPutTest : public test::ClusterTest {
 protected:
  RowPutTest() : test::ClusterTest({.secure = true}) {}

  TableClient& tables() { return client().Attached<TableClient>(); }

  // A table with one tablet, opened by the client.
  Table& OpenTable(bool protect) {
    fid_ = cluster_.tables().MakeTable("/t");
    // Set before the table is opened, so the client learns of it with the attributes. A test that
    // wants the client to hold outdated attributes changes the setting after this function
    // instead.
    if (protect) files().SetWireSecurity("/t", true);
    Result<InodeRef> opened = tables().opener().OpenTable("/t");
    EXPECT_OK(opened.status());
    // Holding the inode keeps the returned table reference valid for the rest of the test.
    inode_ = *std::move(opened);
    return inode_->Attached<Table>();
  }

  Fid Tablet() { return cluster_.tables().Tablets(fid_).front().fid; }

  // One row whose key is all of the payload.
  Status Put(Table& table, size_t size, PutResponse* reply) {
    // The row is kept in a member, so the bytes stay in place during the put and can be compared
    // with what arrived afterwards.
    row_.assign(size, 'r');
    PutRequest request;
    CompressedRow* row = request.add_rows();
    row->set_keylen(size);
    row->set_rowlen(size);
    // Computed over the plain row, before any encryption.
    row->set_crc(XorCrc32::Compute(row_));
    const iovec vector = {row_.data(), row_.size()};
    return tables().rows().DBPutRPC(table, Tablet(), request, reply, {&vector, 1});
  }

  static standin::Match Puts() { return TableCall(PutProc); }

  Fid fid_;
  InodeRef inode_;
  std::string row_;
};

TEST_F(RowPutTest, ProtectedRowsTravelEncryptedAndAResendCarriesTheSameBytesAndKey) {
  Table& table = OpenTable(true);
  // One retry answer forces exactly one resend, which gives two puts to compare.
  faults().Add(Puts(), Fault().Answer(kErrServerRetry), 1);
  // The counter is shared by the whole process, so the test looks at the difference.
  const uint64_t sent_before = clientStats.dbRowsSent.load();
  PutResponse reply;
  ASSERT_OK(Put(table, 20000, &reply));
  EXPECT_THAT(reply.rowstatus(), ElementsAre(0));
  // The counter goes by sends: one row sent twice counts as two.
  EXPECT_EQ(clientStats.dbRowsSent.load() - sent_before, 2u);

  const std::vector<standin::Request> puts = log().Requests(Puts());
  ASSERT_EQ(puts.size(), 2u);
  const auto first = puts[0].As<PutRequest>();
  const auto second = puts[1].As<PutRequest>();
  EXPECT_EQ(puts[0].payload.view().size(), 20032u);
  EXPECT_EQ(first.encryptedlen(), 20032u);
  EXPECT_EQ(first.putkey().key().size(), 32u);
  EXPECT_FALSE(puts[0].creds.has_value());
  EXPECT_EQ(Fid::From(first.tablet()), Tablet());
  EXPECT_EQ(second.putkey().key(), first.putkey().key());
  // Both key and payload are the same, so the rows were sealed once and sent again, not sealed
  // anew for the second attempt.
  EXPECT_EQ(puts[1].payload.view(), puts[0].payload.view());
  EXPECT_TRUE(cluster_.tables().Tablets(fid_).front().rows.Contains(row_));
}

TEST_F(RowPutTest, APlainPutThatIsRefusedGoesAgainEncryptedAfterTheAttributesAreReadAgain) {
  Table& table = OpenTable(false);
  // Changed behind the client's back: it still believes the table is unprotected and sends the
  // first put in the clear.
  files().SetWireSecurity("/t", true);
  PutResponse reply;
  ASSERT_OK(Put(table, 100, &reply));
  const std::vector<standin::Request> puts = log().Requests(Puts());
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_FALSE(puts[0].As<PutRequest>().has_putkey());
  EXPECT_EQ(puts[0].payload.view().size(), 100u);
  EXPECT_TRUE(puts[1].As<PutRequest>().has_putkey());
  // The 100 bytes of the first attempt plus the 32 that sealing adds.
  EXPECT_EQ(puts[1].payload.view().size(), 132u);
  // The attributes were read between the two.
  std::vector<uint16_t> order;
  for (const standin::Request& request : log().Requests()) {
    if ((request.program == 35 && request.procedure == PutProc) ||
        (request.program == 28 && request.procedure == GetattrProc)) {
      order.push_back(request.procedure);
    }
  }
  ASSERT_GE(order.size(), 3u);
  // Only the last three entries are compared, since opening the table may have read attributes as
  // well.
  EXPECT_THAT(std::vector<uint16_t>(order.end() - 3, order.end()),
              ElementsAre(PutProc, GetattrProc, PutProc));
}

TEST_F(RowPutTest, ARefusalInTheClearThatTheAttributesDoNotExplainEndsThePutAtOnce) {
  Table& table = OpenTable(false);
  log().Clear();
  // Refused in the clear whatever the attributes say; under hard mount the put would go again and
  // again, each time as it was.
  faults().Add(Puts(), Fault().Answer(kErrPlainTextRefused), 20);
  PutResponse reply;
  EXPECT_EQ(Put(table, 100, &reply), Status(kErrPlainTextRefused));
  EXPECT_EQ(log().Count(Puts()), 1u);
  // The client reads the attributes once to look for a reason. They still say unprotected, so
  // another attempt would be the same as the first, and the refusal is returned.
  EXPECT_EQ(log().Count(standin::FileCall(GetattrProc)), 1u);
}

TEST_F(RowPutTest, TellsWhetherAnAttemptWentUnansweredWhateverTheResult) {
  // A caller that numbers its rows needs to know whether a server may hold them.
  SetProperty("fs.vorn.rpc.timeout", "30");
  Table& table = OpenTable(false);
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    Status result;
    bool unanswered;
  };
  // The flag depends on whether a reply was ever lost, not on the outcome. In LostThenStale the
  // put ends in ESTALE, but the first attempt may have stored the rows, so the flag must be true
  // even though a later attempt was answered.
  const std::vector<Case> cases = {
      {"Answered", {}, Status::Ok(), false},
      {"AnsweredAfterARetry", {Fault().Answer(kErrServerRetry)}, Status::Ok(), false},
      {"LostThenStored", {Fault().LoseReply()}, Status::Ok(), true},
      {"LostThenStale",
       {Fault().LoseReply(), Fault().Answer(ESTALE), Fault().Answer(ESTALE)},
       Status(ESTALE),
       true},
      {"LostThenExpiredTicket",
       {Fault().LoseReply(), Fault().Answer(kErrTicketExpired)},
       Status(kErrTicketExpired),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faults().Clear();
    for (const Fault& fault : c.faults) faults().Add(Puts(), fault);
    row_.assign(10, 'u');
    PutRequest request;
    CompressedRow* row = request.add_rows();
    row->set_keylen(10);
    row->set_rowlen(10);
    row->set_crc(XorCrc32::Compute(row_));
    const iovec vector = {row_.data(), row_.size()};
    PutResponse reply;
    // Starts as the opposite of what is expected, so the call has to write it in either case.
    bool unanswered = !c.unanswered;
    std::atomic<bool> done = false;
    // The put runs on its own thread because after a lost reply it waits for a timeout on the
    // test's clock, and that clock moves only when this thread advances it.
    std::jthread caller([&] {
      EXPECT_EQ(tables().rows().DBPutRPC(table, Tablet(), request, &reply, {&vector, 1}, nullptr,
                                         &unanswered),
                c.result);
      done = true;
    });
    ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] { return done.load(); }));
    // Joined before the flag is compared, so the put is over and its write to the flag is visible.
    caller.join();
    EXPECT_EQ(unanswered, c.unanswered);
  }
}

TEST_F(RowPutTest, AnUnprotectedTableGetsTheCallersBytesAsTheyAre) {
  Table& table = OpenTable(false);
  PutResponse reply;
  ASSERT_OK(Put(table, 50, &reply));
  const standin::Request put = log().Last(Puts());
  EXPECT_FALSE(put.As<PutRequest>().has_putkey());
  // Neither field may be present, because a length or key would describe a payload that was not
  // sealed.
  EXPECT_FALSE(put.As<PutRequest>().has_encryptedlen());
  EXPECT_EQ(put.payload.view(), row_);
}

class RowReadTest : public RowPutTest {
 protected:
  // A protected table that holds one row whose key is `size` bytes.
  Table& TableWithRow(size_t size) {
    Table& table = OpenTable(true);
    PutResponse reply;
    EXPECT_OK(Put(table, size, &reply));
    return table;
  }

  Status Scan(Table& table, ScanBuffer& buffer, std::vector<RpcBinding*>* servers = nullptr) {
    // Both limits are far above what these tests return, so the size of a reply is decided by the
    // fault and not by the scan.
    ScanRequest request;
    request.set_prefetchbytes(1 << 20);
    request.set_maxrows(100);
    ScanResponse reply;
    return tables().rows().DBScanRPC(table, Tablet(), request, &reply, servers, buffer);
  }

  Status Get(Table& table, iovec* out) {
    GetRequest request;
    // The key is not in the table, so an unaltered reply has no rows to place and `out` should
    // stay as it was.
    request.add_rows()->set_key("missing");
    GetResponse reply;
    return tables().rows().DBGetRPC(table, Tablet(), request, &reply, out, arena_);
  }

  static standin::Match Scans() { return TableCall(ScanProc); }

  // A scan reply of one row that is all key, `plain`, sealed under `key` if there is one. `more`
  // bytes of payload follow that its row does not describe.
  static Fault ScanReplyOf(std::string plain, std::string key = {}, int more = 0) {
    return Fault().EditReply([plain, key, more](standin::Reply reply) {
      ScanResponse scan;
      scan.ParsePartialFromString(reply.body);
      scan.clear_rows();
      scan.clear_scankey();
      scan.add_rows()->set_keylen(plain.size());
      std::string bytes = plain;
      if (!key.empty()) {
        scan.mutable_scankey()->set_key(key);
        bytes = standin::Seal(key, plain);
      }
      if (more > 0) bytes.append(more, 'x');
      if (more < 0) bytes.resize(bytes.size() + more);
      reply.payload.clear();
      reply.payload.emplace_back(std::move(bytes));
      reply.body = scan.SerializePartialAsString();
    });
  }

  Arena arena_;
};

TEST_F(RowReadTest, AnEncryptedScanReplyIsOpenedInTheBufferItLandedIn) {
  Table& table = TableWithRow(100);
  const std::string plain(10000, 'p');
  // Smaller than the reply on purpose, so the client has to replace the buffer with one of 10032
  // bytes.
  ScanBuffer buffer{.bytes = std::make_unique<char[]>(4096), .capacity = 4096};
  std::vector<RpcBinding*> servers;
  faults().Add(Scans(), ScanReplyOf(plain, std::string(32, 'k')), 1);
  ASSERT_OK(Scan(table, buffer, &servers));
  EXPECT_EQ(buffer.capacity, 10032u);  // The reply as it came.
  EXPECT_EQ(buffer.length, 10000u);
  EXPECT_EQ(std::string_view(buffer.bytes.get(), buffer.length), plain);
  // An empty key tells the caller that the rows are already open and start at the front of the
  // buffer.
  EXPECT_TRUE(buffer.key.empty());
  EXPECT_FALSE(servers.empty());

  // In the clear the rows land in the caller's buffer, which is kept while they fit.
  faults().Add(Scans(), ScanReplyOf(std::string(600, 'q')), 1);
  const char* kept = buffer.bytes.get();
  ASSERT_OK(Scan(table, buffer));
  // 600 bytes fit in the 10032 left from the first scan, so neither the pointer nor the capacity
  // may change.
  EXPECT_EQ(buffer.bytes.get(), kept);
  EXPECT_EQ(buffer.capacity, 10032u);
  EXPECT_EQ(std::string_view(buffer.bytes.get(), buffer.length), std::string(600, 'q'));
}

TEST_F(RowReadTest, ASealedScanReplyLeftForTheCallerOpensInPlace) {
  Table& table = TableWithRow(100);
  const std::string plain(10000, 'p');
  ScanBuffer buffer{.open_later = true};
  faults().Add(Scans(), ScanReplyOf(plain, std::string(32, 'k')), 1);
  ASSERT_OK(Scan(table, buffer));
  EXPECT_EQ(buffer.key, std::string(32, 'k'));
  EXPECT_EQ(buffer.sealed_length, 10032u);
  // The plain length is known before anything is opened: 10032 less the 32 that sealing added.
  EXPECT_EQ(buffer.length, 10000u);
  // The bytes are still the sealed reply.
  EXPECT_EQ(standin::Unseal(buffer.key, std::string_view(buffer.bytes.get(), 10032)), plain);
  ASSERT_OK(
      OpenScanRows(buffer.key, buffer.bytes.get(), buffer.sealed_length, buffer.length, Tablet()));
  // Opened in place, the rows do not start at the front of the buffer but at this offset, and the
  // caller has to add it itself.
  EXPECT_EQ(std::string_view(buffer.bytes.get() + kOpenedScanRowsOffset, buffer.length), plain);

  // A reply in the clear has nothing to open.
  faults().Add(Scans(), ScanReplyOf(std::string(600, 'q')), 1);
  ASSERT_OK(Scan(table, buffer));
  // The buffer still had the key of the scan before. It must be emptied here, or the caller would
  // try to open rows that came in the clear.
  EXPECT_TRUE(buffer.key.empty());
  EXPECT_EQ(std::string_view(buffer.bytes.get(), buffer.length), std::string(600, 'q'));
}

TEST_F(RowReadTest, AFlippedByteFailsTheScanWithTheDecryptionsError) {
  Table& table = TableWithRow(100);
  for (const bool open_later : {false, true}) {
    SCOPED_TRACE(open_later ? "opened by the caller" : "opened by the request");
    // Byte 40 lies within the 132 sealed bytes. The length stays right, so the fault can be
    // noticed only when the bytes are opened.
    faults().Add(Scans(),
                 ScanReplyOf(std::string(100, 'p'), std::string(32, 'k')).FlipPayloadByte(40), 1);
    const size_t before = log().Count(Scans());
    ScanBuffer buffer{.open_later = open_later};
    const Status scanned = Scan(table, buffer);
    // With `open_later` the scan may succeed and the error then comes from opening; otherwise the
    // scan has to report it. Either way the caller sees EIO.
    const Status opened = scanned.ok() ? OpenScanRows(buffer.key, buffer.bytes.get(),
                                                      buffer.sealed_length, buffer.length, Tablet())
                                       : scanned;
    EXPECT_EQ(open_later ? opened : scanned, Status(EIO));
    // A reply that fails to open is not asked for again.
    EXPECT_EQ(log().Count(Scans()), before + 1);
  }
}

TEST_F(RowReadTest, APayloadThatItsRowsDoNotDescribeEndsTheRequestAfterOneSend) {
  Table& table = TableWithRow(100);
  struct Case {
    const char* what;
    Fault fault;
  };
  // The row says 50 bytes, so 82 are due when sealed and 50 in the clear. These replies carry 83,
  // 81 and 51.
  const Case cases[] = {
      {"one byte longer", ScanReplyOf(std::string(50, 'p'), std::string(32, 'k'), 1)},
      {"one byte shorter", ScanReplyOf(std::string(50, 'p'), std::string(32, 'k'), -1)},
      {"in the clear, longer", ScanReplyOf(std::string(50, 'p'), {}, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = log().Count(Scans());
    faults().Add(Scans(), c.fault, 1);
    ScanBuffer buffer;
    EXPECT_EQ(Scan(table, buffer), EINVAL);
    EXPECT_EQ(log().Count(Scans()), before + 1);
    // The buffer must claim no rows after the error, so a caller cannot read bytes that were never
    // accepted.
    EXPECT_EQ(buffer.length, 0u);
    faults().Add(Scans(), ScanReplyOf(std::string(50, 'p'), std::string(32, 'k')), 1);
    ASSERT_OK(Scan(table, buffer));  // The connection is still in step.
    EXPECT_EQ(buffer.length, 50u);
  }

  // The 7 is a marker: it shows at the end whether a get that found nothing wrote to the vector.
  iovec out = {nullptr, 7};
  // No row is found, so no payload is due, and a single extra byte is enough to refuse the reply.
  faults().Add(TableCall(GetProc), Fault().AppendPayload(1), 1);
  EXPECT_EQ(Get(table, &out), EINVAL);
  // Here a row is described, but it starts at offset 1000 in a payload of 33 bytes. The offset has
  // to be checked before the row is placed.
  faults().Add(TableCall(GetProc),
               Fault()
                   .Edit<GetResponse>([](GetResponse& reply) {
                     reply.mutable_rows(0)->set_offset(1000);
                     FamilyValueIndex* family = reply.mutable_rows(0)->add_families();
                     family->set_cfid(1);
                     family->set_cflen(1);
                   })
                   .AppendPayload(33),
               1);
  EXPECT_EQ(Get(table, &out), EINVAL);
  EXPECT_EQ(log().Count(TableCall(GetProc)), 2u);
  ASSERT_OK(Get(table, &out));
  EXPECT_EQ(out.iov_len, 7u);  // No rows found: nothing placed.
}

TEST_F(RowReadTest, AMultiTabletGetIsSentOnceOnTheCallersBindingAndItsResponsesMustMatch) {
  Table& table = TableWithRow(100);
  MultiTabletGetRequest request;
  for (int i = 0; i < 2; ++i) {
    GetRequest* get = request.add_requests();
    Tablet().CopyTo(get->mutable_tablet());
    get->add_rows()->set_key("missing");
  }
  MultiTabletGetResponse reply;
  IovArray out(false);
  // Without a binding nothing is sent, and the error comes back negative, unlike the positive
  // codes further down.
  EXPECT_EQ(tables().rows().DBMultiTabletGetRPC(table, request, &reply, out, arena_, nullptr),
            -ENOENT);
  EXPECT_EQ(log().Count(TableCall(MultiTabletGetProc)), 0u);

  const Result<std::vector<RpcBinding*>> servers =
      client().cid_cache().GetAllBindings(Tablet().cid, true);
  ASSERT_OK(servers.status());
  ASSERT_FALSE(servers->empty());
  ASSERT_EQ(
      tables().rows().DBMultiTabletGetRPC(table, request, &reply, out, arena_, servers->front()),
      0);
  // One vector for each of the two gets, even though neither key was found.
  EXPECT_EQ(out.niovs(), 2);

  // Repeats the first response, so three come back for two requests and they can no longer be
  // paired by position.
  faults().Add(TableCall(MultiTabletGetProc),
               Fault().Edit<MultiTabletGetResponse>([](MultiTabletGetResponse& reply) {
                 *reply.add_responses() = reply.responses(0);
               }),
               1);
  IovArray again(false);
  EXPECT_EQ(
      tables().rows().DBMultiTabletGetRPC(table, request, &reply, again, arena_, servers->front()),
      EINVAL);
  // A single put is sent again after this status, as the put tests show. Here it goes straight
  // back to the caller, who chose the server and has to decide what to do next.
  faults().Add(TableCall(MultiTabletGetProc), Fault().Answer(kErrServerRetry), 1);
  EXPECT_EQ(
      tables().rows().DBMultiTabletGetRPC(table, request, &reply, again, arena_, servers->front()),
      kErrServerRetry);
  // The good call, the one with an extra response and the one told to retry, each sent once.
  EXPECT_EQ(log().Count(TableCall(MultiTabletGetProc)), 3u);
}

}  // namespace
}  // namespace vorn::fs

#include "table/core/bulk_requests.h"

#include <cstring>
#include <limits>

#include "file/names/cached_paths.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "proto/security.pb.h"
#include "standin/streams/streams_service.h"
#include "support/cluster_test.h"
#include "support/log_capture.h"
#include "table/core/table_client.h"
#include "table/segment/spill.h"
#include "table/segment/spill_writer.h"
#include "table/segment/table_schema_base.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::SizeIs;

class BulkRequestsTest : public test::ClusterTest {
 protected:
  BulkRequests& bulk() { return client().Attached<TableClient>().bulk(); }
  // Matches by procedure alone, so counts taken with it include each event sent since the test
  // began, whatever its stream or outcome.
  static standin::Match Events() { return standin::StreamCall(LogCompactionEventProc); }
};

TEST_F(BulkRequestsTest, ACompactionEventReachesTheMasterOfTheStreamsContainer) {
  const Fid stream = cluster_.tables().MakeTable("/s");
  ASSERT_OK(bulk().AddLogCompactionEvent(stream, CompactionDisable, std::nullopt, 0));
  ASSERT_OK(bulk().AddLogCompactionEvent(stream, CompactionEnable, "topic", 7));

  EXPECT_EQ(log().Count(Events()), 2u);
  EXPECT_EQ(log().Last(Events()).node, cluster_.MasterOf(stream.cid).id());
  EXPECT_TRUE(log().Last(Events()).creds.has_value());
  const auto events = cluster_.streams().CompactionEvents();
  ASSERT_THAT(events, SizeIs(2));
  EXPECT_EQ(events[0].stream, stream);
  // 0x08 is the protobuf tag of field 1 as a varint and 0x00 its value, so one field is sent
  // explicitly as zero and nothing else is, neither a topic name nor its number. The length 2 is
  // passed because the literal contains a NUL byte, at which a plain C string would end.
  EXPECT_EQ(events[0].event.SerializeAsString(), std::string("\x08\x00", 2));
  EXPECT_EQ(events[1].event.topicname(), "topic");
  EXPECT_EQ(events[1].event.topicuniq(), 7);
}

TEST_F(BulkRequestsTest, AnUnknownSettingSendsNothingAndTheServersAnswerIsReturned) {
  const Fid stream = cluster_.tables().MakeTable("/s");
  // 3 is cast past the enum to reach the argument check. EINVAL must come from the client itself,
  // which the count of zero sends below confirms.
  EXPECT_EQ(bulk().AddLogCompactionEvent(stream, static_cast<CompactionConfig>(3), std::nullopt, 0),
            EINVAL);
  EXPECT_EQ(log().Count(Events()), 0u);

  // The fault covers one send only. A client that tried again would get past it and return success
  // with two sends in the log, so ERANGE and a count of 1 together show that the answer is final.
  faults().Add(Events(), standin::Fault().Answer(ERANGE), 1);
  EXPECT_EQ(bulk().AddLogCompactionEvent(stream, CompactionDisable, std::nullopt, 0), ERANGE);
  EXPECT_EQ(log().Count(Events()), 1u);
}

TEST_F(BulkRequestsTest, AServiceWithoutTheProcedureEndsTheEventAfterOneSendUnderHardMount) {
  const Fid stream = cluster_.tables().MakeTable("/s");
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  faults().Add(Events(), standin::Fault().Reject(), 5);  // a retry would succeed after these
  // Trying again through the five rejections would end in success on the sixth send. ENOSYS with a
  // single logged send shows that the first rejection ends the call.
  EXPECT_EQ(bulk().AddLogCompactionEvent(stream, CompactionDisable, std::nullopt, 0), ENOSYS);
  EXPECT_EQ(log().Count(Events()), 1u);
  EXPECT_THAT(trace.Text(), testing::HasSubstr("AddLogCompactionEvent failed as "
                                               "yfs.feature.db.streams.v6dot1.support"));
}

// Segment files as a bulk load writes them, of one family with the id 1.
class OneFamily : public TableSchemaBase, public FamilyTimeRangeSource {
 public:
  OneFamily() { family_.set_familyid(1); }
  // Returns a pointer into this object, so the schema has to outlive whatever keeps the result.
  // WriteSegment declares it before the spill and the writer, which are therefore destroyed first.
  const SchemaFamily* FindFamily(int32_t id) const override { return id == 1 ? &family_ : nullptr; }
  bool IsCompressionDisabled() const override { return false; }
  // Both bounds are 5, the number WriteSegment also passes to StartRow for each row. The outputs
  // are set even for an unknown id, so a caller must go by the returned bool.
  bool FindTimeRange(int32_t id, int64_t* least, int64_t* most) override {
    *least = *most = 5;
    return id == 1;
  }

 private:
  SchemaFamily family_;
};

struct SegmentFile {
  Fid fid;
  SpillMapEntry entry;  // As the writer made it, with the usage that the import copy carries.
};

// Builds segment files and the requests that name them, and reads tables back to see which rows
// arrived.
class ImportTest : public BulkRequestsTest {
 protected:
  // Writes the rows (key, value) as the segment file `path`, of an incremental load with its Bloom
  // bits or of a full one.
  SegmentFile WriteSegment(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& rows,
                           bool incremental = false) {
    OneFamily schema;
    const int32_t families[] = {1};
    auto spill = Spill::Create(families, &schema, true, nullptr, false);
    EXPECT_TRUE(spill.ok());
    for (const auto& [key, value] : rows) {
      (*spill)->StartRow(key, 5);
      EXPECT_OK((*spill)->AddData(1, value, nullptr));
      EXPECT_TRUE((*spill)->FinishRow(nullptr));
    }
    const Fid fid = cluster_.files().MakeFile(path);
    SpillWriter writer;
    bool need_file = false;
    // A full load gives the writer its file id here, while an incremental one leaves it empty. The
    // writer then reports through need_file whether it still wants an id, which is supplied before
    // the first region is requested.
    EXPECT_OK(writer.Init(spill->get(),
                          {.segFid = incremental ? std::optional<Fid>() : fid,
                           .familyInfo = &schema,
                           .bloomOn = incremental},
                          &need_file));
    if (need_file) {
      EXPECT_OK(writer.UpdateSpillFid(fid));
    }
    std::string bytes;
    // Puts the file together in memory from the regions, each placed at its own offset rather than
    // appended.
    for (;;) {
      SpillWriteRegion region;
      EXPECT_OK(writer.GetNextWriteRegion(&region));
      uint64_t at = region.offset;
      for (const iovec& piece : region.iovecs) {
        // Grows the buffer only when a piece ends beyond it, filling any gap with zeros. With 10
        // bytes held, a piece of 4 bytes at offset 12 grows it to 16 and leaves bytes 10 and 11
        // zero; a piece that lies within the buffer overwrites in place.
        if (bytes.size() < at + piece.iov_len) bytes.resize(at + piece.iov_len, '\0');
        std::memcpy(bytes.data() + at, piece.iov_base, piece.iov_len);
        at += piece.iov_len;
      }
      // The usage must be reported before GetSpillMapEntry is called below, since the entry
      // returned there is what goes into the import request.
      if ((region.flags & SpillWriteRegion::kFlush) != 0) writer.AddSpillUsageNumBlocks(0, 1);
      // Tested after the copy, because the last region can carry data of its own.
      if ((region.flags & SpillWriteRegion::kLast) != 0) break;
    }
    cluster_.files().Write(path, 0, bytes);
    return {fid, writer.GetSpillMapEntry()};
  }

  // The key range is whatever the caller claims and is not derived from the rows, which lets a
  // test claim a range that the file does not have.
  static ImportSegment Segment(const SegmentFile& file, std::string first, std::string last) {
    ImportSegment segment;
    *segment.mutable_smentry() = file.entry;
    segment.set_startkey(std::move(first));
    segment.set_endkey(std::move(last));
    return segment;
  }

  ImportSegmentRequest SegmentsFor(const standin::table::Tablet& tablet,
                                   std::vector<ImportSegment> segments) {
    ImportSegmentRequest request;
    tablet.fid.CopyTo(request.mutable_tablet());
    // Credentials are put into the request here because SendSegmentImportRequest adds none itself.
    EXPECT_OK(client().credentials().AddCredentials(request.mutable_creds()));
    for (ImportSegment& segment : segments) *request.add_segments() = std::move(segment);
    return request;
  }

  std::map<std::string, std::string> Rows(const Fid& table) {
    std::map<std::string, std::string> rows;
    for (const auto& tablet : cluster_.tables().Tablets(table)) {
      for (auto row = tablet.rows.From({}); row.Valid(); row.Next()) {
        // Appends, so the blocks of one key are joined in order. A row imported twice would show
        // up as a longer value instead of being hidden by an overwrite.
        for (const auto& block : row.row().blocks) rows[row.key()] += block.bytes;
      }
    }
    return rows;
  }

  static standin::Match Imports() { return standin::TableCall(ImportSegmentProc); }
};

TEST_F(ImportTest, SegmentsOfAFullLoadEnterTheirTabletAndAnswerEach) {
  // The split key "m" makes two tablets, and tablets[0] holds the keys below "m". Of the files
  // below, the first two lie wholly inside it, "p" lies wholly outside, and "k" to "n" crosses the
  // split.
  const Fid table = cluster_.tables().MakeTable("/t", {.split_keys = {"m"}, .json = true});
  const auto tablets = cluster_.tables().Tablets(table);
  const SegmentFile first = WriteSegment("/seg1", {{"a", "one"}, {"c", std::string(40, 'x')}});
  const SegmentFile second = WriteSegment("/seg2", {{"d", "two"}});
  const SegmentFile outside = WriteSegment("/seg3", {{"p", "three"}});
  const SegmentFile across = WriteSegment("/seg4", {{"k", "four"}, {"n", "five"}});

  ImportSegmentRequest request =
      SegmentsFor(tablets[0], {Segment(first, "a", "c"), Segment(second, "d", "d"),
                               Segment(outside, "p", "p"), Segment(across, "k", "n")});
  ImportSegmentResponse reply;
  // The call succeeds although two segments are refused: its result covers the request as a whole,
  // and each segment has its own status in the order of the request.
  ASSERT_OK(bulk().SendSegmentImportRequest(tablets[0].fid, request, &reply));

  ASSERT_THAT(reply.statuses(), SizeIs(4));
  EXPECT_EQ(reply.statuses(0).status(), 0);
  EXPECT_EQ(reply.statuses(1).status(), 0);
  EXPECT_EQ(reply.statuses(2).status(), ERANGE) << "it begins outside the tablet";
  EXPECT_EQ(reply.statuses(3).status(), ENOLCK) << "it goes on beyond the tablet";
  EXPECT_EQ(reply.statuses(3).splitkey(), "m");
  // "k" is missing although it belongs to this tablet, so a segment that crosses the split is
  // refused whole, not imported in part.
  EXPECT_EQ(Rows(table), (std::map<std::string, std::string>{
                             {"a", "one"}, {"c", std::string(40, 'x')}, {"d", "two"}}));
  EXPECT_EQ(log().Last(Imports()).node, cluster_.MasterOf(tablets[0].fid.cid).id());
}

TEST_F(ImportTest, ACopyThatDiffersFromTheFileOrAClaimedRangeItLacksIsRefused) {
  const Fid table = cluster_.tables().MakeTable("/t", {.json = true});
  const auto tablets = cluster_.tables().Tablets(table);
  const SegmentFile file = WriteSegment("/seg", {{"a", "one"}, {"b", "two"}});
  ImportSegment altered = Segment(file, "a", "b");
  // One more than the length in the stored file is enough for the copy in the request to disagree
  // with it.
  altered.mutable_smentry()->set_keyindexlength(file.entry.keyindexlength() + 1);

  // The second segment has an unaltered entry but claims to end at "c", while the last row of the
  // file is "b".
  ImportSegmentRequest request =
      SegmentsFor(tablets[0], {std::move(altered), Segment(file, "a", "c")});
  ImportSegmentResponse reply;
  ASSERT_OK(bulk().SendSegmentImportRequest(tablets[0].fid, request, &reply));
  ASSERT_THAT(reply.statuses(), SizeIs(2));
  EXPECT_EQ(reply.statuses(0).status(), EINVAL);
  EXPECT_EQ(reply.statuses(1).status(), EINVAL);
  EXPECT_THAT(Rows(table), SizeIs(0));
}

TEST_F(ImportTest, AFullLoadNeedsBulkLoadModeAndAnIncrementalOneATableWithoutIt) {
  const Fid binary = cluster_.tables().MakeTable("/b", {.families = {"f"}});
  const auto tablet = cluster_.tables().Tablets(binary)[0];
  const SegmentFile file = WriteSegment("/seg", {{"k", "v"}});
  ImportSegmentRequest request = SegmentsFor(tablet, {Segment(file, "k", "k")});
  ImportSegmentResponse reply;
  EXPECT_EQ(bulk().SendSegmentImportRequest(tablet.fid, request, &reply), EOPNOTSUPP);

  // The same kind of table that refused the full load takes this file, written with Bloom bits and
  // named by its file id and key range instead of by a copied map entry.
  const SegmentFile bucket = WriteSegment("/bucket", {{"k", "v"}, {"l", "w"}}, true);
  ImportBucketRequest import;
  tablet.fid.CopyTo(import.mutable_tablet());
  bucket.fid.CopyTo(import.mutable_bucketfid());
  import.set_startkey("k");
  import.set_endkey("l");
  ImportBucketResponse answer;
  ASSERT_OK(bulk().SendBucketImportRequest(tablet.fid, import, &answer));
  EXPECT_EQ(Rows(binary), (std::map<std::string, std::string>{{"k", "v"}, {"l", "w"}}));

  const Fid documents = cluster_.tables().MakeTable("/j", {.json = true});
  const auto document_tablet = cluster_.tables().Tablets(documents)[0];
  // Only the tablet is replaced. The bucket and its keys stay those that were just accepted, so
  // the refusal can come only from the table.
  document_tablet.fid.CopyTo(import.mutable_tablet());
  EXPECT_EQ(bulk().SendBucketImportRequest(document_tablet.fid, import, &answer), EOPNOTSUPP);
}

TEST_F(ImportTest, AMovedTabletEndsAnImportAtOnceWithItsLine) {
  const Fid table = cluster_.tables().MakeTable("/t", {.json = true});
  const auto tablet = cluster_.tables().Tablets(table)[0];
  const SegmentFile file = WriteSegment("/seg", {{"k", "v"}});
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  for (const int status : {ERANGE, ESTALE}) {
    faults().Add(Imports(), standin::Fault().Answer(status), 1);
    ImportSegmentRequest request = SegmentsFor(tablet, {Segment(file, "k", "k")});
    ImportSegmentResponse reply;
    // The log keeps growing over both rounds, so each round compares with its own starting count.
    // One more send means that neither status leads to another try.
    const size_t before = log().Count(Imports());
    EXPECT_EQ(bulk().SendSegmentImportRequest(tablet.fid, request, &reply), status);
    EXPECT_EQ(log().Count(Imports()), before + 1);
    EXPECT_TRUE(trace.Contains("ImportSegmentProc failed with error"));
  }
  // The caller's credentials travel as they are: none are added.
  ImportSegmentRequest request;
  // Filled by hand because SegmentsFor would add credentials. The request also has no segments,
  // and that still succeeds.
  tablet.fid.CopyTo(request.mutable_tablet());
  ImportSegmentResponse reply;
  ASSERT_OK(bulk().SendSegmentImportRequest(tablet.fid, request, &reply));
  EXPECT_FALSE(log().Last(Imports()).creds.has_value());
}

class GatewayTest : public BulkRequestsTest {
 protected:
  static IPPort Gateway(std::vector<uint32_t> ips, int port, std::vector<std::string> others = {}) {
    IPPort gateway;
    // The message field is signed, so the cast keeps the 32 bits as they are; an address from
    // 0x80000000 upwards is stored as a negative number.
    for (const uint32_t ip : ips) gateway.add_ips(static_cast<int32_t>(ip));
    gateway.set_port(port);
    for (const std::string& other : others)
      IpAddr::FromNumeric(other).toIpAddrMsg(gateway.add_hostipaddrs());
    return gateway;
  }
  static standin::Match Lookups() { return standin::TableCall(GatewayLookupProc); }
};

TEST_F(GatewayTest, AddressesComeGatewayByGatewayWithTheirPorts) {
  cluster_.files().MakeFile("/d/f");
  // Three gateways with three, one and no addresses. The last one tests that a gateway without
  // addresses still gets its place in the counts.
  cluster_.tables().SetGateways("east",
                                {Gateway({0x0a000001, 0x0a000002}, 7222, {"fe80::1"}),
                                 Gateway({0x0a000003}, 7223), Gateway({}, 7224)},
                                GW_SOURCE_CONF);
  GatewayAddresses found;
  ASSERT_OK(bulk().GetGatewayIps("east", "/d/f", true, &found));
  // The counts divide the flat address list: the first 3 entries belong to the first gateway, the
  // next 1 to the second, and none to the third. Within a gateway the 32-bit addresses come before
  // the others.
  EXPECT_THAT(found.counts, ElementsAre(3u, 1u, 0u));
  ASSERT_THAT(found.addresses, SizeIs(4));
  EXPECT_EQ(found.addresses[0], IpAddr::V4(0x0a000001));
  EXPECT_EQ(found.addresses[1], IpAddr::V4(0x0a000002));
  EXPECT_EQ(found.addresses[2], IpAddr::FromNumeric("fe80::1"));
  EXPECT_EQ(found.addresses[3], IpAddr::V4(0x0a000003));
  // Ports run parallel to the addresses, not to the gateways, so 7222 appears three times and
  // 7224, which has no address, not at all.
  EXPECT_THAT(found.ports, ElementsAre(7222, 7222, 7222, 7223));
  EXPECT_EQ(found.source, uint32_t{GW_SOURCE_CONF});

  const auto& sent = log().Last(Lookups());
  // The lookup goes to the master of the container that holds the file at the given path, which is
  // why the tests create that file first.
  EXPECT_EQ(sent.node, cluster_.MasterOf(cluster_.files().Find("/d/f")->cid).id());
  EXPECT_TRUE(sent.creds.has_value());
}

TEST_F(GatewayTest, TheOwnClusterByDefaultAndNoGatewayIsNoAddress) {
  cluster_.files().MakeFile("/f");
  GatewayAddresses found;
  // A leftover count from an earlier use, which the call has to clear even when it finds no
  // gateway.
  found.counts = {9};
  ASSERT_OK(bulk().GetGatewayIps(std::nullopt, "/f", false, &found));
  EXPECT_THAT(found.counts, SizeIs(0));
  EXPECT_THAT(found.addresses, SizeIs(0));
  const auto request = log().Last(Lookups()).As<GatewayLookupRequest>();
  EXPECT_EQ(request.clustername(), client().cluster_name());
  EXPECT_FALSE(request.lookupflag());
  // The getter returns false for an unset field too, so this second check is needed to show that
  // false was sent explicitly.
  EXPECT_TRUE(request.has_lookupflag());
}

TEST_F(GatewayTest, ACachedPathIsStillResolvedAndAMissingOneSendsNothing) {
  cluster_.files().MakeFile("/d/f");
  client().Attached<CachedPaths>().CreateFidCacheEntry("/d/f", *cluster_.files().Find("/d/f"));
  GatewayAddresses found;
  ASSERT_OK(bulk().GetGatewayIps("east", "/d/f", false, &found));
  EXPECT_EQ(log().Last(Lookups()).node, cluster_.MasterOf(cluster_.files().Find("/d/f")->cid).id());

  // A parent in the cache: the last name is looked up below it, and the path is cached.
  cluster_.files().MakeFile("/d/g");
  ASSERT_OK(bulk().GetGatewayIps("east", "/d/g", false, &found));
  EXPECT_EQ(client().Attached<CachedPaths>().GetFidFromCache("/d/g"),
            cluster_.files().Find("/d/g"));

  // The log already holds the two lookups above, so the failed path is measured against this
  // count. ENOENT arises while the path is resolved, before a lookup is sent.
  const size_t sent = log().Count(Lookups());
  EXPECT_EQ(bulk().GetGatewayIps("east", "/d/none", false, &found), ENOENT);
  EXPECT_EQ(log().Count(Lookups()), sent);
}

TEST_F(GatewayTest, AFailureKeepsTheSourceItNames) {
  cluster_.files().MakeFile("/f");
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  // A whole response is prepared because the failure has to carry a source along with its status,
  // which a bare status could not do.
  GatewayLookupResponse refused;
  refused.set_status(EACCES);
  refused.set_source(GW_SOURCE_CONF);
  faults().Add(Lookups(), standin::Fault().AnswerWith(refused), 1);
  GatewayAddresses found;
  EXPECT_EQ(bulk().GetGatewayIps("east", "/f", false, &found), EACCES);
  // The source is filled in even though the call fails, so a caller can still tell where the
  // refused configuration came from.
  EXPECT_EQ(found.source, uint32_t{GW_SOURCE_CONF});
  EXPECT_TRUE(trace.Contains("GetGatewayIps failed to lookup gateway IPs"));
}

}  // namespace
}  // namespace vorn::fs

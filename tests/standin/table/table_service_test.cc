#include <set>

#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "standin/fileserver/fixture.h"

namespace vorn::standin {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::SizeIs;

// The helpers fill in a request and pass it to `Table`, which picks the server. Some return just
// the status; a test that needs other reply fields builds the request itself and calls `Table`
// directly.
class TableServiceTest : public FileServerTest {
 protected:
  // The default argument is needed because the test framework constructs the fixture without
  // arguments; a derived fixture passes its own options.
  explicit TableServiceTest(ClusterOptions options = {}) : FileServerTest(std::move(options)) {}

  // To the master of the container of `fid`.
  template <typename Reply, typename Request>
  Reply Table(const fs::Fid& fid, uint16_t procedure, const Request& request) {
    // The container of `fid` alone decides which server is asked, whatever fid the request names.
    // Creation therefore passes the parent directory, schema calls the table, and row calls the
    // tablet, whose container may be another one than the table's.
    return CallProgram<Reply>(cluster_.MasterOf(fid.cid), fs::DBServerProgramId, procedure,
                              request);
  }

  // Finds the tablet that holds `key`, and with a larger `count` the ones after it. The table's
  // container answers, not the tablet's.
  fs::TabletLookupResponse Lookup(const fs::Fid& table, const std::string& key,
                                  uint32_t count = 0) {
    fs::TabletLookupRequest request;
    table.CopyTo(request.mutable_table());
    request.set_key(key);
    // Zero leaves the field unset, so the server falls back on its own default.
    if (count != 0) request.set_numtablets(count);
    return Table<fs::TabletLookupResponse>(table, fs::TabletLookupProc, request);
  }

  // The start keys of the tablets that a listing from the empty key gives.
  std::vector<std::string> Starts(const fs::Fid& table) {
    std::vector<std::string> starts;
    // The limit is far above the four tablets that the largest table here has, so one call lists
    // them all. The reply needs a name of its own: looping over `Lookup(...).tablets()` would
    // leave a reference into a destroyed temporary.
    const fs::TabletLookupResponse listed = Lookup(table, "", 1000);
    for (const fs::TabletDesc& tablet : listed.tablets()) {
      starts.push_back(tablet.startkey());
    }
    return starts;
  }

  fs::ColumnFamilyScanResponse Families(const fs::Fid& table) {
    fs::ColumnFamilyScanRequest request;
    table.CopyTo(request.mutable_table());
    request.set_wantbasicstats(true);
    return Table<fs::ColumnFamilyScanResponse>(table, fs::ColumnFamilyScanProc, request);
  }

  int AddFamily(const fs::Fid& table, const std::string& name) {
    fs::ColumnFamilyCreateRequest request;
    table.CopyTo(request.mutable_table());
    // The name goes into the request's own family and into the one inside the attributes, and the
    // two have to stay equal.
    request.mutable_schfamily()->set_name(name);
    request.mutable_cfattr()->mutable_schfamily()->set_name(name);
    return Table<fs::ColumnFamilyCreateResponse>(table, fs::ColumnFamilyCreateProc, request)
        .status();
  }

  // Takes the request by value so that the tablet can be filled in without changing the caller's
  // copy. It works for requests whose field is called `tablet`; others, such as the one with
  // `tabletfid`, are built by hand.
  template <typename Reply, typename Request>
  int TabletCall(const fs::Fid& tablet, uint16_t procedure, Request request) {
    tablet.CopyTo(request.mutable_tablet());
    return Table<Reply>(tablet, procedure, request).status();
  }

  // A table without a name, its first tablet ending at g.
  fs::TableCreateResponse Orphan() {
    // Without a name the table still needs a parent, whose container chooses the server that
    // creates it.
    const fs::Fid parent = FidOf("/");
    fs::TableCreateRequest create;
    parent.CopyTo(create.mutable_parent());
    create.set_orphan(true);
    create.set_endkeyforinitialtablet("g");
    return Table<fs::TableCreateResponse>(parent, fs::TableCreateProc, create);
  }

  // The tablet after the last one of an orphan, which names the container of that one.
  fs::TabletCraftResponse Craft(const fs::TableCreateResponse& made, const std::string& start,
                                const std::string& end, uint32_t after) {
    // Goes to the root's container, where `Orphan` was sent too, and hands the table on as the fid
    // from that reply.
    fs::TabletCraftRequest craft;
    *craft.mutable_table() = made.child();
    craft.set_startkey(start);
    // An end that is not set means that the tablet runs to the end of the key space, as the one
    // from "t" does.
    if (!end.empty()) craft.set_endkey(end);
    // Must be the container of the tablet that ends where this one starts; with a number one too
    // high the call gives EINVAL.
    craft.set_prevtabletcid(after);
    return Table<fs::TabletCraftResponse>(FidOf("/"), fs::TabletCraftProc, craft);
  }

  // Bound to the cluster of the base fixture, which is constructed before this member.
  TableService& tables_ = cluster_.tables();
};

// A cluster that spreads a volume's data over three containers.
class SpreadTableServiceTest : public TableServiceTest {
 protected:
  SpreadTableServiceTest() : TableServiceTest({.files = {.spread = 3}}) {}
};

TEST_F(TableServiceTest, PreSplitTableIsCraftedThenConnected) {
  const fs::Fid parent = FidOf("/");
  const auto made = Orphan();
  ASSERT_EQ(made.status(), 0);
  const fs::Fid table = fs::Fid::From(made.child());
  // Binds the table, so that the calls below differ just in their range and in the container they
  // name.
  const auto craft_next = [&](const std::string& start, const std::string& end, uint32_t after) {
    return Craft(made, start, end, after);
  };
  EXPECT_EQ(craft_next("h", "n", made.tablet().cid()).status(), EINVAL);  // Leaves a gap.
  // The start is right this time, but the container is not the one of the first tablet.
  EXPECT_EQ(craft_next("g", "n", made.tablet().cid() + 1).status(), EINVAL);
  // Starting again from the first tablet also shows that the two refused calls added nothing.
  uint32_t previous = made.tablet().cid();
  // The first element spells out `std::pair` so that the list has a type to deduce; the braced
  // ones are converted to it.
  for (const auto& [start, end] : {std::pair("g", "n"), {"n", "t"}, {"t", ""}}) {
    const auto crafted = craft_next(start, end, previous);
    ASSERT_EQ(crafted.status(), 0) << start;
    previous = crafted.tablet().cid();
  }
  // The ranges include their start and exclude their end: "g" is found in the tablet that starts
  // there, not in the one that ends there, and "z" falls into the open last one.
  EXPECT_EQ(Lookup(table, "z").tablets(0).startkey(), "t");
  EXPECT_EQ(Lookup(table, "g").tablets(0).startkey(), "g");
  EXPECT_EQ(Lookup(table, "").tablets(0).endkey(), "g");
  EXPECT_THAT(Starts(table), ElementsAre("", "g", "n", "t"));
  // The total covers the whole table, the first tablet and three crafted ones, although two were
  // asked for.
  EXPECT_EQ(Lookup(table, "a", 2).totaltablets(), 4);
  EXPECT_FALSE(files_.Exists("/t"));

  fs::DirConnectRequest connect;
  parent.CopyTo(connect.mutable_parent());
  *connect.mutable_child() = made.child();
  connect.set_name("t");
  EXPECT_EQ(Send<fs::DirConnectResponse>(parent, fs::DirConnectProc, connect).status(), 0);
  // Repeating the call with the same name succeeds, so a client may send it again; another name
  // for the connected table is refused below.
  EXPECT_EQ(Send<fs::DirConnectResponse>(parent, fs::DirConnectProc, connect).status(), 0);
  EXPECT_EQ(FidOf("/t"), table);
  connect.set_name("other");
  EXPECT_EQ(Send<fs::DirConnectResponse>(parent, fs::DirConnectProc, connect).status(), EINVAL);
  EXPECT_EQ(craft_next("x", "", previous).status(), EINVAL);  // Only while it has no name.
}

TEST_F(SpreadTableServiceTest, APreSplitTablesFurtherTabletsTakeTheDataContainersInTurn) {
  const auto made = Orphan();
  ASSERT_EQ(made.status(), 0);
  std::set<uint32_t> containers;
  std::set<NodeId> masters;
  // The first tablet's container is used as the predecessor but is not put into the set, since the
  // test is about the further ones.
  uint32_t previous = made.tablet().cid();
  for (const auto& [start, end] : {std::pair("g", "n"), {"n", "t"}, {"t", ""}}) {
    const auto crafted = Craft(made, start, end, previous);
    ASSERT_EQ(crafted.status(), 0) << start;
    previous = crafted.tablet().cid();
    containers.insert(previous);
    // Different containers could still share a master, so the servers are collected as well.
    masters.insert(cluster_.MasterOf(previous).id());
  }
  // A container used twice would collapse in the set and leave a size of 2.
  EXPECT_EQ(containers.size(), 3u);
  EXPECT_EQ(masters.size(), 3u);
}

TEST_F(TableServiceTest, NamedTableHasOneTabletAndJsonTablesTheirRootFamily) {
  fs::TableCreateRequest create;
  FidOf("/").CopyTo(create.mutable_parent());
  create.set_name("doc");
  create.mutable_tattr()->set_isjson(true);
  const auto made = Table<fs::TableCreateResponse>(FidOf("/"), fs::TableCreateProc, create);
  ASSERT_EQ(made.status(), 0);
  // The very same request again finds the name taken.
  EXPECT_EQ(Table<fs::TableCreateResponse>(FidOf("/"), fs::TableCreateProc, create).status(),
            EEXIST);
  const fs::Fid table = FidOf("/doc");
  EXPECT_EQ(fs::Fid::From(made.child()), table);
  EXPECT_THAT(Starts(table), ElementsAre(""));
  const auto families = Families(table);
  // An assertion rather than an expectation, because the lines below index the first entry.
  ASSERT_THAT(families.cfattrs(), SizeIs(1));
  EXPECT_EQ(families.cfattrs(0).schfamily().name(), "default");
  EXPECT_EQ(families.cfattrs(0).schfamily().familyid(), 1);
  EXPECT_TRUE(families.cfattrs(0).has_jsonpath());

  // Requests about a table that is not one.
  fs::Fid directory = files_.MakeDirectory("/dir");
  // A fid that exists but is no table gives EINVAL, while the fid of the removed table, kept from
  // before, gives ESTALE.
  EXPECT_EQ(Lookup(directory, "").status(), EINVAL);
  EXPECT_EQ(Unlink("/doc"), 0);
  EXPECT_EQ(Lookup(table, "").status(), ESTALE);
}

TEST_F(TableServiceTest, FamiliesHaveIdsFromOneAndALimit) {
  const fs::Fid table = tables_.MakeTable("/t");
  const uint64_t version = Families(table).schemaversion();
  // The names f0 to f63 get the ids 1 to 64, so the family fN has the id N + 1 until one is
  // deleted.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(AddFamily(table, "f" + std::to_string(i)), 0);
  EXPECT_EQ(AddFamily(table, "f64"), E2BIG);
  // The table is full here, yet a taken name gives EEXIST and not E2BIG, so the name is checked
  // before the limit.
  EXPECT_EQ(AddFamily(table, "f0"), EEXIST);
  auto listed = Families(table);
  EXPECT_EQ(listed.cfattrs(0).schfamily().familyid(), 1);
  EXPECT_EQ(listed.cfattrs(63).schfamily().familyid(), 64);
  // Each family that was added raises the version by one; the two refused calls leave it alone.
  EXPECT_EQ(listed.schemaversion(), version + 64);
  // In the long form the families come in `cfattrs` and this list stays empty; the short form
  // below is the reverse.
  EXPECT_EQ(listed.schfamilies_size(), 0);
  EXPECT_NE(listed.schemacookie(), 0u);

  fs::ColumnFamilyModifyRequest modify;
  table.CopyTo(modify.mutable_table());
  modify.set_cfname("f3");
  // f3 has the id 4, by which the changed family is recognised again in the short listing.
  modify.mutable_cfattr()->mutable_schfamily()->set_maxversions(5);
  EXPECT_EQ(
      Table<fs::ColumnFamilyModifyResponse>(table, fs::ColumnFamilyModifyProc, modify).status(), 0);
  fs::ColumnFamilyDeleteRequest remove;
  table.CopyTo(remove.mutable_table());
  remove.set_cfname("f0");
  EXPECT_EQ(
      Table<fs::ColumnFamilyDeleteResponse>(table, fs::ColumnFamilyDeleteProc, remove).status(), 0);
  EXPECT_EQ(
      Table<fs::ColumnFamilyDeleteResponse>(table, fs::ColumnFamilyDeleteProc, remove).status(),
      ENOENT);
  // The deletion made room, so the 64th place can be filled again.
  EXPECT_EQ(AddFamily(table, "again"), 0);

  // Changes how the server answers from here on, so the checks of the long form have to come
  // before it.
  tables_.settings().families_in_short_form = true;
  listed = Families(table);
  EXPECT_EQ(listed.cfattrs_size(), 0);
  ASSERT_EQ(listed.schfamilies_size(), 64);
  // With f0 gone the list starts f1, f2, f3, so index 2 is f3 with its id 4 and the limit of 5
  // versions set above.
  EXPECT_EQ(listed.schfamilies(2).maxversions(), 5);
  EXPECT_EQ(listed.schfamilies(2).familyid(), 4);
  // The new family stands last. Ids 1 to 64 were used up, so it gets 65 although 1 is free again.
  EXPECT_EQ(listed.schfamilies(63).familyid(), 65);  // Never given twice.
}

TEST_F(TableServiceTest, AttributesChangeButNotTheTableType) {
  const fs::Fid table = tables_.MakeTable("/t");
  tables_.ForbidTagging(9);
  // Each call starts from an empty request, so an edit sends just the fields it sets and nothing
  // carries over from the call before.
  const auto modify = [&](auto edit) {
    fs::AttrModifyRequest request;
    table.CopyTo(request.mutable_table());
    edit(request);
    return Table<fs::AttrModifyResponse>(table, fs::AttrModifyProc, request);
  };
  const auto bulk = modify([](auto& r) { r.mutable_attr()->set_bulkload(true); });
  EXPECT_EQ(bulk.status(), 0);
  EXPECT_EQ(modify([](auto& r) { r.mutable_attr()->set_isjson(true); }).status(), EOPNOTSUPP);
  // Policy 9 was forbidden above, and the reply names it in its extended error next to the plain
  // EACCES.
  const auto tagged =
      modify([](auto& r) { r.mutable_attr()->mutable_securitypolicyidtags()->add_policyids(9); });
  EXPECT_EQ(tagged.status(), EACCES);
  EXPECT_EQ(tagged.eerror().ecode(), fs::ErrSecurityPolicyTaggingNotAllowed);
  EXPECT_EQ(tagged.eerror().esecuritypolicyid(), 9u);
  const auto added = modify([](auto& r) {
    r.mutable_attr()->mutable_securitypolicyidtags()->add_policyids(3);
    r.set_securitypolicytagop(fs::SPOP_ADD);
  });
  // Two refused changes lie between the two replies, so a difference of one shows that they did
  // not raise the version.
  EXPECT_EQ(added.schemaversion(), bulk.schemaversion() + 1);

  fs::GetTableSchemaRequest request;
  table.CopyTo(request.mutable_table());
  const auto schema = Table<fs::GetTableSchemaResponse>(table, fs::GetTableSchemaProc, request);
  // Still set after the later change, which sent the tags without this field.
  EXPECT_TRUE(schema.attr().bulkload());
  // Policy 3 alone: the refused 9 was not kept.
  EXPECT_THAT(schema.attr().securitypolicyidtags().policyids(), ElementsAre(3));
  EXPECT_EQ(schema.tableuuid().size(), 16u);
  EXPECT_EQ(fs::Fid::From(schema.parent()), FidOf("/"));
}

TEST_F(TableServiceTest, SplitsAndMergesMoveRowsAndRetireFileIds) {
  const fs::Fid table = tables_.MakeTable("/t", {.split_keys = {"m"}});
  // The split key "m" puts a, b, c and d into the first tablet and x into the second.
  for (const char* key : {"a", "b", "c", "d", "x"}) tables_.PutRow(table, key, "row");
  const auto tablets = tables_.Tablets(table);
  ASSERT_THAT(tablets, SizeIs(2));

  fs::TabletSplitRequest split;
  tablets[1].fid.CopyTo(split.mutable_tablet());
  // Called through `Table` because the test needs `toosmall` as well as the status. The tablet
  // holds the single row x, too little to split.
  const auto small = Table<fs::TabletSplitResponse>(tablets[1].fid, fs::TabletSplitProc, split);
  EXPECT_EQ(small.status(), EINVAL);
  EXPECT_TRUE(small.toosmall());
  // Four rows are halved at the third: a and b stay under the old fid, c and d go to a new tablet
  // that starts at "c".
  EXPECT_EQ(TabletCall<fs::TabletSplitResponse>(tablets[0].fid, fs::TabletSplitProc,
                                                fs::TabletSplitRequest()),
            0);
  EXPECT_THAT(Starts(table), ElementsAre("", "c", "m"));
  EXPECT_EQ(tables_.Tablets(table)[1].rows.Totals().rows, 2u);

  // Read before the merge, since afterwards the listing no longer has this tablet and its fid
  // could not be asked about.
  const fs::Fid upper = tables_.Tablets(table)[1].fid;
  // Names just the lower tablet; the one that follows it, from "c" to "m", is taken in and its fid
  // retired.
  EXPECT_EQ(TabletCall<fs::TabletMergeResponse>(tablets[0].fid, fs::TabletMergeProc,
                                                fs::TabletMergeRequest()),
            0);
  EXPECT_THAT(Starts(table), ElementsAre("", "m"));
  EXPECT_EQ(TabletCall<fs::TabletStatResponse>(upper, fs::TabletStatProc, fs::TabletStatRequest()),
            ESTALE);

  // The move gives the tablet a new fid, in the container of the first one. The old fid then gives
  // ESTALE, and a lookup by key leads to the new one.
  const auto moved = tables_.Move(tablets[1].fid, tablets[0].fid.cid);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(TabletCall<fs::TabletStatResponse>(tablets[1].fid, fs::TabletStatProc,
                                               fs::TabletStatRequest()),
            ESTALE);
  EXPECT_EQ(fs::Fid::From(Lookup(table, "z").tablets(0).fid()), *moved);
}

TEST_F(TableServiceTest, ATableInBulkLoadModeTakesNoRowRequests) {
  const fs::Fid table = tables_.MakeTable("/t", {.bulk_load = true});
  const fs::Fid tablet = tables_.Tablets(table)[0].fid;
  fs::GetRequest get;
  get.add_rows()->set_key("a");
  // Left empty on purpose of the check, as is the put below: the mode of the table decides,
  // whatever the request holds.
  fs::ScanRequest scan;
  EXPECT_EQ(TabletCall<fs::GetResponse>(tablet, fs::GetProc, get), EOPNOTSUPP);
  EXPECT_EQ(TabletCall<fs::ScanResponse>(tablet, fs::ScanProc, scan), EOPNOTSUPP);
  EXPECT_EQ(TabletCall<fs::PutResponse>(tablet, fs::PutProc, fs::PutRequest()), EOPNOTSUPP);
  fs::MultiTabletGetRequest several;
  // Each entry names its own tablet and has its own status in the reply, so the refusal is found
  // in the entry.
  tablet.CopyTo(several.add_requests()->mutable_tablet());
  const auto answered = Table<fs::MultiTabletGetResponse>(tablet, fs::MultiTabletGetProc, several);
  ASSERT_THAT(answered.responses(), SizeIs(1));
  EXPECT_EQ(answered.responses(0).status(), EOPNOTSUPP);
}

TEST_F(TableServiceTest, IndexTablesAndTabletsNameWhatTheyBelongTo) {
  // The table is placed in the root's container so that the place of its first tablet can be
  // checked below.
  const fs::Fid primary = tables_.MakeTable("/t", {.containers = {FidOf("/").cid}});
  const fs::Fid index =
      tables_.MakeTable("/t.byname", {.index_of = primary, .index_name = "byname"});
  EXPECT_EQ(Getattr(index).attr().subtype(), fs::FSTKvIndexTable);
  // Though the index has a path in the root directory, its parent is the primary table, just as a
  // tablet's parent is its table.
  EXPECT_EQ(fs::Fid::From(Getattr(index).attr().parent()), primary);
  const fs::Fid tablet = tables_.Tablets(primary)[0].fid;
  EXPECT_EQ(tablet.cid, primary.cid);
  EXPECT_EQ(fs::Fid::From(Getattr(tablet).attr().parent()), primary);

  fs::TableReplicaListRequest list;
  primary.CopyTo(list.mutable_tablefid());
  // Asks for indexes, which come back in the same list that serves replicas, with `siinfo` filled
  // in.
  list.set_getsindexes(true);
  const auto listed = Table<fs::TableReplicaListResponse>(primary, fs::TableReplicaListProc, list);
  ASSERT_THAT(listed.replicas(), SizeIs(1));
  EXPECT_EQ(fs::Fid::From(listed.replicas(0).siinfo().indexfid()), index);
  EXPECT_EQ(listed.replicas(0).siinfo().indexname(), "byname");
  // An index is also a table in its own right and can be looked up by its fid.
  EXPECT_EQ(Lookup(index, "").status(), 0);
}

TEST_F(TableServiceTest, TabletsOfContainersWithoutServersAndOfSnapshots) {
  const fs::Fid table = tables_.MakeTable("/t", {.split_keys = {"k"}});
  const uint32_t volume = cluster_.root_volume().id;
  const uint32_t snapshot = tables_.AddContainerWithoutServers(volume, /*snapshot=*/true);
  const fs::Fid tablet = tables_.Tablets(table)[1].fid;
  // The second tablet, from "k" on, goes to a container that no server holds. The lookup still
  // works because the table's own container answers it.
  ASSERT_TRUE(tables_.Move(tablet, snapshot).ok());
  const auto found = Lookup(table, "q");
  EXPECT_EQ(found.tablets(0).fid().cid(), snapshot);
  // A tablet in a snapshot container also gives the read-write container behind it; the first
  // tablet, in an ordinary one, leaves the field unset.
  EXPECT_EQ(found.tablets(0).rwcid(), cluster_.catalog().containers.Find(snapshot)->read_write_cid);
  EXPECT_FALSE(Lookup(table, "a").tablets(0).has_rwcid());
  EXPECT_TRUE(cluster_.catalog().containers.Find(snapshot)->servers.empty());
}

TEST_F(TableServiceTest, RefreshesAreRecordedAndTabletsAnswerTheirFigures) {
  const fs::Fid table = tables_.MakeTable("/t", {.split_keys = {"k"}});
  const fs::Fid tablet = tables_.Tablets(table)[0].fid;
  // Goes into the first tablet, below "k". Its 10000 bytes are counted as two logical blocks
  // further down.
  tables_.PutRow(table, "a", std::string(10000, 'r'));
  tables_.SetPartitions(tablet, {"c", "f"});
  tables_.SetReplicatedTime(tablet, 1234, true);

  fs::SchemaRefreshRequest refresh;
  refresh.set_schemavn(7);
  EXPECT_EQ(TabletCall<fs::SchemaRefreshResponse>(tablet, fs::SchemaRefreshProc, refresh), 0);
  ASSERT_THAT(tables_.Refreshes(), SizeIs(1));
  // The record holds the tablet that the request named and the version it carried.
  EXPECT_EQ(tables_.Refreshes()[0].tablet, tablet);
  EXPECT_EQ(tables_.Refreshes()[0].version, 7u);

  fs::TabletStatRequest stat;
  tablet.CopyTo(stat.mutable_tablet());
  // `auto` copies the figures out, so they outlive the temporary reply.
  const auto usage = Table<fs::TabletStatResponse>(tablet, fs::TabletStatProc, stat).usage();
  EXPECT_EQ(usage.numrows(), 1u);
  EXPECT_EQ(usage.numlogicalblocks(), 2u);

  fs::GetPartitionSplitsRequest splits;
  tablet.CopyTo(splits.mutable_tablet());
  EXPECT_THAT(
      Table<fs::GetPartitionSplitsResponse>(tablet, fs::GetPartitionSplitsProc, splits).splitkeys(),
      ElementsAre("c", "f"));

  fs::TabletBucketReplTimeRequest times;
  tablet.CopyTo(times.mutable_tabletfid());
  // With no end key the request is accepted, although it starts inside the tablet and names no
  // bound.
  times.set_startkey("b");
  const auto replicated =
      Table<fs::TabletBucketReplTimeResponse>(tablet, fs::TabletBucketReplTimeRequestProc, times);
  EXPECT_EQ(replicated.repltime(), 1234);
  EXPECT_TRUE(replicated.insync());
  // The request is used again, so the start stays "b". The tablet ends at "k", and an end of "z"
  // reaches past it.
  times.set_endkey("z");
  EXPECT_EQ(
      Table<fs::TabletBucketReplTimeResponse>(tablet, fs::TabletBucketReplTimeRequestProc, times)
          .status(),
      ERANGE);
}

// Tablets that were given no partitions may have them cut evenly over their first eight bytes.
TEST_F(TableServiceTest, TabletsWithoutPartitionsMayBeCutEvenly) {
  // The length is given because the literal holds zero bytes, at the first of which the string
  // would otherwise end.
  const std::string middle("\x80\0\0\0\0\0\0\0", 8);
  const fs::Fid table = tables_.MakeTable("/t", {.split_keys = {middle}});
  const auto tablets = tables_.Tablets(table);
  const auto partitions = [&](const fs::Fid& tablet) {
    fs::GetPartitionSplitsRequest splits;
    tablet.CopyTo(splits.mutable_tablet());
    const auto reply =
        Table<fs::GetPartitionSplitsResponse>(tablet, fs::GetPartitionSplitsProc, splits);
    return std::vector<std::string>(reply.splitkeys().begin(), reply.splitkeys().end());
  };
  // Without the setting and without partitions of its own, a tablet answers an empty list.
  EXPECT_THAT(partitions(tablets[0].fid), SizeIs(0));
  tables_.settings().even_partitions = 2;
  // The keys count as 64-bit numbers, high byte first. This tablet runs from 0 to 0x80 and seven
  // zero bytes, so two parts meet at 0x40; the empty key closes the list even though the tablet
  // has an end.
  EXPECT_THAT(partitions(tablets[0].fid), ElementsAre(std::string("\x40\0\0\0\0\0\0\0", 8), ""));
  // From 0x80 to the end of the key space the middle is 0xc0.
  EXPECT_THAT(partitions(tablets[1].fid), ElementsAre(std::string("\xc0\0\0\0\0\0\0\0", 8), ""));
  // Partitions set for a tablet win over the even cut, which is still switched on.
  tables_.SetPartitions(tablets[1].fid, {"\xf0", ""});
  EXPECT_THAT(partitions(tablets[1].fid), ElementsAre("\xf0", ""));
}

TEST_F(TableServiceTest, ReplicasIndexesAndUpstreamsHaveALimit) {
  const fs::Fid table = tables_.MakeTable("/t");
  const auto add = [&](uint16_t procedure, const std::string& path, bool index) {
    fs::TableReplicaAddRequest request;
    table.CopyTo(request.mutable_tablefid());
    request.mutable_desc()->set_clustername("c");
    request.mutable_desc()->set_tablepath(path);
    if (index) {
      // An index fid in the description is what makes the entry an index; the path's length merely
      // gives the fid a number.
      fs::Fid{1, static_cast<uint32_t>(path.size()), 1}.CopyTo(
          request.mutable_desc()->mutable_siinfo()->mutable_indexfid());
    }
    return Table<fs::TableReplicaAddResponse>(table, procedure, request);
  };
  const auto upstream = [&](const std::string& path) {
    fs::TableUpstreamAddRequest request;
    table.CopyTo(request.mutable_tablefid());
    request.mutable_desc()->set_clustername("c");
    request.mutable_desc()->set_tablepath(path);
    return Table<fs::TableUpstreamAddResponse>(table, fs::TableUpstreamAddProc, request).status();
  };
  // Both kinds reach 64 in the same loop, so they are counted apart: with a shared limit of 64 the
  // loop would fail at i = 32.
  for (int i = 0; i < 64; ++i) {
    const std::string path = "/r" + std::to_string(i);
    ASSERT_EQ(add(fs::TableReplicaAddProc, path, false).status(), 0);
    ASSERT_EQ(upstream(path), 0);
  }
  // Adding with a copy falls under the same limit as adding without one.
  EXPECT_EQ(add(fs::TableReplicaAddWithCopyProc, "/r64", false).status(), E2BIG);
  EXPECT_EQ(upstream("/r64"), E2BIG);
  // As with families, a duplicate in a full list gives EEXIST rather than E2BIG.
  EXPECT_EQ(add(fs::TableReplicaAddProc, "/r0", false).status(), EEXIST);
  // Accepted while the replicas are full, so indexes do not count against their limit.
  const auto index = add(fs::TableReplicaAddProc, std::string(3, 'i'), true);
  EXPECT_EQ(index.status(), 0);
  EXPECT_EQ(index.sindex(), fs::SI_ENABLED);

  fs::TableActivity report;
  fs::TableReplicaStatus* status = report.add_replicastats();
  // The index was the 65th entry added after 64 replicas, and the refused calls took no number.
  // The figures are matched to it by this number.
  status->set_idx(65);
  status->set_bytespending(20);
  tables_.SetReport(table, table.cid, report);
  fs::TableReplicaListRequest list;
  table.CopyTo(list.mutable_tablefid());
  list.set_getsindexes(true);
  list.set_wantstats(true);
  const auto listed = Table<fs::TableReplicaListResponse>(table, fs::TableReplicaListProc, list);
  // Asking for indexes leaves out the 64 plain replicas, so one entry remains.
  ASSERT_THAT(listed.replicas(), SizeIs(1));
  EXPECT_EQ(listed.replicas(0).idx(), 65u);
  EXPECT_EQ(fs::Fid::From(listed.replicas(0).srctablefid()), table);
  EXPECT_EQ(listed.replicastats(0).bytespending(), 20u);

  fs::TableReplicaStatsRequest stats;
  // The container is named as well as the table, and both match those the report was set under.
  stats.set_cid(table.cid);
  table.CopyTo(stats.mutable_tablefid());
  EXPECT_EQ(Table<fs::TableReplicaStatsResponse>(table, fs::TableReplicaStatsProc, stats)
                .treport()
                .replicastats(0)
                .bytespending(),
            20u);
}

TEST_F(TableServiceTest, GatewaysAreThoseATestSets) {
  fs::IPPort gateway;
  gateway.add_ips(0x7f000001);
  gateway.set_port(7222);
  tables_.SetGateways("east", {gateway}, fs::GW_SOURCE_CONF);
  fs::GatewayLookupRequest request;
  request.set_clustername("east");
  // The request names a cluster and no fid, so there is no container to choose a server by and one
  // is picked directly.
  const auto found = CallProgram<fs::GatewayLookupResponse>(
      cluster_.server(1), fs::DBServerProgramId, fs::GatewayLookupProc, request);
  ASSERT_THAT(found.ipports(), SizeIs(1));
  EXPECT_EQ(found.ipports(0).port(), 7222);
  EXPECT_EQ(found.source(), fs::GW_SOURCE_CONF);
  // A name for which nothing was set gives an empty list.
  request.set_clustername("west");
  EXPECT_EQ(CallProgram<fs::GatewayLookupResponse>(cluster_.server(1), fs::DBServerProgramId,
                                                   fs::GatewayLookupProc, request)
                .ipports_size(),
            0);
}

TEST_F(TableServiceTest, TheFaultScriptPlaysOnTables) {
  const fs::Fid table = tables_.MakeTable("/t");
  // The fault is used up by one call: the first lookup gets EAGAIN and the second is answered
  // normally.
  cluster_.faults().Add(TableCall(fs::TabletLookupProc), Fault().Answer(EAGAIN));
  EXPECT_EQ(Lookup(table, "").status(), EAGAIN);
  EXPECT_EQ(Lookup(table, "").status(), 0);
  // The call that got the fault is logged too.
  EXPECT_EQ(cluster_.log().Count(TableCall(fs::TabletLookupProc)), 2);
}

TEST_F(TableServiceTest, LogCompactionEventsAreRecorded) {
  const fs::Fid stream = tables_.MakeTable("/s");
  fs::LogCompactionEventRequest request;
  stream.CopyTo(request.mutable_streamfid());
  request.mutable_eventmsgval()->set_compactionconfig(fs::CompactionDisable);
  // This call belongs to another program than the one `Table` is fixed to, so it is sent with
  // `CallProgram`.
  EXPECT_EQ(CallProgram<fs::LogCompactionEventResponse>(cluster_.MasterOf(stream.cid),
                                                        fs::QuorelServerProgramId,
                                                        fs::LogCompactionEventProc, request)
                .status(),
            0);
  const auto events = cluster_.streams().CompactionEvents();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].stream, stream);
  // Comparing the serialized form covers the whole event, not one field. The length is needed
  // because the second byte is zero.
  EXPECT_EQ(events[0].event.SerializeAsString(), std::string("\x08\x00", 2));
}

TEST_F(TableServiceTest, AFullPageOfAKeyValueStoreAnswersNoSpace) {
  files_.MakeKvStore("/kv", fs::VarKey, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  // Two entries to a page, so that the store of three needs a second page.
  cluster_.file_servers().settings().page_size = 2;
  fs::KvstoreScanRequest request;
  FidOf("/kv").CopyTo(request.mutable_fid());
  auto page = Send<fs::KvstoreScanResponse>(FidOf("/kv"), fs::KvstoreScanProc, request);
  // ENOSPC here means a full page, not a failure: the two entries are in the reply and must be
  // used.
  EXPECT_EQ(page.status(), ENOSPC);
  EXPECT_EQ(page.kvmsg_size(), 2);
  EXPECT_TRUE(page.hasmore());
  // The cookie is the first key not yet sent. Set as the start key it is included in the next
  // page, so c is neither lost nor sent twice.
  EXPECT_EQ(page.cookie().varkey(), "c");
  *request.mutable_startkey() = page.cookie();
  page = Send<fs::KvstoreScanResponse>(FidOf("/kv"), fs::KvstoreScanProc, request);
  EXPECT_EQ(page.status(), 0);
  EXPECT_EQ(page.kvmsg_size(), 1);
  // The last page has no cookie, as nothing is left to go on with.
  EXPECT_FALSE(page.has_cookie());
}

}  // namespace
}  // namespace vorn::standin

// Replication administration through the C interface, between two stand-in clusters.

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/table/table_c_test.h"
#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "standin/table/table_service.h"

namespace vorn::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The uid behind the name vorn-ann on both clusters. The connection is opened by name, and the
// tests compare the credentials of logged requests with this number.
constexpr uint32_t kAnn = 54001;

// Its address goes to the C call as the context pointer, so it has to stay alive until the
// call-back has run. On fills in the fields before Set, because a test reads them as soon as Wait
// returns.
struct DescAnswer {
  Called called;
  hb_repl_t repl = nullptr;
  void* extra = nullptr;

  static void On(int32_t status, hb_admin_t /*admin*/, hb_repl_t repl, void* self) {
    auto* answer = static_cast<DescAnswer*>(self);
    answer->repl = repl;
    answer->called.Set(status);
  }
};

// The two paths are kept as bare pointers, not as copies, so that Run can tell whether the
// call-back got the very pointers that the caller passed in.
struct PathAnswer {
  Called called;
  const char* source = nullptr;
  const char* replica = nullptr;

  static void On(int32_t status, hb_admin_t /*admin*/, const char* source, const char* replica,
                 void* self) {
    auto* answer = static_cast<PathAnswer*>(self);
    answer->source = source;
    answer->replica = replica;
    answer->called.Set(status);
  }
};

// What a listing handed out, taken during its call-back: the list lasts only as long.
struct ListAnswer {
  Called called;
  // Tells a null list from an empty one, since both leave items empty. A failed listing hands out
  // null; a table whose last replica was removed still gives a list.
  bool listed = false;
  uint8_t refresh = 0;
  // Owned here: the descriptors are read after the list is gone, and the destructor destroys them.
  std::vector<hb_repl_t> items;

  // The walk starts from a null item, and each step puts the next descriptor into the same
  // variable until it becomes null.
  void Take(hb_repl_list_t list) {
    listed = list != nullptr;
    if (list == nullptr) return;
    for (hb_repl_t item = nullptr; hb_repl_next_desc(list, &item) == 0 && item != nullptr;) {
      items.push_back(item);
    }
    // This variable is null just as item was at the first step, yet nothing comes out. The
    // position therefore lies in the list, and a fresh null does not start the walk again.
    hb_repl_t after = nullptr;
    EXPECT_EQ(hb_repl_next_desc(list, &after), 0);
    EXPECT_EQ(after, nullptr) << "null again after the last";
  }
  static void OnReplicas(int32_t status, hb_admin_t, const char*, hb_repl_list_t list,
                         uint8_t refresh, void* self) {
    auto* answer = static_cast<ListAnswer*>(self);
    answer->refresh = refresh;
    answer->Take(list);
    answer->called.Set(status);
  }
  static void OnUpstreams(int32_t status, hb_admin_t, const char*, hb_repl_list_t list,
                          void* self) {
    auto* answer = static_cast<ListAnswer*>(self);
    answer->Take(list);
    answer->called.Set(status);
  }
  // Tests put a ListAnswer in a block of its own, so that the descriptors of one listing are
  // destroyed before the next operation runs.
  ~ListAnswer() {
    for (hb_repl_t item : items) EXPECT_EQ(hb_repl_desc_destroy(item), 0);
  }
};

// Two secure clusters whose tickets may act for other users, the table "/src" on the first and
// "/dst" on the second, each of the families cf1 and cf2, and an admin handle of a connection to
// the first as the user vorn-ann.
class ReplicationTest : public ClusterTest {
 protected:
  // Both catalogs get the same id for vorn-ann, so one uid can be expected in the requests of
  // either cluster. All this happens before SetUp opens the connection under that name.
  ReplicationTest() : ClusterTest({.secure = true}) {
    for (standin::Cluster* each : {&cluster_, &other_}) {
      each->catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70}});
    }
    cluster_.Login({.can_impersonate = true});
    other_.IntroduceTo(cluster_.home(), {.can_impersonate = true});
  }

  void SetUp() override {
    source_ = cluster_.tables().MakeTable("/src", {.families = {"cf1", "cf2"}});
    replica_ = other_.tables().MakeTable("/dst", {.families = {"cf1", "cf2"}});
    ASSERT_EQ(hb_connection_create_as_user(nullptr, nullptr, "vorn-ann", &connection_), 0);
    ASSERT_EQ(hb_admin_create(connection_, &admin_), 0);
    ASSERT_EQ(hb_create_repl_desc(&repl_), 0);
  }

  // Handles go in the reverse order of their making: descriptor, admin, connection. The admin's
  // destroy answers through a call-back that writes to a local, so it is awaited before the
  // connection is destroyed. A null admin_ means that the test has already destroyed it.
  void TearDown() override {
    EXPECT_EQ(hb_repl_desc_destroy(repl_), 0);
    if (admin_ != nullptr) {
      Called destroyed;
      ASSERT_EQ(hb_admin_destroy(
                    admin_, [](int32_t s, hb_admin_t, void* c) { static_cast<Called*>(c)->Set(s); },
                    &destroyed),
                0);
      EXPECT_EQ(destroyed.Wait(), 0);
    }
    EXPECT_EQ(hb_connection_destroy(connection_), 0);
  }

  // The descriptor from /src to /dst of the other cluster.
  void Describe(std::vector<std::string> columns = {}) {
    ASSERT_EQ(hb_repl_desc_set_src(repl_, "/src"), 0);
    ASSERT_EQ(hb_repl_desc_set_replica(repl_, remote_.c_str()), 0);
    for (const std::string& column : columns) {
      ASSERT_EQ(hb_repl_desc_add_column(repl_, column.c_str(), column.size()), 0);
    }
  }

  using DescCall = int32_t (*)(hb_admin_t, hb_repl_t, hb_repl_desc_cb, void*);
  // The signature of the C function picks the overload: add, edit and auto_setup take a descriptor
  // and come here, while pause, resume, remove and the upstream calls take two paths. The call
  // itself must return 0 even when the operation fails, as the failure arrives as the status of
  // the call-back, which is what Run returns.
  int Run(DescCall call) {
    DescAnswer answer;
    EXPECT_EQ(call(admin_, repl_, DescAnswer::On, &answer), 0);
    const int status = answer.called.Wait();
    EXPECT_EQ(answer.repl, repl_);
    return status;
  }

  using PathCall = int32_t (*)(hb_admin_t, const char*, const char*, hb_repl_path_cb, void*);
  int Run(PathCall call, const char* source, const char* replica) {
    PathAnswer answer;
    EXPECT_EQ(call(admin_, source, replica, PathAnswer::On, &answer), 0);
    const int status = answer.called.Wait();
    // Compares addresses, not text. It also holds for a null path, which has to come back as null.
    EXPECT_EQ(answer.source, source);
    EXPECT_EQ(answer.replica, replica);
    return status;
  }
  int Run(PathCall call) { return Run(call, "/src", remote_.c_str()); }

  // Waits but does not judge the status, so it serves listings that fail as well. A test that
  // wants the status calls Wait again on the same answer.
  void ListReplicas(ListAnswer* answer, const char* table = "/src") {
    ASSERT_EQ(hb_admin_repl_list_replica(admin_, table, 0, ListAnswer::OnReplicas, answer), 0);
    answer->called.Wait();
  }

  static bool Paused(hb_repl_t item) {
    bool paused = false;
    EXPECT_EQ(hb_repl_desc_get_ispaused(item, &paused), 0);
    return paused;
  }

  standin::Cluster other_{{.secure = true}};
  // Has to stay below other_, because members are initialised in the order of their declaration
  // and this one asks other_ for its name. Being a member, it also keeps the pointer from c_str
  // valid while a request runs.
  const std::string remote_ = "/vorn/" + other_.name() + "/dst";
  fs::Fid source_;
  fs::Fid replica_;
  hb_connection_t connection_ = nullptr;
  hb_admin_t admin_ = nullptr;
  hb_repl_t repl_ = nullptr;
};

// Writes the raw bytes as lower-case hex with a dash before bytes 4, 6, 8 and 10. Sixteen bytes
// thus become groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
std::string UuidText(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    char hex[3];
    // Without the cast a byte such as 0xab could be a negative char and widen to ffffffab, of
    // which the three-byte buffer would keep only "ff".
    std::snprintf(hex, sizeof(hex), "%02x", static_cast<unsigned char>(bytes[i]));
    text += hex;
  }
  return text;
}

// Turns the column list back into the form that Describe takes, so that a test can compare what it
// set with what a listing returns. Names are built from pointer and length and need no ending
// zero.
std::vector<std::string> Columns(hb_repl_t repl) {
  hb_repl_column_t* columns = nullptr;
  size_t count = 0;
  EXPECT_EQ(hb_repl_get_column_list(repl, &columns, &count), 0);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    const char* family = nullptr;
    const char* qualifier = nullptr;
    size_t familyLength = 0;
    size_t qualifierLength = 0;
    EXPECT_EQ(hb_repl_desc_get_family(columns[i], &family, &familyLength), 0);
    EXPECT_EQ(hb_repl_desc_get_qualifier(columns[i], &qualifier, &qualifierLength), 0);
    std::string name(family, familyLength);
    // A null qualifier stands for the whole family: "cf1" stays as it is, while family "cf2" with
    // qualifier "x" becomes "cf2:x".
    if (qualifier != nullptr) name += ":" + std::string(qualifier, qualifierLength);
    names.push_back(name);
  }
  return names;
}

TEST_F(ReplicationTest, AReplicaIsAddedListedPausedResumedAndRemovedAcrossClusters) {
  Describe({"cf1", "cf2:x", "cf2:y"});
  ASSERT_EQ(Run(hb_admin_repl_add_replica), 0);
  EXPECT_FALSE(cluster_.tables().Refreshes().empty()) << "the source's tablets learn the change";

  // Plants the status that the source's tablets would report. The entry carries the idx that the
  // add gave the replica, so this has to come after the add. The numbers 10, 42 and 5 differ, so a
  // getter that reads the wrong field is noticed.
  fs::TableActivity report;
  fs::TableReplicaStatus* status = report.add_replicastats();
  status->set_idx(cluster_.tables().Find(source_)->replicas.at(0).idx());
  status->set_bytespending(10);
  status->set_copytablepercentage(42);
  status->set_minpendingts(5);
  status->add_eerrors()->set_ecode(fs::ErrReplicaTableNotFound);
  cluster_.tables().SetReport(source_, source_.cid, report);
  {
    ListAnswer listed;
    ListReplicas(&listed);
    ASSERT_EQ(listed.called.Wait(), 0);
    EXPECT_EQ(listed.refresh, 0);
    ASSERT_EQ(listed.items.size(), 1u);
    hb_repl_t item = listed.items[0];
    const char* table = nullptr;
    ASSERT_EQ(hb_repl_desc_get_table(item, &table), 0);
    EXPECT_STREQ(table, remote_.c_str());
    const char* uuid = nullptr;
    ASSERT_EQ(hb_repl_desc_get_uuid(item, &uuid), 0);
    // The catalog keeps the UUID as raw bytes while the interface gives text, so the expected
    // value is converted first. With a std::string on one side, the comparison is by content.
    EXPECT_EQ(uuid, UuidText(other_.tables().Find(replica_)->uuid));
    EXPECT_THAT(Columns(item), ElementsAre("cf1", "cf2:x", "cf2:y"));
    EXPECT_FALSE(Paused(item));

    hb_repl_stats_t stats = nullptr;
    ASSERT_EQ(hb_repl_get_stats(item, &stats), 0);
    bool upToDate = false;
    uint64_t bytes = 0;
    uint64_t oldest = 0;
    uint8_t percentage = 0;
    int32_t error = 0;
    EXPECT_EQ(hb_repl_stats_get_isuptodate(stats, &upToDate), 0);
    EXPECT_EQ(hb_repl_stats_get_bytespending(stats, &bytes), 0);
    EXPECT_EQ(hb_repl_stats_get_minpendingts(stats, &oldest), 0);
    EXPECT_EQ(hb_repl_stats_get_copy_table_percentage(stats, &percentage), 0);
    EXPECT_EQ(hb_repl_stats_get_error_code(stats, &error), 0);
    EXPECT_TRUE(upToDate) << "no puts pending, whatever the bytes";
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(oldest, 5u);
    EXPECT_EQ(percentage, 42);
    EXPECT_EQ(error, fs::ErrReplicaTableNotFound);
  }

  ASSERT_EQ(Run(hb_admin_repl_pause_replica), 0);
  {
    ListAnswer listed;
    ListReplicas(&listed);
    ASSERT_EQ(listed.items.size(), 1u);
    EXPECT_TRUE(Paused(listed.items[0]));
  }
  ASSERT_EQ(Run(hb_admin_repl_resume_replica), 0);
  {
    ListAnswer listed;
    ListReplicas(&listed);
    ASSERT_EQ(listed.items.size(), 1u);
    EXPECT_FALSE(Paused(listed.items[0]));
  }
  const std::vector<fs::TableReplicaEditRequest> edits =
      log().Messages<fs::TableReplicaEditRequest>(standin::TableCall(fs::TableReplicaEditProc));
  // Pause and resume both travel as edits, and the add does not, so exactly two are logged: the
  // pause first, then the resume.
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_TRUE(edits[0].replica().ispaused());
  EXPECT_FALSE(edits[1].replica().ispaused());
  EXPECT_FALSE(edits[1].replica().has_isthrottled()) << "nothing but the pause is sent";

  EXPECT_EQ(Run(hb_admin_repl_add_replica), -10026) << "added twice";
  ASSERT_EQ(Run(hb_admin_repl_remove_replica), 0);
  {
    ListAnswer listed;
    ListReplicas(&listed);
    // No replicas left is still a successful listing, with a list that holds nothing rather than a
    // null one.
    EXPECT_TRUE(listed.listed);
    EXPECT_TRUE(listed.items.empty());
  }
  EXPECT_EQ(Run(hb_admin_repl_remove_replica), -10023) << "removed twice";

  // Every request, the opens of both tables included, acted for the connection's user.
  for (standin::Cluster* each : {&cluster_, &other_}) {
    const std::vector<standin::Request> requests = each->log().Requests(standin::TableCall());
    // An empty log would let the loop below pass without checking a single request.
    ASSERT_FALSE(requests.empty());
    for (const standin::Request& request : requests) {
      ASSERT_TRUE(request.creds.has_value()) << request.procedure;
      EXPECT_EQ(request.creds->uid, kAnn) << "procedure " << request.procedure;
    }
  }
}

TEST_F(ReplicationTest, AdministrationActsAsTheConnectionsUser) {
  // The directory is open to everyone, so that vorn-ann can create a table in it whoever owns it.
  files().MakeDirectory("/apps", {.mode = 0777});
  hb_columndesc family = nullptr;
  ASSERT_EQ(hb_coldesc_create(reinterpret_cast<const byte_t*>("cf3"), 3, &family), 0);
  // Drops what the preparation logged, so that the loop below judges only the requests of the five
  // admin calls.
  log().Clear();
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, "/src"), 0);
  EXPECT_EQ(hb_admin_table_add_column_family(admin_, nullptr, "/src", family), 0);
  EXPECT_EQ(hb_admin_table_create(admin_, nullptr, "/apps/made", &family, 1), 0);
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, "/apps/made"), 0);
  EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, "/apps/made"), 0);
  EXPECT_EQ(hb_coldesc_destroy(family), 0);
  // Both kinds are looked at separately, and each must have occurred: these calls reach the file
  // service as well as the table service, and the user has to be carried to both.
  for (const standin::Match& match : {standin::TableCall(), standin::FileCall()}) {
    const std::vector<standin::Request> requests = log().Requests(match);
    ASSERT_FALSE(requests.empty());
    for (const standin::Request& request : requests) {
      ASSERT_TRUE(request.creds.has_value()) << request.procedure;
      EXPECT_EQ(request.creds->uid, kAnn) << "procedure " << request.procedure;
    }
  }
}

TEST_F(ReplicationTest, AnUpstreamIsAddedListedAndRemovedOnTheReplica) {
  ASSERT_EQ(Run(hb_admin_repl_add_upstream), 0);
  EXPECT_EQ(Run(hb_admin_repl_add_upstream), -10027);
  {
    ListAnswer listed;
    // The listing is asked of the replica table, on the other cluster, because that is where an
    // upstream is recorded.
    ASSERT_EQ(
        hb_admin_repl_list_upstream(admin_, remote_.c_str(), ListAnswer::OnUpstreams, &listed), 0);
    ASSERT_EQ(listed.called.Wait(), 0);
    ASSERT_EQ(listed.items.size(), 1u);
    hb_repl_t item = listed.items[0];
    const char* table = nullptr;
    ASSERT_EQ(hb_repl_desc_get_table(item, &table), 0);
    // The source was given as plain "/src", but the listing names it with its cluster, since from
    // the replica's side a bare path would not tell which cluster is meant.
    EXPECT_STREQ(table, ("/vorn/" + cluster_.name() + "/src").c_str());
    const char* uuid = nullptr;
    ASSERT_EQ(hb_repl_desc_get_uuid(item, &uuid), 0);
    EXPECT_EQ(uuid, UuidText(cluster_.tables().Find(source_)->uuid));
    EXPECT_FALSE(Paused(item));
    bool value = false;
    hb_repl_stats_t stats = nullptr;
    // All four getters run while the vector is being built, before the first check. They may share
    // one output variable because only their results matter.
    for (const auto& [result, line] : std::vector<std::pair<int32_t, const char*>>{
             {hb_repl_desc_get_isthrottled(item, &value), "upstream list has no throttle field"},
             {hb_repl_desc_get_issynchronous(item, &value),
              "upstream list has no synchronous field"},
             {hb_repl_desc_get_isencrpted(item, &value), "upstream list has no encryption field"},
             {hb_repl_get_stats(item, &stats), "upstream list has no stats"}}) {
      EXPECT_EQ(result, EINVAL) << line;
    }
    EXPECT_THAT(Columns(item), testing::IsEmpty());
  }
  ASSERT_EQ(Run(hb_admin_repl_remove_upstream), 0);
  EXPECT_EQ(Run(hb_admin_repl_remove_upstream), -10022);
}

TEST_F(ReplicationTest, TheTableServicesRefusalsBecomeTheInterfacesCodes) {
  cluster_.tables().MakeTable("/bulk", {.bulk_load = true, .families = {"cf1"}});
  const std::string sameTable = "/vorn/" + cluster_.name() + "/src";
  // Names the other cluster but no table in it.
  const std::string noTable = "/vorn/" + other_.name();

  Describe();
  ASSERT_EQ(hb_repl_desc_set_replica(repl_, sameTable.c_str()), 0);
  EXPECT_EQ(Run(hb_admin_repl_add_replica), -10029);
  EXPECT_EQ(Run(hb_admin_repl_add_upstream, "/src", sameTable.c_str()), -10029);
  ASSERT_EQ(hb_repl_desc_set_replica(repl_, noTable.c_str()), 0);
  EXPECT_EQ(Run(hb_admin_repl_add_replica), -10021);
  ASSERT_EQ(hb_repl_desc_set_replica(repl_, remote_.c_str()), 0);

  ASSERT_EQ(hb_repl_desc_set_src(repl_, "/bulk"), 0);
  EXPECT_EQ(Run(hb_admin_repl_add_replica), -10030);
  ASSERT_EQ(hb_repl_desc_set_src(repl_, "/none"), 0);
  EXPECT_EQ(Run(hb_admin_repl_add_replica), -10020);
  EXPECT_EQ(Run(hb_admin_repl_add_replica), -10020) << "not in flight after a failure";
  ASSERT_EQ(hb_repl_desc_set_src(repl_, "/src"), 0);

  // The source table has only cf1 and cf2, so cf9 cannot be turned into a family id and the edit
  // is refused.
  ASSERT_EQ(hb_repl_desc_add_column(repl_, "cf9:q", 5), 0);
  EXPECT_EQ(Run(hb_admin_repl_edit_replica), -10025) << "would go out as family 0";
  // Asking for every column does not cancel the unknown cf9 added before it; add and auto_setup
  // are both still refused until the columns are cleared.
  ASSERT_EQ(hb_repl_desc_add_column(repl_, "", 0), 0);  // Every column.
  EXPECT_EQ(Run(hb_admin_repl_add_replica), -10025);
  EXPECT_EQ(Run(hb_admin_repl_auto_setup), -10025);
  ASSERT_EQ(hb_repl_desc_clear_columns(repl_), 0);

  // A cluster without the procedure says so to every retry.
  faults().Add(standin::TableCall(fs::TableReplicaAddProc), standin::Fault().Answer(ENOSYS),
               standin::kAlways);
  EXPECT_EQ(Run(hb_admin_repl_add_replica), -10028);
  faults().Clear();
  EXPECT_EQ(Run(hb_admin_repl_pause_replica), ENOENT) << "no such replica, passed on";

  // This fault is used up by one request: the first auto_setup fails with EACCES, and the same
  // call then succeeds.
  faults().Add(standin::TableCall(fs::TableReplicaAddWithCopyProc),
               standin::Fault().Answer(EACCES));
  EXPECT_EQ(Run(hb_admin_repl_auto_setup), EACCES);
  ASSERT_EQ(Run(hb_admin_repl_auto_setup), 0);
  const std::vector<fs::TableReplicaAddRequest> setups = log().Messages<fs::TableReplicaAddRequest>(
      standin::TableCall(fs::TableReplicaAddWithCopyProc));
  ASSERT_FALSE(setups.empty());
  // The last request is taken because the refused attempt may be in the log too. It carries a
  // multimaster field although the test has not set one yet.
  EXPECT_EQ(setups.back().desc().rstate(), fs::REPLICA_STATE_WAIT_TILL_BULKLOAD);
  EXPECT_TRUE(setups.back().autosetupinfo().has_multimaster());
  EXPECT_EQ(Run(hb_admin_repl_add_replica), -10026);
  EXPECT_EQ(Run(hb_admin_repl_auto_setup), EEXIST) << "only a plain add says -10026";
  ASSERT_EQ(Run(hb_admin_repl_remove_replica), 0);

  // Only the answer is changed, after the service has done its work. The replica therefore exists
  // although auto_setup reports -10035, and the remove below has to succeed before the next setup.
  faults().Add(standin::TableCall(fs::TableReplicaAddWithCopyProc),
               standin::Fault().Edit<fs::TableReplicaAddResponse>(
                   [](auto& r) { r.set_directcopy(fs::DC_SUPPORTED_NOT_ENABLED); }));
  EXPECT_EQ(Run(hb_admin_repl_auto_setup), -10035);
  ASSERT_EQ(Run(hb_admin_repl_remove_replica), 0);

  ASSERT_EQ(hb_repl_desc_set_multimaster(repl_, 1), 0);
  // 0x100 is 256, and its low eight bits are 0. A plain test for non-zero would take it as true
  // and the next setup would fail with -10034, as it does below with 1.
  ASSERT_EQ(hb_repl_desc_set_use_existing_replica(repl_, 0x100), 0);  // Low byte 0: false.
  ASSERT_EQ(Run(hb_admin_repl_auto_setup), 0) << "low byte 0 asks for no existing replica";
  ASSERT_EQ(hb_repl_desc_set_use_existing_replica(repl_, 1), 0);
  EXPECT_EQ(Run(hb_admin_repl_auto_setup), -10034);
}

TEST_F(ReplicationTest, ADescriptorInFlightRefusesASecondOperation) {
  Describe({"cf1"});
  const auto held = faults().Hold(standin::TableCall(fs::TableReplicaAddProc));
  DescAnswer first;
  ASSERT_EQ(hb_admin_repl_add_replica(admin_, repl_, DescAnswer::On, &first), 0);
  // The first add must have reached the service before the second call is made; otherwise the
  // descriptor might not be in flight yet.
  ASSERT_TRUE(held->Await(1));
  DescAnswer second;
  ASSERT_EQ(hb_admin_repl_edit_replica(admin_, repl_, DescAnswer::On, &second), 0);
  EXPECT_EQ(second.called.Wait(), -10031);
  // The refusal of the second operation leaves the first one running. Both answers are locals, so
  // each is awaited before the test ends.
  EXPECT_FALSE(first.called.done());
  held->Release();
  EXPECT_EQ(first.called.Wait(), 0);
  EXPECT_EQ(Run(hb_admin_repl_edit_replica), 0);
}

// Requests run on several workers and read their admin handle until they call back: a destroy
// queued right behind them answers, and frees the handle, only after the last of them.
TEST_F(ReplicationTest, AnAdminDestroyAnswersAfterTheRequestsQueuedBeforeIt) {
  constexpr int kRequests = 8;
  struct Answers {
    std::atomic<int> listed = 0;
    // Starts at -1, so that a destroy call-back that never ran differs from one that ran before
    // any listing, which would store 0.
    std::atomic<int> listedAtDestroy = -1;
    Called destroyed;
  } answers;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(hb_admin_repl_list_replica(
                  admin_, "/src", 0,
                  [](int32_t status, hb_admin_t, const char*, hb_repl_list_t, uint8_t, void* self) {
                    EXPECT_EQ(status, 0);
                    ++static_cast<Answers*>(self)->listed;
                  },
                  &answers),
              0);
  }
  ASSERT_EQ(hb_admin_destroy(
                std::exchange(admin_, nullptr),
                [](int32_t status, hb_admin_t, void* self) {
                  auto* seen = static_cast<Answers*>(self);
                  seen->listedAtDestroy = seen->listed.load();
                  seen->destroyed.Set(status);
                },
                &answers),
            0);
  EXPECT_EQ(answers.destroyed.Wait(), 0);
  EXPECT_EQ(answers.listedAtDestroy, kRequests);
  // If the check above failed, listings may still be about to write to answers, which lives on
  // this stack. Waiting gives them time to finish before it goes.
  EXPECT_TRUE(Eventually([&] { return answers.listed == kRequests; }));
}

// One worker and room for one request in the queue.
class FullQueueTest : public ReplicationTest {
 protected:
  // The properties are set in the constructor because SetUp, which opens the connection, runs
  // after it.
  FullQueueTest() {
    SetProperty("fs.vorn.pool.threads", "1");
    SetProperty("fs.vorn.pool.queue.max_size", "1");
  }
};

TEST_F(FullQueueTest, ARequestThatFindsTheQueueFullIsCalledBackWithEnobufs) {
  Describe();
  const auto held = faults().Hold(standin::TableCall(fs::TableReplicaAddProc));
  DescAnswer running;
  ASSERT_EQ(hb_admin_repl_add_replica(admin_, repl_, DescAnswer::On, &running), 0);
  ASSERT_TRUE(held->Await(1));  // The one worker waits for the reply.
  PathAnswer queued;
  // Takes the only place in the queue. It succeeds later because the single worker finishes the
  // add first, so there is a replica to pause.
  ASSERT_EQ(hb_admin_repl_pause_replica(admin_, "/src", remote_.c_str(), PathAnswer::On, &queued),
            0);

  // A second descriptor is needed: repl_ is still in flight, and using it again would give -10031
  // instead of showing the full queue.
  hb_repl_t another = nullptr;
  ASSERT_EQ(hb_create_repl_desc(&another), 0);
  ASSERT_EQ(hb_repl_desc_set_src(another, "/src"), 0);
  ASSERT_EQ(hb_repl_desc_set_replica(another, remote_.c_str()), 0);
  DescAnswer refused;
  ASSERT_EQ(hb_admin_repl_add_replica(admin_, another, DescAnswer::On, &refused), 0);
  EXPECT_TRUE(refused.called.done()) << "at once";
  EXPECT_EQ(refused.called.Wait(), ENOBUFS);
  EXPECT_EQ(Run(hb_admin_repl_resume_replica), ENOBUFS);

  held->Release();
  EXPECT_EQ(running.called.Wait(), 0);
  EXPECT_EQ(queued.called.Wait(), 0);
  DescAnswer again;
  ASSERT_EQ(hb_admin_repl_add_replica(admin_, another, DescAnswer::On, &again), 0);
  // The code -10026 shows that the request got as far as the service and was a duplicate there.
  // Had the refusal left the descriptor marked as in flight, it would be -10031.
  EXPECT_EQ(again.called.Wait(), -10026) << "no longer in flight after the refusal";
  EXPECT_EQ(hb_repl_desc_destroy(another), 0);
}

TEST_F(ReplicationTest, CompressionAndTheOtherSettingsGoOutAsTheyWereSet) {
  Describe();
  ASSERT_EQ(hb_repl_desc_set_compression(repl_, 1), 0);
  ASSERT_EQ(hb_repl_desc_set_throttle(repl_, 1), 0);
  ASSERT_EQ(Run(hb_admin_repl_add_replica), 0);
  // The same descriptor is changed and used again. Compression 1 left the field out of the add,
  // while 0 is sent in the edit as an explicit FCT_OFF.
  ASSERT_EQ(hb_repl_desc_set_compression(repl_, 0), 0);
  ASSERT_EQ(hb_repl_desc_set_synchronous(repl_, 1), 0);
  ASSERT_EQ(Run(hb_admin_repl_edit_replica), 0);
  const std::vector<fs::TableReplicaAddRequest> adds =
      log().Messages<fs::TableReplicaAddRequest>(standin::TableCall(fs::TableReplicaAddProc));
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_FALSE(adds[0].desc().has_compressonwire()) << "1 sends none";
  EXPECT_TRUE(adds[0].desc().isthrottled());
  EXPECT_FALSE(adds[0].desc().has_issynchronous());
  EXPECT_EQ(adds[0].desc().replicaclassname(), "ZedaZO");
  EXPECT_EQ(adds[0].desc().tableuuid(), other_.tables().Find(replica_)->uuid);
  const std::vector<fs::TableReplicaEditRequest> edits =
      log().Messages<fs::TableReplicaEditRequest>(standin::TableCall(fs::TableReplicaEditProc));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].replica().compressonwire(), fs::FCT_OFF);
  EXPECT_TRUE(edits[0].replica().issynchronous());

  ListAnswer listed;
  ListReplicas(&listed);
  ASSERT_EQ(listed.items.size(), 1u);
  // Starts at -1 because the expected value is 0, which an untouched variable could otherwise
  // imitate.
  int32_t compression = -1;
  ASSERT_EQ(hb_repl_desc_get_compression(listed.items[0], &compression), 0);
  EXPECT_EQ(compression, 0);
  bool synchronous = false;
  ASSERT_EQ(hb_repl_desc_get_issynchronous(listed.items[0], &synchronous), 0);
  EXPECT_TRUE(synchronous);
}

TEST_F(ReplicationTest, AnEditToANewReplicaNamesItOrFails) {
  other_.tables().MakeTable("/dst2", {.families = {"cf1"}});
  const std::string next = "/vorn/" + other_.name() + "/dst2";
  Describe();
  ASSERT_EQ(Run(hb_admin_repl_add_replica), 0);
  ASSERT_EQ(hb_repl_desc_set_newreplica(repl_, "/vorn/none/t"), 0);
  EXPECT_EQ(Run(hb_admin_repl_edit_replica), -10024);
  ASSERT_EQ(hb_repl_desc_set_newreplica(repl_, next.c_str()), 0);
  // Fails one schema request on the other cluster, where the new replica is opened, so the edit
  // after it can go through.
  other_.faults().Add(standin::TableCall(fs::GetTableSchemaProc), standin::Fault().Answer(EIO));
  EXPECT_EQ(Run(hb_admin_repl_edit_replica), -10024) << "an edit that could not name it";
  ASSERT_EQ(Run(hb_admin_repl_edit_replica), 0);
  const std::vector<fs::TableReplicaEditRequest> edits =
      log().Messages<fs::TableReplicaEditRequest>(standin::TableCall(fs::TableReplicaEditProc));
  // Only the third edit was sent; the two that could not name the new replica stopped before
  // reaching the source's table service.
  ASSERT_EQ(edits.size(), 1u);
  // Paths go out without their cluster part: "/vorn/", the name and "/dst2" become "/dst2". The
  // new path is in the replica's description, while the old one outside it says which replica to
  // change.
  EXPECT_EQ(edits[0].replica().tablepath(), "/dst2");
  EXPECT_EQ(edits[0].replicatablepath(), "/dst");
}

TEST_F(ReplicationTest, RefusedArgumentsAreCalledBackAtOnce) {
  // Has to exist before the first refused call, as the log lines are checked together at the end.
  const LogCapture log;
  // Without a call-back there is nowhere else to report, so here the error is the return value.
  // The other refusals return 0 and pass EINVAL to the call-back.
  EXPECT_EQ(hb_admin_repl_add_replica(admin_, repl_, nullptr, nullptr), EINVAL);
  EXPECT_EQ(hb_admin_repl_remove_replica(admin_, "/src", "/x", nullptr, nullptr), EINVAL);
  // The descriptor is still as SetUp created it, since this test does not call Describe.
  EXPECT_EQ(Run(hb_admin_repl_add_replica), EINVAL) << "no source";
  EXPECT_EQ(Run(hb_admin_repl_pause_replica, nullptr, "/x"), EINVAL);
  EXPECT_EQ(Run(hb_admin_repl_pause_replica, "/src", nullptr), EINVAL);
  PathAnswer noAdmin;
  ASSERT_EQ(hb_admin_repl_add_upstream(nullptr, "/a", "/b", PathAnswer::On, &noAdmin), 0);
  EXPECT_EQ(noAdmin.called.Wait(), EINVAL);
  ListAnswer noTable;
  ASSERT_EQ(hb_admin_repl_list_replica(admin_, nullptr, 7, ListAnswer::OnReplicas, &noTable), 0);
  EXPECT_EQ(noTable.called.Wait(), EINVAL);
  EXPECT_FALSE(noTable.listed);
  // The refresh flag comes back even with a refusal, reduced to 0 or 1: the 7 passed in returns as
  // 1.
  EXPECT_EQ(noTable.refresh, 1);
  ListAnswer noSource;
  // Unlike a null table, this is a well-formed path whose table cannot be opened, hence -10020
  // rather than EINVAL.
  ListReplicas(&noSource, "/none");
  EXPECT_EQ(noSource.called.Wait(), -10020);
  EXPECT_FALSE(noSource.listed);
  for (const char* line :
       {"callback is NULL", "src table is NULL", "source table is NULL", "replica table is NULL",
        "admin handle is NULL", "source table cannot open"}) {
    EXPECT_THAT(log.Text(), HasSubstr(line));
  }
}

}  // namespace
}  // namespace vorn::test

// Table administration through the C interface, against the stand-in's table service.

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "api/table/admin_fixture.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {
namespace {

using testing::HasSubstr;

// The answer the enabled and isolt calls give for "no". It is distinct from 0, which means yes,
// and from an error such as ENOENT for a table that does not exist.
constexpr int32_t kNo = -10001;

class AdminCallsTest : public AdminTest {
 protected:
  std::set<std::string> FamiliesOf(const std::string& path) {
    std::set<std::string> names;
    const std::optional<fs::Fid> fid = files().Find(path);
    if (!fid) return names;
    const std::optional<standin::table::TableRecord> table = cluster_.tables().Find(*fid);
    for (const fs::ColumnFamilyAttr& family : table->families) {
      names.insert(family.schfamily().name());
    }
    return names;
  }
};

TEST_F(AdminCallsTest, CreatesATableAndThenOnlyTheFamiliesItLacks) {
  files().MakeDirectory("/apps", {.mode = 0777});
  std::vector<hb_columndesc> first = Families({"cf1", "cf2"});
  ASSERT_EQ(hb_admin_table_create(admin_, nullptr, "/apps/t", first.data(), first.size()), 0);
  EXPECT_EQ(FamiliesOf("/apps/t"), (std::set<std::string>{"cf1", "cf2"}));
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, "/apps/t"), 0);

  // Each round mixes one family the table has with one it lacks, once with the known one last and
  // once with it first. The first round adds only cf3 and the second only cf4, and the known names
  // cause no error.
  for (std::vector<hb_columndesc> again : {Families({"cf3", "cf1"}), Families({"cf2", "cf4"})}) {
    EXPECT_EQ(hb_admin_table_create(admin_, nullptr, "/apps/t", again.data(), again.size()), 0);
  }
  // With no descriptors the array may be null. The call succeeds on the existing table and adds
  // nothing.
  EXPECT_EQ(hb_admin_table_create(admin_, nullptr, "/apps/t", nullptr, 0), 0);
  EXPECT_EQ(FamiliesOf("/apps/t"), (std::set<std::string>{"cf1", "cf2", "cf3", "cf4"}));
}

TEST_F(AdminCallsTest, AnExistingTableWithoutAContainerTakesNoFamilies) {
  files().MakeDirectory("/apps", {.mode = 0777});
  std::vector<hb_columndesc> first = Families({"cf1"});
  // This create has to come before the fault is added, so that it works on unaltered replies.
  ASSERT_EQ(hb_admin_table_create(admin_, nullptr, "/apps/t", first.data(), first.size()), 0);
  // The walk that finds the existing table answers it in container 0.
  faults().Add(standin::FileCall(fs::PathWalkPlusProc),
               standin::Fault().Edit<fs::PathWalkPlusResponse>([](fs::PathWalkPlusResponse& reply) {
                 // Only the last result is changed, the one for the end of the path. A reply
                 // without results is passed over, since there is no last element to edit.
                 if (reply.results_size() != 0) {
                   reply.mutable_results(reply.results_size() - 1)->mutable_node()->set_cid(0);
                 }
               }));
  std::vector<hb_columndesc> more = Families({"cf2"});
  const LogCapture log;
  EXPECT_EQ(hb_admin_table_create(admin_, nullptr, "/apps/t", more.data(), more.size()), EINVAL);
  EXPECT_THAT(log.Text(), HasSubstr("CreateTable lookup table attr failed"));
  // Still only cf1: the refused call stored nothing.
  EXPECT_EQ(FamiliesOf("/apps/t"), (std::set<std::string>{"cf1"}));
}

TEST_F(AdminCallsTest, AddsAndModifiesOneFamily) {
  std::vector<hb_columndesc> family = Families({"cf3"});
  ASSERT_EQ(hb_coldesc_set_maxversions(family[0], 5), 0);
  ASSERT_EQ(hb_admin_table_add_column_family(admin_, nullptr, "/t", family[0]), 0);
  // The same descriptor serves for the add and then the modify, so it still carries the five
  // versions when the time to live is changed. Both settings are expected in the stored family.
  ASSERT_EQ(hb_coldesc_set_ttl(family[0], 60), 0);
  ASSERT_EQ(hb_admin_table_modify_column_family(admin_, nullptr, "/t", family[0]), 0);
  const fs::Fid fid = *files().Find("/t");
  const std::optional<standin::table::TableRecord> table = cluster_.tables().Find(fid);
  const fs::ColumnFamilyAttr* made = table->Family("cf3");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->schfamily().maxversions(), 5);
  // The service keeps the time to live at a thousand times the figure given to the descriptor: 60
  // becomes 60000.
  EXPECT_EQ(made->schfamily().ttl(), 60000);

  std::vector<hb_columndesc> unknown = Families({"nowhere"});
  const LogCapture log;
  EXPECT_NE(hb_admin_table_modify_column_family(admin_, nullptr, "/t", unknown[0]), 0);
  EXPECT_THAT(log.Text(), HasSubstr("Failed to create column family on table /t, err: "));
}

TEST_F(AdminCallsTest, EnableAndDisableMarkTheTableInThisProcess) {
  // The table counts as enabled although the test has not enabled it yet. Only the disable below
  // turns the answer into kNo.
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, "/t"), 0);
  EXPECT_EQ(hb_admin_table_disable(admin_, nullptr, "/t"), 0);
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, "/t"), kNo);
  EXPECT_EQ(hb_admin_table_enable(admin_, nullptr, "/t"), 0);
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, "/t"), 0);
  EXPECT_EQ(mdb_admin_table_isolt(admin_, nullptr, "/t"), kNo);
  EXPECT_EQ(mdb_admin_table_expire(admin_, nullptr, "/t"), 0);
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, "/t"), 0) << "the mark went with the expiry";

  const LogCapture log;
  // A table that is not there is an error, not a "no", so callers must not treat every nonzero
  // answer as disabled.
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, "/none"), ENOENT);
  EXPECT_THAT(log.Text(), HasSubstr("Could not check if table /none is enabled: "));
}

TEST_F(AdminCallsTest, DeletesTablesAndNothingElse) {
  files().MakeFile("/plain", "keep");
  files().MakeDirectory("/empty");
  // The exists call answers 0 for a plain file too, so it cannot be used to decide whether a path
  // may be deleted as a table. The delete makes its own check and refuses with EINVAL.
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, "/plain"), 0) << "anything at the path";
  for (const char* path : {"/plain", "/empty"}) {
    EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, path), EINVAL) << path;
    EXPECT_TRUE(files().Exists(path)) << path;
  }
  EXPECT_EQ(files().Contents("/plain"), "keep");
  EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, "/t"), 0);
  EXPECT_FALSE(files().Exists("/t"));
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, "/t"), ENOENT);
  // Deleting twice is not silently accepted: the second call reports ENOENT.
  EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, "/t"), ENOENT);
}

TEST_F(AdminCallsTest, RefusesMissingArgumentsWithTheirLine) {
  hb_admin_t made = nullptr;
  // Here the lines are looked for within the captured log rather than matched whole. The name
  // nomap is refused because it has no leading slash and cannot be mapped to a path;
  // MappedAdminTest below shows such a name working under a mapping rule.
  const struct {
    std::function<int32_t()> call;
    const char* line;
  } cases[] = {
      {[&] { return hb_admin_create(nullptr, &made); }, "connection handle is NULL"},
      {[&] { return hb_admin_create(connection_, nullptr); }, "admin pointer is NULL"},
      {[] { return hb_admin_table_exists(nullptr, nullptr, "/t"); }, "admin handle is NULL"},
      {[&] { return hb_admin_table_enabled(admin_, nullptr, nullptr); }, "tableName is NULL"},
      {[&] { return hb_admin_table_delete(admin_, nullptr, "nomap"); },
       "Table nomap could not be interpretted as Vorn Table"},
      {[&] { return mdb_admin_table_expire(admin_, nullptr, nullptr); }, "tableName is NULL"},
  };
  for (const auto& c : cases) {
    // Each case gets its own capture, so a line written by an earlier case cannot satisfy a later
    // one.
    const LogCapture log;
    EXPECT_EQ(c.call(), EINVAL) << c.line;
    EXPECT_THAT(log.Text(), HasSubstr(c.line));
  }
  EXPECT_EQ(made, nullptr);
}

TEST_F(AdminCallsTest, DestroyAnswersOnAWorkerOrAtOnceForNoHandle) {
  Called none;
  // The call itself returns 0 even for a null handle, and the error reaches the caller only
  // through the call-back. Asking done() before any wait proves that the call-back ran before the
  // call returned.
  EXPECT_EQ(hb_admin_destroy(
                nullptr,
                [](int32_t s, hb_admin_t a, void* c) {
                  EXPECT_EQ(a, nullptr);
                  static_cast<Called*>(c)->Set(s);
                },
                &none),
            0);
  EXPECT_TRUE(none.done());
  EXPECT_EQ(none.Wait(), EINVAL);

  const std::thread::id caller = std::this_thread::get_id();
  // Static because a lambda passed as a C function pointer can capture nothing and so cannot reach
  // an ordinary local. It is written before Set, so it is ready to read once Wait has returned.
  static std::thread::id answered;
  Called destroyed;
  ASSERT_EQ(hb_admin_destroy(
                admin_,
                [](int32_t s, hb_admin_t, void* c) {
                  answered = std::this_thread::get_id();
                  static_cast<Called*>(c)->Set(s);
                },
                &destroyed),
            0);
  // The handle is spent, and clearing it keeps the fixture's TearDown from destroying it again.
  admin_ = nullptr;
  EXPECT_EQ(destroyed.Wait(), 0);
  EXPECT_NE(answered, caller);
}

// The caller need not wait for an admin handle's destroy; the connection's destroy does, so no
// queued destroy touches a connection already gone (the sanitizer builds see it).
TEST_F(AdminCallsTest, AConnectionDestroyWaitsForQueuedAdminDestroys) {
  // This test destroys the connection itself, so the fixture's own admin handle and client, which
  // were made on it, go first.
  DestroyAdmin();
  DestroyClient();
  // No call-back is given, so nothing here waits for a destroy to finish. Sixty-four in a row make
  // it likely that some are still queued when the connection's destroy begins.
  for (int i = 0; i < 64; ++i) {
    hb_admin_t admin = nullptr;
    ASSERT_EQ(hb_admin_create(connection_, &admin), 0);
    ASSERT_EQ(hb_admin_destroy(admin, nullptr, nullptr), 0);
  }
  // The member is set to null before the call runs, so the fixture is not left holding a destroyed
  // connection.
  EXPECT_EQ(hb_connection_destroy(std::exchange(connection_, nullptr)), 0);
}

// Names that do not begin with a slash go by the mapping rules of core-site.xml.
class MappedAdminTest : public AdminCallsTest {
  void Configure() override {
    // The name "shortname" fits the first rule, whose target ends in a slash, and becomes
    // "/apps/shortname". It would fit the catch-all after it as well, so the tests also show that
    // the earlier rule wins.
    SetProperty("hbase.table.namespace.mappings", "short.*:/apps/,*:/other");
  }
};

TEST_F(MappedAdminTest, ATableNameIsMappedToItsPath) {
  files().MakeDirectory("/apps", {.mode = 0777});
  std::vector<hb_columndesc> families = Families({"cf1"});
  ASSERT_EQ(hb_admin_table_create(admin_, nullptr, "shortname", families.data(), 1), 0);
  // Looked up by its path, not by the name it was created with, which proves where the table went.
  EXPECT_EQ(FamiliesOf("/apps/shortname"), (std::set<std::string>{"cf1"}));
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, "shortname"), 0);
  EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, "shortname"), 0);
  EXPECT_FALSE(files().Exists("/apps/shortname"));
}

// What one row call-back gave: its status and the value of its result's first cell.
struct RowOutcome {
  Called called;
  std::string value;

  // Call-backs for gets and mutations differ only in the handle type, so one template serves both.
  // It is static to fit a C function pointer, and the outcome comes back through the untyped last
  // argument.
  template <typename Handle>
  static void On(int32_t status, hb_client_t, Handle, hb_result_t result, void* self) {
    auto* outcome = static_cast<RowOutcome*>(self);
    const hb_cell_t* cell = nullptr;
    if (result != nullptr && hb_result_get_cell_at(result, 0, &cell) == 0) {
      // The bytes are copied out before the result is destroyed, by length rather than up to a
      // terminator. Without a cell the value stays empty.
      outcome->value.assign(reinterpret_cast<const char*>(cell->value), cell->value_len);
    }
    if (result != nullptr) hb_result_destroy(result);
    // Set must come last. It releases the waiting test, which may then read the value and let the
    // outcome go out of scope.
    outcome->called.Set(status);
  }
};

// A row's sends map a name as the admin calls do, and the mapped path is the same table as the
// path given itself.
TEST_F(MappedAdminTest, RowsSentByATableNameReachItsPath) {
  files().MakeDirectory("/apps", {.mode = 0777});
  std::vector<hb_columndesc> families = Families({"cf1"});
  ASSERT_EQ(hb_admin_table_create(admin_, nullptr, "shortname", families.data(), 1), 0);
  const auto bytes = [](const char* text) { return reinterpret_cast<const byte_t*>(text); };
  const auto put = [&](const std::string& table, const char* value) {
    hb_put_t row = nullptr;
    EXPECT_EQ(hb_put_create(bytes("r"), 1, &row), 0);
    EXPECT_EQ(hb_mutation_set_table(row, table.data(), table.size()), 0);
    // The send is followed directly by a wait, with no flush between, so the put must not be held
    // back in a buffer.
    EXPECT_EQ(hb_mutation_set_bufferable(row, false), 0);
    EXPECT_EQ(
        hb_put_add_column(row, bytes("cf1"), 3, bytes("q"), 1, bytes(value), std::strlen(value)),
        0);
    // The outcome lives on this frame and the call-back writes to it, so the wait has to finish
    // before the lambda returns. The row too is destroyed only after the answer has come.
    RowOutcome outcome;
    EXPECT_EQ(hb_mutation_send(client_, row, RowOutcome::On<hb_mutation_t>, &outcome), 0);
    EXPECT_EQ(outcome.called.Wait(), 0);
    EXPECT_EQ(hb_mutation_destroy(row), 0);
  };
  const auto get = [&](const std::string& table) {
    hb_get_t row = nullptr;
    EXPECT_EQ(hb_get_create(bytes("r"), 1, &row), 0);
    EXPECT_EQ(hb_get_set_table(row, table.data(), table.size()), 0);
    RowOutcome outcome;
    EXPECT_EQ(hb_get_send(client_, row, RowOutcome::On<hb_get_t>, &outcome), 0);
    EXPECT_EQ(outcome.called.Wait(), 0);
    EXPECT_EQ(hb_get_destroy(row), 0);
    return outcome.value;
  };
  // Each value is written under one spelling and read under the other. The second put overwrites
  // the same cell with different text, so the last get cannot pass on what the first put left.
  put("shortname", "by name");
  EXPECT_EQ(get("/apps/shortname"), "by name");
  put("/apps/shortname", "by path");
  EXPECT_EQ(get("shortname"), "by path");
}

}  // namespace
}  // namespace vorn::test

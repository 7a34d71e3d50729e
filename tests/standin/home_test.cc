/*
 * Checks the files that a Home keeps: the clusters file, the ticket file and the site properties.
 * Clusters put their lines into their own home or one they are introduced to, and Login rewrites
 * the ticket file. A home made by a test outlives a cluster that is its guest.
 */
#include "standin/home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "standin/cluster.h"

namespace vorn::standin {
namespace {

namespace files = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string Content(const files::path& path) { return fs::ReadWholeFile(path).value_or(""); }

TEST(Home, NamesEveryClusterWithItsTicket) {
  Cluster first({.secure = true, .cldbs = 2});
  Cluster second;
  second.IntroduceTo(first.home());
  const Home& home = first.home();

  EXPECT_NE(first.name(), second.name());
  EXPECT_EQ(Content(home.clusters_file()),
            first.name() + " secure=true " + first.cldb_node(0).endpoint().ToString() + " " +
                first.cldb_node(1).endpoint().ToString() + "\n" + second.name() +
                " secure=false 127.0.0.1:" + std::to_string(second.cldb_node().port()) + "\n");

  const auto written = files::last_write_time(home.ticket_file());
  first.Login({.user = {.uid = 5}});
  EXPECT_THAT(Content(home.ticket_file()), MatchesRegex(first.name() + " [A-Za-z0-9+/]+=*\n"));
  // The login follows at once, yet the file's time must move by a whole second, which shows the
  // change even to a reader that compares whole seconds.
  EXPECT_GE(files::last_write_time(home.ticket_file()), written + std::chrono::seconds(1));
  EXPECT_EQ(files::status(home.ticket_file()).permissions(), files::perms(0600));
}

TEST(Home, KeepsWhatItDidNotMake) {
  auto temporary = std::make_unique<Home>();
  const files::path core_site = temporary->core_site();
  temporary->SetProperty("fs.vorn.hardmount", "false");
  { const Cluster guest({.home = temporary->path()}); }
  EXPECT_THAT(Content(core_site), HasSubstr("<name>fs.vorn.hardmount</name><value>false</value>"));

  temporary.reset();
  EXPECT_FALSE(files::exists(core_site));
}

}  // namespace
}  // namespace vorn::standin

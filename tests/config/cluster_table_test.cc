/*
 * Writes clusters files into a temporary install tree and checks how they are parsed, looked up,
 * refreshed and extended. FCClusterConfParser keeps a table of entries, while ClusterConfParser
 * reads the same format one entry at a time or by name. Both hand the options on a line to a
 * ClusterOptionSink, whose refusal drops that line. The last test feeds random punctuation to the
 * reader.
 */
#include "config/cluster_table.h"

#include <gmock/gmock.h>

#include <random>

#include "base/format.h"
#include "config/install_tree.h"
#include "config/path_names.h"
#include "support/log_capture.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;

// Refuses the value "maybe" and records the other options.
struct RecordingSink final : ClusterOptionSink {
  Status ParseClusterOptions(std::string_view cluster, std::string_view option) override {
    if (option.ends_with("=maybe")) return Status(EINVAL);
    options.push_back(StrFormat("%s %s", cluster, option));
    return Status::Ok();
  }
  void SetClusterConfParsingDone() override { done = true; }

  std::vector<std::string> options;
  bool done = false;
};

// "name=address;address:port" for each host.
std::vector<std::string> Hosts(const ClusterConfEntry& entry) {
  std::vector<std::string> hosts;
  for (const CLDBHost& host : entry.cldbHosts) {
    std::string text = host.hostName + "=";
    for (const IpAddr& addr : host.addrs) text += addr.ToString() + ";";
    text.back() = ':';
    hosts.push_back(text + std::to_string(host.port));
  }
  return hosts;
}

std::string Addresses(int count, const char* separator) {
  std::string text;
  for (int i = 1; i <= count; ++i) StrAppendFormat(&text, "10.0.1.%d%s", i, separator);
  return text;
}

class ClusterTable : public test::InstallTree {
 protected:
  // Replaces the clusters file and reads it at once. Options from every table loaded in a test
  // gather in the same sink.
  FCClusterConfParser Load(const std::string& clusters) {
    Write(kClustersFileName, clusters);
    return FCClusterConfParser({.clusterOptions = &sink_});
  }

  RecordingSink sink_;
};

TEST_F(ClusterTable, ReadsEveryFormOfLineWithoutCoreSite) {
  const auto table = Load(
      "# a comment\n"
      "  # another 10.0.0.9\n"
      "\n"
      "refused secure=maybe 10.0.0.1\n"
      "hostless secure=true\n"
      "c1  secure=false cldb1,10.0.0.1:5181;cldb2,10.0.0.2 [fe80::1]:7000 10.0.0.3\n"
      "many " +
      Addresses(15, " ") + "\n" + "wide " + Addresses(20, ";") + "\n" + "long" +
      std::string(5000, ' ') + "10.0.0.4\n" + "last 10.0.0.5");

  // The first two entries do not count: one has its option refused and the other names no host.
  EXPECT_EQ(table.GetDefaultClusterName(), "c1");
  // Lookup ignores case. Semicolons join addresses into one host, which keeps the last name given
  // and the one port, while a space starts a new host. Without a port, 7222 applies.
  EXPECT_THAT(Hosts(*table.LookupCluster("C1")),
              ElementsAre("cldb2=10.0.0.1;10.0.0.2:5181",
                          "=fe80:0000:0000:0000:0000:0000:0000:0001:7000", "=10.0.0.3:7222"));
  EXPECT_EQ(table.LookupCluster("refused"), nullptr);
  EXPECT_EQ(table.LookupCluster("hostless"), nullptr);
  // The table keeps at most 12 of the 15 hosts here and 16 of the 20 addresses below, whereas the
  // plain reader further down returns all 15 hosts.
  EXPECT_EQ(table.LookupCluster("many")->cldbHosts.size(), 12u);
  EXPECT_EQ(table.LookupCluster("wide")->cldbHosts[0].addrs.size(), 16u);
  EXPECT_THAT(Hosts(*table.LookupCluster("long")), ElementsAre("=10.0.0.4:7222"));
  EXPECT_THAT(Hosts(*table.LookupCluster("last")), ElementsAre("=10.0.0.5:7222"));
  // The hostless line still delivers its option, although it yields no cluster.
  EXPECT_THAT(sink_.options, ElementsAre("hostless secure=true", "c1 secure=false"));
  EXPECT_TRUE(sink_.done);

  ClusterConfParser reader(nullptr);
  EXPECT_EQ(reader.FindEntry("MANY")->cldbHosts.size(), 15u);
  EXPECT_TRUE(reader.ClusterContainsIP("last", IpAddr::FromNumeric("10.0.0.5"), 7222));
  EXPECT_FALSE(reader.ClusterContainsIP("last", IpAddr::FromNumeric("10.0.0.5"), 7223));
  EXPECT_EQ(reader.GetDefaultClusterName(), "refused");  // It was given nobody to refuse options.
  // Switching to a missing file fails and also leaves the reader without its former entries.
  EXPECT_FALSE(reader.SetNewClusterConfFile(InstallPath("/missing")));
  EXPECT_EQ(reader.GetDefaultClusterName(), std::nullopt);
}

TEST_F(ClusterTable, EmptyFileGivesLoopbackAndMissingFileNothing) {
  EXPECT_EQ(FCClusterConfParser({}).GetDefaultClusterEntry(), nullptr);
  EXPECT_EQ(FCClusterConfParser({}).RefreshClusters(), ENOENT);
  // Unlike a missing file, an empty one yields a default cluster on the loopback address.
  EXPECT_EQ(Load("").GetDefaultClusterName(), "127.0.0.1:7222");
}

TEST_F(ClusterTable, AFileWithoutAUsableLineIsNamedInTheLog) {
  const struct {
    std::string text;
    bool usable;
  } cases[] = {
      {"", false}, {"# c1 10.0.0.1\nhostless secure=true\n", false}, {"c1 10.0.0.1\n", true}};
  for (const auto& [text, usable] : cases) {
    // A new capture for each case keeps one case's warning from satisfying the next.
    const test::LogCapture log;
    EXPECT_EQ(Load(text).GetDefaultClusterName(), usable ? "c1" : "127.0.0.1:7222") << text;
    EXPECT_EQ(log.Contains("no usable line in " + InstallPath(kClustersFileName)), !usable) << text;
  }
}

TEST_F(ClusterTable, GrowsWithTheFile) {
  auto table = Load("c1 10.0.0.1\n");
  const FCClusterConfEntry* first = table.GetDefaultClusterEntry();
  // Asking also marks the present state as seen, so the second question gets false.
  EXPECT_TRUE(*table.isFileModified());
  EXPECT_FALSE(*table.isFileModified());

  Write(kClustersFileName, "c1 10.0.0.9\nbad\nc2 10.0.0.2\nc3 10.0.0.3\n");
  // GetClusters reads the changed file, up to the given number, and skips the line without a host.
  // The table learns of c3 only through the refresh.
  EXPECT_THAT(*table.GetClusters(2), ElementsAre("c1", "c2"));
  EXPECT_EQ(table.LookupCluster("c3"), nullptr);
  ASSERT_TRUE(table.RefreshClusters().ok());
  EXPECT_NE(table.LookupCluster("c3"), nullptr);
  EXPECT_EQ(table.LookupCluster("c1"), first);
  EXPECT_THAT(Hosts(*first), ElementsAre("=10.0.0.1:7222"));

  Write("/conf/new", "c4 10.0.0.4\n");
  const std::string global = InstallPath("/conf/global");
  EXPECT_FALSE(table.SetNewClusterConfFile(global));
  ASSERT_TRUE(table.RenameGlobalClusterConfFile(InstallPath("/conf/new"), global).ok());
  ASSERT_TRUE(table.SetNewClusterConfFile(global));
  EXPECT_THAT(*table.GetClusters(10), ElementsAre("c4"));

  std::remove(global.c_str());
  EXPECT_EQ(table.isFileModified().status(), ENOENT);
  // Clusters already loaded survive the loss of their file.
  EXPECT_NE(table.LookupCluster("c4"), nullptr);
}

TEST_F(ClusterTable, FindsAndAddsClustersByHost) {
  auto table = Load("10.0.0.7 head,10.0.0.1:5181\n");
  const FCClusterConfEntry* known = table.GetDefaultClusterEntry();

  // An address matches only together with its port, but a cluster's own name matches whatever port
  // is asked for.
  EXPECT_EQ(table.LookupCluster("10.0.0.1", 5181), known);
  EXPECT_EQ(table.LookupCluster("10.0.0.1", 7222), nullptr);
  EXPECT_EQ(table.LookupCluster("10.0.0.7", 7222), known);  // By the cluster's own name.
  EXPECT_EQ(table.LookupZedaZOCluster("10.0.0.8,10.0.0.1:5181"), known);
  EXPECT_TRUE(table.ClusterContainsIP("10.0.0.7", IpAddr::FromNumeric("10.0.0.1"), 5181));

  const FCClusterConfEntry* added = table.AddCluster("localhost", 7333);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->name, "localhost:7333");
  EXPECT_EQ(table.LookupCluster("LOCALHOST", 7333), added);

  // The first address becomes the cluster's name, and each address forms its own host with its own
  // port, or 7222 if it has none.
  const FCClusterConfEntry* listed = table.AddZedaZOCluster("10.0.0.2,10.0.0.3:6000");
  EXPECT_EQ(listed->name, "10.0.0.2");
  EXPECT_THAT(Hosts(*listed), ElementsAre("=10.0.0.2:7222", "=10.0.0.3:6000"));
  EXPECT_EQ(table.AddZedaZOCluster(Addresses(200, ",")), nullptr);
}

TEST_F(ClusterTable, AHostNameCannotSetOptions) {
  auto table = Load("c1 10.0.0.1\n");
  // Read as a line of the file, this text would be a cluster with an option, so it must be turned
  // down before the sink sees anything.
  EXPECT_EQ(table.AddCluster("c1 secure=false 10.0.0.2", 7222), nullptr);
  EXPECT_EQ(table.AddZedaZOCluster("c1 secure=false 10.0.0.2"), nullptr);
  EXPECT_THAT(sink_.options, ElementsAre());
}

TEST_F(ClusterTable, CoreSiteNamesTheDefaultCluster) {
  Write(kCoreSite, CoreSite({{"fs.default.name", "vornfs://10.0.0.6:7333/x"},
                             {"fs.vorn.block.size", "65536"},
                             {"dfs.block.size", "131072"},
                             {"fs.vorn.working.dir", "/w"}}));
  auto table = Load("c1 10.0.0.1\n");

  EXPECT_EQ(table.GetDefaultClusterName(), "10.0.0.6:7333");
  // The fs.vorn.block.size property takes precedence over dfs.block.size.
  EXPECT_EQ(table.blockSize(), 65536);
  EXPECT_EQ(table.workingDir(), "/w");
  EXPECT_EQ(table.ParseURI("other://10.0.0.8/"), EINVAL);
  EXPECT_EQ(table.ParseURI("not a uri"), EINVAL);
  EXPECT_TRUE(table.ParseURI("vornfs:/x").ok());

  // The name comes from the path alone: c9 is in no file. Paths outside /vorn get the default
  // cluster, with given left false.
  EXPECT_EQ(parseClusterName("/vorn/c9/dir", table)->name, "c9");
  EXPECT_TRUE(parseClusterName("/vorn/c9", table)->given);
  EXPECT_FALSE(parseClusterName("/vorn/", table));
  EXPECT_EQ(parseClusterName("/tmp/x", &sink_)->name, "10.0.0.6:7333");
  EXPECT_FALSE(parseClusterName("/tmp/x", table)->given);
}

TEST(ClustersFile, SurvivesAnyOrderOfItsPunctuation) {
  // Every piece of an address holds brackets or is a literal, so no name service is asked.
  const char* pieces[] = {" ", " ", ",", ";", ":", "=", "#", "\n", "[]", "[::1]:7", ";10.0.0.1;"};
  // The fixed seed makes each run build the same texts, so a failure can be repeated.
  std::mt19937 random(1);
  RecordingSink sink;
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += pieces[random() % std::size(pieces)];
    ClusterConfParser reader = ClusterConfParser::FromText(&sink, text);
    while (const auto entry = reader.GetNextEntry()) {
      ASSERT_FALSE(entry->name.empty()) << text;
      // Using at() makes an entry without hosts or addresses throw, instead of reading past the
      // end.
      ASSERT_TRUE(entry->cldbHosts.at(0).addrs.at(0).isValid()) << text;
    }
  }
}

}  // namespace
}  // namespace vorn::fs

/*
 * Runs the settings parsers over files written to a temporary install tree and checks the
 * parameters that come out. With writes a core-site file and parses it into the Params it was
 * given, while Parse supplies a callback that records the working directory and refuses a relative
 * one. The tests cover ranges and defaults, precedence between caller, environment and file, the
 * search for the file, damaged input and table name mapping.
 */
#include "config/settings_files.h"

#include <gmock/gmock.h>

#include <random>

#include "config/install_tree.h"

namespace vorn::fs {
namespace {

using Params = VorClientInitParams;

class Settings : public test::InstallTree {
 protected:
  // The callback's status decides the result of the parse: a relative working directory makes it
  // EINVAL, which FindsTheFile uses to tell which file was read.
  Status Parse(Params* params, const std::optional<std::string>& coreSiteOverride = {}) {
    return parseOptions(params, coreSiteOverride, [this](const std::string& path) {
      workingDir_ = path;
      return Status(path.starts_with('/') ? 0 : EINVAL);
    });
  }

  // Starts from default parameters unless some are passed in, so the rows of a table do not affect
  // each other.
  Params With(const Keys& keys, Params params = {}) {
    Write(kCoreSite, CoreSite(keys));
    EXPECT_TRUE(Parse(&params).ok());
    return params;
  }

  std::string workingDir_;
};

TEST_F(Settings, NumbersKeepToTheirRanges) {
  // The rpc timeout is held in seconds: 60000 ms becomes 60, while 29999 ms and 20 s leave 0.
  // Umask digits are read as decimal, so "027" gives 27 and not 23, and dfs.umaskmode wins over
  // dfs.umask in either order. For the pool threads an empty value gives the default of 10, but a
  // word gives 0.
  const struct {
    Keys keys;
    int Params::*member;
    int expected;
  } cases[] = {
      {{{"fs.vorn.rpc.timeout", "20"}}, &Params::rpcTimeoutSec, 0},
      {{{"FS.Vorn.RPC.Timeout", "\n  45 "}}, &Params::rpcTimeoutSec, 45},
      {{{"streams.rpc.timeout.ms", "29999"}}, &Params::rpcTimeoutSec, 0},
      {{{"streams.rpc.timeout.ms", "60000"}}, &Params::rpcTimeoutSec, 60},
      {{{"fs.vorn.java.ra.threads.per.stream", "32"}}, &Params::raThreadsPerStream, 8},
      {{{"fs.vorn.java.ra.threads.per.stream", "0"}}, &Params::raThreadsPerStream, 2},
      {{{"fs.vorn.high.memory.threshold.percent.to.die", ""}},
       &Params::highMemoryThresholdPercentageToDie,
       20},
      {{{"fs.vorn.high.memory.threshold.percent.to.die", "70"}},
       &Params::highMemoryThresholdPercentageToDie,
       0},
      {{{"dfs.umaskmode", "027"}, {"dfs.umask", "7"}}, &Params::globalUmask, 27},
      {{{"dfs.umask", "7"}, {"dfs.umaskmode", "027"}}, &Params::globalUmask, 27},
      {{{"fs.vorn.pool.threads", "many"}}, &Params::numThreadPoolThreads, 0},
      {{{"fs.vorn.pool.threads", ""}}, &Params::numThreadPoolThreads, 10},
      {{}, &Params::numWriters, 8},
      {{{"fs.vorn.aggregate.writes", "FALSE"}}, &Params::numWriters, 64},
      {{{"fs.vorn.threads", "3"}}, &Params::numWriters, 3},
  };
  for (const auto& [keys, member, expected] : cases) {
    EXPECT_EQ(With(keys).*member, expected) << CoreSite(keys);
  }
}

TEST_F(Settings, CapsAreReportedOnce) {
  // Capturing has to begin before With, whose parse prints the messages. Comparing the whole text
  // also shows that neither message comes twice.
  testing::internal::CaptureStderr();
  const Params params =
      With({{"fs.vorn.pool.batch.size", "5000"}, {"fs.vorn.async.rw.slab.max.bufs", "70000"}});

  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Capping the thread pool batch size to 1024\n"
            "Capping max slots async client slabs for rw to 65535\n");
  EXPECT_EQ(params.maxThreadPoolBatchSize, 1024);
  EXPECT_EQ(params.maxRWClientSlabBufs, 65535);
}

TEST_F(Settings, CallersAndTheEnvironmentHoldOverTheFile) {
  const Keys keys = {{"fs.vorn.hardmount", "false"},
                     {"fs.vorn.rpc.timeout", "45"},
                     {"fs.vorn.threads", "3"},
                     {"fs.vorn.trace", "INFO"},
                     {"fs.vorn.write.idleflush.timeout", "0"}};
  // This parse shows that the file's values do take effect when nothing overrides them; an idle
  // flush timeout of 0 turns the flusher off.
  const Params plain = With(keys);
  EXPECT_FALSE(plain.hardMount);
  EXPECT_FALSE(plain.idleFlusherEnabled);
  EXPECT_EQ(plain.allTrace, "INFO");

  // Set after the first parse, which expects the trace level of the file.
  setenv("VORN_CLIENT_DEBUG_LEVEL", "DEBUG", 1);
  // hardMount keeps its default of true and is just marked as overridden, which is enough to shut
  // out the file's "false". The writer count needs no mark: 5 holds over the file's 3.
  const Params held = With(keys, {.hardMountOverridden = true,
                                  .rpcTimeoutSec = 90,
                                  .rpcTimeoutOverridden = true,
                                  .hdfsNumWriterThreads = 5});
  EXPECT_TRUE(held.hardMount);
  EXPECT_EQ(held.rpcTimeoutSec, 90);
  EXPECT_EQ(held.numWriters, 5);
  EXPECT_EQ(held.allTrace, "DEBUG");
}

TEST_F(Settings, FindsTheFile) {
  Params params;
  EXPECT_EQ(Parse(&params), ENOENT);
  // A missing file is an error for the default lookup above, but not when the caller names the
  // file.
  EXPECT_TRUE(Parse(&params, "/conf/other.xml").ok());

  // The version file names 3.2.0, whose directory holds no settings yet, so the lookup falls back
  // to the 3.3.4 file.
  Write("/hadoop/hadoopversion", "3.2.0\n");
  Write(kCoreSite, CoreSite({{"fs.vorn.working.dir", "/fallback"}}));
  EXPECT_TRUE(Parse(&params).ok());
  EXPECT_EQ(workingDir_, "/fallback");

  // Now the named version has a file and is preferred; the refused relative directory proves that
  // it was read.
  Write("/hadoop/hadoop-3.2.0/etc/hadoop/core-site.xml", CoreSite({{"fs.vorn.working.dir", "x"}}));
  EXPECT_EQ(Parse(&params), EINVAL);

  Write("/conf/other.xml", CoreSite({{"fs.vorn.working.dir", "/other"}}));
  // The same file is found by its path below the install directory and by its full path. Clearing
  // workingDir_ keeps the first round's value from passing the second.
  for (const std::string& name : {std::string("/conf/other.xml"), InstallPath("/conf/other.xml")}) {
    workingDir_.clear();
    EXPECT_TRUE(Parse(&params, name).ok());
    EXPECT_EQ(workingDir_, "/other");
  }
}

TEST_F(Settings, ADamagedDocumentIsNoFailure) {
  const std::string whole = CoreSite(
      {{"fs.vorn.hardmount", "false"}, {"hbase.table.namespace.mappings", "t.*:/a/,*:/b"}});
  Params params;
  // Cuts "ion>" and the newline off the closing tag. The hardmount property before the cut is
  // intact, yet hardMount stays true: an incomplete document changes nothing here.
  Write(kCoreSite, whole.substr(0, whole.size() - 5));
  EXPECT_TRUE(Parse(&params).ok());
  EXPECT_TRUE(params.hardMount);

  // The fixed seed makes the same damage on each run, so a failure can be repeated.
  std::mt19937 random(1);
  for (int round = 0; round < 1000; ++round) {
    std::string damaged = whole;
    // Overwrites one, two or three bytes as round % 3 goes from 0 to 2; the same byte may be hit
    // twice.
    for (int i = 0; i <= round % 3; ++i) damaged[random() % damaged.size()] = random() % 256;
    Write(kCoreSite, damaged);
    ASSERT_TRUE(Parse(&params).ok()) << damaged;
  }
}

TEST_F(Settings, TheTableClientsFileKnowsFewerKeys) {
  Params params;
  EXPECT_EQ(ParseDbClientConf(&params), ENOENT);

  // Names match in either case, an empty number gives the default, and the last line needs no
  // newline. The hardmount key is ignored here, and the batch size of 5000 is not capped to 1024
  // as it is from core-site.
  Write("/conf/dbclient.conf",
        "FS.VORN.THREADS=4\nfs.vorn.hardmount=false\nfs.vorn.pool.threads=\n"
        "db.vorn.scan.disable.background.fetch=yes\nfs.vorn.pool.batch.size=5000");
  ASSERT_TRUE(ParseDbClientConf(&params).ok());
  EXPECT_EQ(params.numWriters, 4);
  EXPECT_TRUE(params.hardMount);
  EXPECT_EQ(params.numThreadPoolThreads, 10);
  EXPECT_TRUE(params.IsScanBackGroundFetchEnabled());
  EXPECT_EQ(params.maxThreadPoolBatchSize, 5000);
}

TEST_F(Settings, TableNamesFollowTheMappingRules) {
  // A pattern may match inside the name, as t1 does in "at10", and the first match wins. A path
  // ending in a slash gets the name appended; one without is the table's path itself. The "*" rule
  // applies when no other matches, appends the name either way, and its last occurrence counts.
  // Malformed rules are skipped, and a name that is already a path is returned as it is.
  const struct {
    const char* rules;
    std::string_view name;
    std::optional<std::string> path;
  } cases[] = {
      {"t1:/a/x,*:/b", "at10", "/a/x"},
      {"t1:/a/x,*:/b", "other", "/b/other"},
      {"t.*:/a/,t1:/c/", "t1", "/a/t1"},
      {"*:/a,*:/b/", "n", "/b/n"},
      {"t1:/a/x", "other", std::nullopt},
      {"t1:/a/x", "/as/is", "/as/is"},
      {"(:/bad,nopath,a:b:c,*:/b", "nopath", "/b/nopath"},
      {"t1:/a/x,*:/b", std::string_view("t1", 1), "/b/t"},
  };
  for (const auto& [rules, name, path] : cases) {
    EXPECT_EQ(With({{"hbase.table.namespace.mappings", rules}}).getTablePath(name), path) << rules;
  }

  // Naming another rule implementation switches the mapping off, so even the catch-all rule gives
  // no path.
  const Params other =
      With({{"hbase.table.namespace.mappings", "*:/b"}, {"hbase.mappingrule.impl", "my.Rules"}});
  EXPECT_EQ(other.getTablePath("n"), std::nullopt);
}

}  // namespace
}  // namespace vorn::fs

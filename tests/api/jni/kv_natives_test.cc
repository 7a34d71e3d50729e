/*
 * Runs the KvChecks methods in a JVM against a key-value namespace in a volume of its own, then
 * checks the files, the requests and the printed lines. The fixture mounts the volume, and RunKv
 * passes its root container and its master's address ahead of a test's own arguments. Some tests
 * plant faults before the run and count the logged requests afterwards, which shows how often a
 * call was repeated.
 */
#include <atomic>
#include <memory>

#include "api/jni/java_test.h"
#include "base/byte_order.h"
#include "base/ip_addr.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {
namespace {

using standin::FileCall;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Gives two digits for each byte, the high half first: 0xa7 becomes "a7". The loop variable is
// unsigned because a negative char would index outside the table.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// Big-endian, so that comparing bytes gives the order of the numbers: 1 is 00 00 00 01 and 256 is
// 00 00 01 00.
std::string StoredUint(uint32_t number) {
  std::string bytes(4, '\0');
  fs::StoreBE<uint32_t>(bytes.data(), number);
  return bytes;
}

// The key-value namespace is the root of a volume of its own, mounted at /kvroot.
class KvNatives : public JavaTest {
 protected:
  // The base class holds the cluster and is built before the members, so files() can already be
  // used to set root_.
  KvNatives() : root_(files().MountVolume("/kvroot", "kv")) {
    const standin::Node& master = cluster_.MasterOf(root_.cid);
    fs::Server server;
    fs::IpAddr::FromNumeric(master.addresses().front()).toIPAddress(server.add_ips());
    server.mutable_ips(0)->set_port(master.port());
    // The serialized message may contain zero bytes, which would cut a command-line argument
    // short, so it travels as hex.
    server_ = Hex(server.SerializeAsString());
  }

  bool RunKv(const std::string& method, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {std::to_string(root_.cid), server_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunJava(method, arguments);
  }

  standin::FileView& files() { return cluster_.files(); }

  const fs::Fid root_;
  std::string server_;
};

TEST_F(KvNatives, StoresAndDirectoriesBelowTheNamespacesRoot) {
  files().MakeDirectory("/kvroot/d");
  EXPECT_TRUE(RunKv("KvChecks.stores"));
  for (const char* directory : {"/kvroot/a", "/kvroot/a/b"}) {
    EXPECT_EQ(files().Attributes(directory).type(), fs::FTDirectory) << directory;
    // The mask leaves just the permission bits to compare.
    EXPECT_EQ(files().Attributes(directory).mode() & 0777, 0750u) << directory;
  }
  EXPECT_THAT(files().List("/kvroot/a/b"), IsEmpty());
  EXPECT_EQ(files().Attributes("/kvroot/d/store").keytype(), fs::VarKey);
  EXPECT_EQ(files().Attributes("/kvroot/d").type(), fs::FTDirectory);
  EXPECT_THAT(files().List("/kvroot/d"), ElementsAre("e", "store"));
  // Paths count from the namespace's root, so nothing may turn up at the root of the cluster.
  EXPECT_FALSE(files().Exists("/a"));
}

TEST_F(KvNatives, ARenameThatWasCarriedOutCountsAsDone) {
  files().MakeKvStore("/kvroot/old", fs::VarKey);
  files().MakeDirectory("/kvroot/dir");
  // The rename itself takes place and only the status in its reply becomes ESTALE. A client that
  // took the reply at its word would report a failure for a move that had happened.
  for (int i = 0; i < 2; ++i) {
    cluster_.faults().Add(FileCall(fs::RenameProc),
                          standin::Fault().Edit<fs::RenameResponse>(
                              [](fs::RenameResponse& reply) { reply.set_status(ESTALE); }));
  }
  EXPECT_TRUE(RunKv("KvChecks.lostReply"));
  EXPECT_THAT(files().List("/kvroot/dir"), ElementsAre("new", "old"));
}

TEST_F(KvNatives, ARemoveWhoseNameIsStaleLooksBothUpOnceMore) {
  files().MakeKvStore("/kvroot/s", fs::VarKey);
  // The second walk looks the name up in its parent: it, and the request loop's repeat, are stale.
  const standin::Match walk = FileCall(fs::PathWalkPlusProc);
  // Copies of the function share this one counter, and it lives as long as any of them does.
  auto walks = std::make_shared<std::atomic<int>>(0);
  cluster_.faults().Add(walk, [walks](const standin::Request&) {
    const int n = ++*walks;
    return n == 2 || n == 3 ? standin::Fault().Answer(ESTALE) : standin::Fault();
  });
  EXPECT_TRUE(RunKv("KvChecks.staleRemove"));
  EXPECT_FALSE(files().Exists("/kvroot/s"));
  // The first round makes walk 1, which passes, and walks 2 and 3, which are stale. The second
  // round looks up the store and its parent again with walks 4 and 5.
  EXPECT_EQ(cluster_.log().Count(walk), 5u);
}

TEST_F(KvNatives, ScanARangeByPathAndById) {
  std::map<std::string, std::string> records;
  for (uint32_t i = 0; i < 25; ++i) records[StoredUint(i)] = "v" + std::to_string(i);
  const fs::Fid store = files().MakeKvStore("/kvroot/s", fs::UintKey, records);
  files().MakeKvStore("/kvroot/empty", fs::UintKey);
  files().MakeSymlink("/kvroot/away", "/vorn/other/x");
  EXPECT_TRUE(RunKv("KvChecks.scans", {store.ToString()}));
  // Only the second scan passes the caller's flag on.
  const auto scans = cluster_.log().Messages<fs::KvstoreScanRequest>(FileCall(fs::KvstoreScanProc));
  // This must end the test on failure, because the lines below index the first two scans.
  ASSERT_GE(scans.size(), 2u);
  EXPECT_FALSE(scans[0].thirdflag());
  EXPECT_TRUE(scans[1].thirdflag());
  EXPECT_EQ(fs::Fid::From(scans[1].fid()), store);
}

// An empty path is refused ahead of the entry line, and the exit line still ends the call.
TEST_F(KvNatives, AScanWritesItsEntryAndExitLinesAsSplitMessages) {
  files().MakeKvStore("/kvroot/s", fs::UintKey);
  ASSERT_TRUE(RunKv("KvChecks.tracedScan"));
  // The first two messages belong to the scan of /kvroot/s; the third, with no path after the
  // dashes, belongs to the empty one. Entry lines say scankv and exit lines kvscan, and both are
  // matched as they are.
  EXPECT_THAT(SplitMessages(),
              ElementsAre(" -- Enter JNI scankv -- /kvroot/s", " -- Exit JNI kvscan -- /kvroot/s",
                          " -- Exit JNI kvscan -- "))
      << output_;
  EXPECT_THAT(output_, HasSubstr("scankv failed, invalid path"));
}

TEST_F(KvNatives, AStaleStoreIsLookedUpOnceMore) {
  const fs::Fid store = files().MakeKvStore("/kvroot/s", fs::UintKey, {{StoredUint(1), "one"}});
  const standin::Match scan = FileCall(fs::KvstoreScanProc);
  // Each lookup's scan is sent twice before the call gives up on it.
  cluster_.faults().Add(scan, standin::Fault().Answer(ESTALE), 6);
  EXPECT_TRUE(RunKv("KvChecks.stale", {store.ToString()}));
  // Six stale answers at two sends for each lookup use up three lookups, which leaves two scans
  // that are answered normally.
  EXPECT_EQ(cluster_.log().Count(scan), 8u);
}

}  // namespace
}  // namespace vorn::test

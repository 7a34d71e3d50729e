/*
 * Checks which user the file server sees when handles of several users share one client. Each test
 * connects handles for named users, works through them, and then reads the owner of the new files
 * and the credentials in the server's request log. The acting user is carried by the thread, so
 * the tests cover both handles used on separate threads and handles used in turn on one thread.
 * Page fills are checked on their own, because they must run as the user who opened the file and
 * not as whoever happens to call.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/hdfs/hdfs_test.h"
#include "proto/fileserver.pb.h"
#include "support/data_path_test.h"
#include "vorn/hdfs_host.h"

namespace vorn::test {
namespace {

constexpr uint32_t kAnn = 54001, kBob = 54002;

// A secure cluster whose ticket may act for other users, as a gateway's does.
class IdentityTest : public HdfsTest {
 protected:
  // The users and the ticket are set up here because SetUp, which runs after the constructor,
  // already connects with them.
  IdentityTest() : HdfsTest({.secure = true}) {
    cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70, 71}});
    cluster_.catalog().users.Put({.id = kBob, .name = "vorn-bob", .gids = {80}});
    cluster_.Login({.can_impersonate = true});
  }
};

TEST_F(IdentityTest, HandlesOfTwoUsersOnOneClientSendEachItsOwnIdentity) {
  // Open to everyone, so that the named users can create files in directories that they do not
  // own.
  files().MakeDirectory("/ann", {.mode = 0777});
  files().MakeDirectory("/bob", {.mode = 0777});
  hdfsFS ann = hdfsConnectAsUser("default", 0, "vorn-ann");
  hdfsFS bob = hdfsConnectAsUser("default", 0, "vorn-bob");
  ASSERT_NE(ann, nullptr);
  ASSERT_NE(bob, nullptr);

  const std::string contents = SampleBytes(3 * 1048576);
  log().Clear();
  // A failed ASSERT returns from this lambda only, so the other thread still runs and both are
  // still joined. From the second round on, the open for writing empties the file of the round
  // before.
  const auto work = [&](hdfsFS fs, const std::string& path) {
    for (int round = 0; round < 3; ++round) {
      hdfsFile out = hdfsOpenFile(fs, path.c_str(), O_WRONLY, 0, 0, 0);
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(hdfsWrite(fs, out, contents.data(), static_cast<tSize>(contents.size())),
                static_cast<tSize>(contents.size()));
      ASSERT_EQ(hdfsCloseFile(fs, out), 0);

      hdfsFile in = hdfsOpenFile(fs, path.c_str(), O_RDONLY, 0, 0, 0);
      ASSERT_NE(in, nullptr);
      std::string back(contents.size(), '?');
      for (size_t at = 0; at < back.size();) {
        const tSize got = hdfsRead(fs, in, back.data() + at, 65536);
        ASSERT_GT(got, 0);
        at += got;
      }
      EXPECT_TRUE(back == contents);
      ASSERT_EQ(hdfsCloseFile(fs, in), 0);
    }
  };
  std::thread ann_thread(work, ann, "/ann/f");
  std::thread bob_thread(work, bob, "/bob/f");
  ann_thread.join();
  bob_thread.join();

  EXPECT_EQ(files().Attributes("/ann/f").uid(), kAnn);
  EXPECT_EQ(files().Attributes("/bob/f").uid(), kBob);
  // Collects the users seen in read requests, so that the check at the end fails if one user's
  // data never came from the server.
  std::set<uint32_t> readers;
  for (const standin::Request& request : log().Requests(standin::FileCall())) {
    ASSERT_TRUE(request.creds.has_value());
    const uint32_t uid = request.creds->uid;
    ASSERT_TRUE(uid == kAnn || uid == kBob) << uid << " in procedure " << request.procedure;
    // The groups must belong to the same user as the uid: 70 and 71 for ann, 80 for bob. A request
    // with one user's uid and the other's groups would fail here.
    const std::vector<uint32_t> groups = uid == kAnn ? std::vector{70u, 71u} : std::vector{80u};
    for (const uint32_t gid : groups) EXPECT_TRUE(request.creds->InGroup(gid)) << uid;
    if (request.procedure == fs::FileReadMCProc || request.procedure == fs::FileReadProc) {
      readers.insert(uid);
    }
  }
  EXPECT_EQ(readers, (std::set<uint32_t>{kAnn, kBob})) << "read-ahead included";

  // With mode 0600 only ann may read the file, so bob's handle must be refused even though ann's
  // handle on the same client could open it.
  ASSERT_EQ(hdfsChmod(ann, "/ann/f", 0600), 0);
  EXPECT_THAT(CCall([&] { return hdfsOpenFile(bob, "/ann/f", O_RDONLY, 0, 0, 0); }),
              FailsWith(EACCES));
  EXPECT_EQ(hdfsDisconnect(ann), 0);
  EXPECT_EQ(hdfsDisconnect(bob), 0);
}

TEST_F(IdentityTest, TheBuildersUserIsTheOneThatActs) {
  files().MakeDirectory("/shared", {.mode = 0777});
  hdfsBuilder* builder = hdfsNewBuilder();
  hdfsBuilderSetNameNode(builder, "default");
  hdfsBuilderSetUserName(builder, "vorn-bob");
  hdfsFS bob = hdfsBuilderConnect(builder);
  ASSERT_NE(bob, nullptr);
  hdfsFreeBuilder(builder);

  ASSERT_EQ(hdfsCreateDirectory(bob, "/shared/made"), 0);
  // The owner recorded by the server proves the point: a builder that ignored the name would leave
  // the client's own user here.
  EXPECT_EQ(files().Attributes("/shared/made").uid(), kBob);
  EXPECT_EQ(hdfsDisconnect(bob), 0);
}

// All on one thread: a handle of the client's own user replaces the user that an earlier handle
// left; a page fill runs as the file's opener and then gives the thread back; a host's handle
// leaves the thread as it is.
TEST_F(IdentityTest, EachCallRunsAsItsHandlesUserWhateverTheThreadCarriedBefore) {
  files().MakeDirectory("/open", {.mode = 0777});
  uint32_t own = 0;
  // A new thread has carried no other user yet, so the directory's owner shows who the client is
  // by itself. The join comes before own is read.
  std::thread([&] {
    ASSERT_EQ(hdfsCreateDirectory(fs_, "/open/fresh"), 0);
    own = files().Attributes("/open/fresh").uid();
  }).join();
  ASSERT_NE(own, kAnn);
  ASSERT_NE(own, kBob);

  hdfsFS ann = hdfsConnectAsUser("default", 0, "vorn-ann");
  hdfsFS bob = hdfsConnectAsUser("default", 0, "vorn-bob");
  hdfsFS host = hdfsConnect("default", 0);
  ASSERT_NE(ann, nullptr);
  ASSERT_NE(bob, nullptr);
  ASSERT_NE(host, nullptr);
  // From here on, calls through this handle no longer set the thread's user, so they run as
  // whoever the previous call left there.
  fs::SetFSHandleType(host, fs::kOwnerSetsIdentity);

  const std::string contents = SampleBytes(100000);
  hdfsFile out = hdfsOpenFile(ann, "/open/a", O_WRONLY, 0, 0, 0);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(hdfsWrite(ann, out, contents.data(), 100000), 100000);
  ASSERT_EQ(hdfsCloseFile(ann, out), 0);
  hdfsFile in = hdfsOpenFile(ann, "/open/a", O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr);

  ASSERT_EQ(hdfsCreateDirectory(fs_, "/open/own"), 0);
  EXPECT_EQ(files().Attributes("/open/own").uid(), own) << "not the user that ann's handle left";

  // Leaves bob on the thread. The next read then has three candidates: bob on the thread, the
  // host's handle in the call, and ann, who opened the file.
  ASSERT_EQ(hdfsCreateDirectory(bob, "/open/b"), 0);
  log().Clear();
  std::string piece(1000, '?');
  ASSERT_EQ(hdfsRead(host, in, piece.data(), 1000), 1000);
  EXPECT_TRUE(piece == contents.substr(0, 1000));
  // The host's handle sets no user, so the owner of this directory shows whom the thread carries
  // after the fill: bob if he was restored, ann if the fill left her behind.
  ASSERT_EQ(hdfsCreateDirectory(host, "/open/after-fill"), 0);
  EXPECT_EQ(files().Attributes("/open/after-fill").uid(), kBob) << "the fill gave the thread back";
  int fills = 0;
  for (const standin::Request& request : log().Requests(standin::FileCall())) {
    // The directory above is made as bob, so its requests are passed over; only the read
    // procedures have to carry ann's uid.
    if (request.procedure != fs::FileReadMCProc && request.procedure != fs::FileReadProc) continue;
    ASSERT_TRUE(request.creds.has_value());
    EXPECT_EQ(request.creds->uid, kAnn) << "a fill reads as the opener";
    ++fills;
  }
  // Without at least one fill, the uid check in the loop would never have run.
  EXPECT_GT(fills, 0);

  EXPECT_EQ(hdfsCloseFile(ann, in), 0);
  for (hdfsFS fs : {ann, bob, host}) EXPECT_EQ(hdfsDisconnect(fs), 0);
}

}  // namespace
}  // namespace vorn::test

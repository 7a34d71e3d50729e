/*
 * Runs the LocationChecks methods in a JVM, which ask for the paths of file ids, for servers and
 * services, and for attributes. Each test first prepares files or CLDB faults and passes on the
 * ids and ports that Java cannot know beforehand. The answers themselves are checked in Java.
 */
#include <atomic>
#include <memory>

#include "api/jni/java_test.h"
#include "proto/cldb.pb.h"
#include "proto/common.pb.h"

namespace vorn::test {
namespace {

using standin::CldbCall;

class LocationNatives : public JavaTest {
 protected:
  standin::FileView& files() { return cluster_.files(); }
};

TEST_F(LocationNatives, PathsOfFileIds) {
  const fs::Fid file = files().MakeFile("/l/g", "12345");
  const fs::Fid dir = files().MakeDirectory("/l/d");
  // The target is relative, so the link leads to /l/g.
  const fs::Fid link = files().MakeSymlink("/l/link", "g");
  const fs::Fid spill = files().MakeFile("/l/spill");
  // Its parent is in its own container, which the server may say with a container id of all ones.
  files().Edit("/l/spill", [](fs::AttrMsg& attr) {
    attr.set_subtype(fs::FSTRegSpill);
    attr.mutable_parent()->set_cid(UINT32_MAX);
  });
  EXPECT_TRUE(RunJava("LocationChecks.paths",
                      {file.ToString(), dir.ToString(), link.ToString(), spill.ToString()}));
}

TEST_F(LocationNatives, ServersContainersAndServices) {
  const uint32_t root = cluster_.root_volume().root_cid;
  // From the third question on the CLDB no longer knows the coordination service.
  auto asked = std::make_shared<std::atomic<int>>(0);
  cluster_.faults().Add(CldbCall(), [asked](const standin::Request& request) {
    // The counter is raised only for this procedure, as && stops at the first false operand.
    // Questions 1 and 2 keep their string; the third brings the counter to 3 and loses it.
    if (request.procedure == fs::cldb::GetZkConnectStringProc && ++*asked >= 3) {
      return standin::Fault().Edit<fs::cldb::GetZkConnectStringResponse>(
          [](auto& reply) { reply.clear_zkconnectstring(); });
    }
    // The cluster's description carries the string as well, so it is cleared from the same moment
    // on; otherwise the client could still learn it there.
    if (request.procedure == fs::cldb::ClusterInfoProc && *asked >= 3) {
      return standin::Fault().Edit<fs::cldb::ClusterInfoResponse>(
          [](auto& reply) { reply.clear_zkconnectstring(); });
    }
    return standin::Fault();
  });
  // Forgets earlier requests, so that the count below covers the JVM's run.
  cluster_.log().Clear();
  EXPECT_TRUE(RunJava("LocationChecks.locations",
                      {std::to_string(root), std::to_string(cluster_.MasterOf(root).port())}));
  EXPECT_EQ(cluster_.log().Count(CldbCall(fs::cldb::GetZkConnectStringProc)), 3u);
}

TEST_F(LocationNatives, AttributesOfAnOpenFile) {
  files().MakeFile("/l/g", "12345");
  EXPECT_TRUE(RunJava("LocationChecks.attributes"));
}

TEST_F(LocationNatives, AGroupThatCannotBeFetchedIsDescribedInTheReply) {
  // The fault holds for the whole run, so that a repeated request cannot succeed.
  cluster_.faults().Add(CldbCall(fs::cldb::ClusterGroupListProc), standin::Fault().Answer(EIO),
                        standin::kAlways);
  EXPECT_TRUE(RunJava("LocationChecks.unreachableGroup"));
}

}  // namespace
}  // namespace vorn::test

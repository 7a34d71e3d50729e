#include "api/jni/java_test.h"

namespace vorn::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using VolumeNatives = JavaTest;

TEST_F(VolumeNatives, MountLinkSnapshotAndNameAVolume) {
  const standin::VolumeRecord volume = *cluster_.catalog().CreateVolume({.name = "v"});
  ASSERT_TRUE(cluster_.catalog().CreateVolume({.name = "w"}).ok());
  const fs::Fid dir = cluster_.files().MakeDirectory("/d");
  cluster_.files().MountVolume("/vol", "v");
  EXPECT_TRUE(RunJava("VolumeChecks.volumes", {std::to_string(volume.id),
                                               std::to_string(volume.root_cid), dir.ToString()}));
  EXPECT_THAT(cluster_.files().List("/vol/.snapshot"), ElementsAre("monday"));
  EXPECT_THAT(cluster_.files().List("/d"), IsEmpty());
}

}  // namespace
}  // namespace vorn::test

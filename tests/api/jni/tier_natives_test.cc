#include "api/jni/java_test.h"
#include "proto/fileserver.pb.h"
#include "standin/tiering/tiering.h"

namespace vorn::test {
namespace {

constexpr uint32_t kAnn = 54001;
constexpr uint64_t kMiB = 1 << 20;

class TierNatives : public JavaTest {
 protected:
  TierNatives() {
    cluster_.files().MakeFile("/t/f", "data", {.mode = 0604, .uid = kAnn, .gid = kAnn});
    cluster_.files().MakeFile("/t/mine", "data", {.mode = 0700});
  }
};

TEST_F(TierNatives, TierOperationsReportInTheirObject) {
  EXPECT_TRUE(RunJava("TierChecks.tierOps"));
}

TEST_F(TierNatives, PermissionsAreThoseOfThePathItselfAndAStaleIdIsLookedUpAgain) {
  cluster_.faults().Add(standin::FileCall(fs::PermissionProc), standin::Fault().Answer(ESTALE));
  EXPECT_TRUE(RunJava("TierChecks.permissions"));
  EXPECT_EQ(cluster_.log().Count(standin::FileCall(fs::PermissionProc)), 5u);
}

TEST_F(TierNatives, StatusGivesCapacityAndUseWithUseAtMostTheCapacity) {
  EXPECT_TRUE(RunJava("TierChecks.status",
                      {std::to_string((1 << 20) * kMiB), std::to_string((1 << 10) * kMiB)}));
  cluster_.cldb().Configure([](standin::CldbSettings& settings) {
    settings.capacity_mb = 3;
    settings.used_mb = 5;
  });
  EXPECT_TRUE(RunJava("TierChecks.status", {std::to_string(3 * kMiB), std::to_string(3 * kMiB)}));
}

class TieredTierNatives : public JavaTest {
 protected:
  TieredTierNatives() {
    tiering_.TierVolume(standin::kRootVolumeName);
    cluster_.files().MakeFile("/t/f", "data");
  }

  standin::Tiering tiering_{cluster_};
};

TEST_F(TieredTierNatives, ATransferIsNamedByTheIdThatTheGatewayGave) {
  EXPECT_TRUE(RunJava("TierChecks.transfers"));
}

}  // namespace
}  // namespace vorn::test

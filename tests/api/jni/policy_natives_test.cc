/*
 * Tags files with policies, has the JVM change the tags, partly across a tree, and compares what
 * each file holds afterwards. A file stores one composite id for its whole set of policies:
 * WithPolicies gets that id from the policy service, and PoliciesOf turns it back into the set.
 * The policies must therefore be added before a file is tagged.
 */
#include "api/jni/java_test.h"
#include "proto/common.pb.h"

namespace vorn::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class PolicyNatives : public JavaTest {
 protected:
  PolicyNatives() {
    for (int i = 1; i <= 7; ++i) ids_.push_back(policy().Add({.name = "p" + std::to_string(i)}));
    sealed_ = policy().Add({.name = "sealed", .allow_tagging = false});
    WithPolicies("/p/f", {p(3), p(7)});
    WithPolicies("/p/g", {p(2), p(5)});
    WithPolicies("/p/h", {p(2)});
    files().MakeFile("/t/a");
    WithPolicies("/t/m", {sealed_});
    files().MakeFile("/t/z");
    files().MakeFile("/outside/file");
    files().MakeSymlink("/t/out", "/outside");
  }

  // Counts from 1 to match the names: p(3) is ids_[2], the policy "p3". A number outside 1 to 7
  // throws.
  uint32_t p(int n) const { return ids_.at(n - 1); }
  standin::FileView& files() { return cluster_.files(); }
  standin::PolicyService& policy() { return cluster_.policy(); }

  void WithPolicies(const std::string& path, const std::vector<uint32_t>& ids) {
    files().MakeFile(path);
    const uint32_t composite = policy().CompositeIdOf(ids);
    files().Edit(path, [&](fs::AttrMsg& attr) { attr.set_compositepolicyid(composite); });
  }

  std::vector<uint32_t> PoliciesOf(const std::string& path) {
    return policy().PoliciesOf(files().Attributes(path).compositepolicyid());
  }

  std::vector<uint32_t> ids_;
  uint32_t sealed_ = 0;
};

TEST_F(PolicyNatives, AddRemoveAndSetAcrossATree) {
  EXPECT_TRUE(RunJava("PolicyChecks.policies", {std::to_string(p(2)), std::to_string(p(3)),
                                                std::to_string(p(4)), std::to_string(p(5))}));
  EXPECT_THAT(PoliciesOf("/p/f"), ElementsAre(p(3), p(5), p(7)));
  EXPECT_THAT(PoliciesOf("/p/g"), ElementsAre(p(5)));
  // This file held p(2) alone, and with its last policy gone the composite id is 0.
  EXPECT_EQ(files().Attributes("/p/h").compositepolicyid(), 0u);
  EXPECT_THAT(PoliciesOf("/t/a"), ElementsAre(p(4)));
  EXPECT_THAT(PoliciesOf("/t/z"), ElementsAre(p(4)));
  // The sealed policy does not allow tagging, so this file keeps what it had while its neighbours
  // on both sides are changed.
  EXPECT_THAT(PoliciesOf("/t/m"), ElementsAre(sealed_));
  // From /t this file can be reached only through the link /t/out, so 0 shows that the link was
  // not followed.
  EXPECT_EQ(files().Attributes("/outside/file").compositepolicyid(), 0u);
  EXPECT_THAT(output_, testing::HasSubstr("/p/f p3,p5,p7"));
}

}  // namespace
}  // namespace vorn::test

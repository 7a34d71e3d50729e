/*
 * Checks how UidCache settles two lookups of the same user that are in flight together. The
 * fixture supplies a cache that asks the CLDB, and the test holds both replies back to fix the
 * order in which they arrive.
 */
#include "client/uid_cache.h"

#include <thread>

#include "client/client_test.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;

constexpr uint32_t kAnn = 7001;

class UidCacheTest : public test::ClientTest {
 protected:
  UidCacheTest() { cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70}}); }

  UidCache& uid_cache() {
    // Built on first use and then kept, so every call in a test shares one cache.
    if (!cache_) {
      cache_.emplace(client().cid_cache().cldb());
      cache_->set_resolve_at_cldb(true);
    }
    return *cache_;
  }

  const standin::Match resolve_ = standin::CldbCall(cldb::ResolveUserProc);

 private:
  std::optional<UidCache> cache_;
};

// Both threads miss, and the CLDB's answer changes between their questions.
TEST_F(UidCacheTest, OfTwoConcurrentLookupsTheFirstAnswerStays) {
  UidCache& cache = uid_cache();
  const std::shared_ptr<standin::HeldReplies> held = faults().Hold(resolve_, 2);
  std::shared_ptr<const ResolvedUser> first;
  std::shared_ptr<const ResolvedUser> second;

  std::jthread early([&] { first = cache.getGroups(kAnn); });
  // The first question must be in before the groups change, so that its reply carries 70.
  EXPECT_TRUE(held->Await(1));
  cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {80}});
  std::jthread late([&] { second = cache.getGroups(kAnn); });
  EXPECT_TRUE(held->Await(2));

  EXPECT_TRUE(held->ReleaseOne());
  // Joining here ensures that the first answer is stored before the second is released.
  early.join();
  held->Release();
  late.join();

  ASSERT_TRUE(first && second);
  EXPECT_THAT(first->gids, ElementsAre(70));
  EXPECT_THAT(second->gids, ElementsAre(70));
  EXPECT_THAT(cache.getGroups(kAnn)->gids, ElementsAre(70));
  EXPECT_EQ(log().Count(resolve_), 2u);
}

}  // namespace
}  // namespace vorn::fs

// Index-sync trackers against the stand-in: their schedule, a moved tablet, aborts and the bound
// of the queue.

#include "table/scan/sync_tracker.h"

#include <thread>

#include "security/identity.h"
#include "support/eventually.h"
#include "table/core/tablet_locator.h"
#include "table/put/row_objects.h"
#include "table/scan/scan_fixture.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;

// Counts the key ranges it is asked to cover again.
class Owner : public ApiCommonIndexSyncStateTracker {
 public:
  // Runs before the tracker is marked aborted, so a test that has seen IsAborted turn true can
  // read the final count.
  void reenqueueKeyRange(TabletSyncStateTracker* tracker) override {
    EXPECT_FALSE(tracker->IsAborted());
    ++asked;
  }
  // Atomic because the callback can run on the thread that handles a check's answer while the
  // test's own thread reads the count.
  std::atomic<int> asked = 0;
};

class SyncTrackerTest : public ScanTest {
 protected:
  // Must run before Tablet(), which looks the tablet up through the fid_ stored here. Without
  // split keys the table is a single tablet, so front() there is the one each tracker asks about.
  Table& OneTablet() {
    fid_ = cluster_.tables().MakeTable("/t");
    return Open("/t");
  }

  // Builds a tracker for the tablet that holds the empty key, with both key bounds empty. It is
  // not queued yet: a test can Touch it or read its estimate before handing it to trackers(). With
  // a null owner there is nobody to ask for the key range again.
  std::shared_ptr<TabletSyncStateTracker> Make(Table& table, int64_t put_time,
                                               ApiCommonIndexSyncStateTracker* owner = nullptr) {
    Result<std::shared_ptr<const TabletEntry>> tablet =
        tables().locator().GetTabletEntry(table, "");
    EXPECT_OK(tablet.status());
    Result<std::shared_ptr<TabletSyncStateTracker>> made =
        TabletSyncStateTracker::Make(table, "", "", **tablet, put_time, owner);
    EXPECT_OK(made.status());
    return *std::move(made);
  }

  IndexSyncTrackers& trackers() { return client().Attached<IndexSyncTrackers>(); }

  static standin::Match Checks() { return TableCall(TabletBucketReplTimeRequestProc); }

  Fid Tablet() { return cluster_.tables().Tablets(fid_).front().fid; }

  Fid fid_;
};

TEST_F(SyncTrackerTest, ChecksComeAfterGrowingPausesUntilTheReplicatedTimeReachesThePutTime) {
  Table& table = OneTablet();
  // The replicated time 10 is short of the put time 1000 and the server does not claim to be in
  // sync, so the first check settles nothing and the tracker stays queued.
  cluster_.tables().SetReplicatedTime(Tablet(), 10, false);
  const std::shared_ptr<TabletSyncStateTracker> tracker = Make(table, 1000);
  trackers().EnqueueTabletSyncStateTracker(tracker, true);
  ASSERT_TRUE(test::Eventually([&] { return tracker->num_checks() == 1; }));
  EXPECT_FALSE(tracker->IsDone());
  EXPECT_EQ(tracker->repl_time(), 10);

  // The clock stands while a check is answered, so each pause runs from the answer's time. The
  // periodic tracker looks at least every 100 ms.
  const int64_t pauses_ms[] = {300, 600, 1200, 2400, 4800, 5000, 5000};
  // The pause doubles from 300 ms up to 4800 and then stays at 5000, where another doubling would
  // give 9600. The second 5000 shows that the limit holds.
  for (size_t i = 0; i < std::size(pauses_ms); ++i) {
    SCOPED_TRACE(pauses_ms[i]);
    // Only the last round lets the tracker finish. The replicated time then equals the put time,
    // so reaching it is enough and passing it is not needed.
    if (i + 1 == std::size(pauses_ms)) cluster_.tables().SetReplicatedTime(Tablet(), 1000, false);
    const int checks = tracker->num_checks();
    // Stops 50 ms short of the due time, where a check would be too early. The further 150 ms
    // below end 100 ms past it, which leaves room for the periodic look. For the first pause the
    // clock moves 250 ms, then to 400 ms.
    clock_.Advance(Millis(pauses_ms[i] - 50));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // Real time: the clock stands.
    ASSERT_EQ(tracker->num_checks(), checks);
    clock_.Advance(Millis(150));
    ASSERT_TRUE(test::Eventually([&] { return tracker->num_checks() > checks; }));
  }
  EXPECT_TRUE(tracker->IsDone());
  EXPECT_EQ(tracker->EstimatedWaitMs(), 0);
  const size_t sent = log().Count(Checks());
  // Four times the longest pause: a tracker still in the queue would send another check in this
  // time.
  clock_.Advance(Seconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(log().Count(Checks()), sent);

  const TabletBucketReplTimeRequest request =
      log().Last(Checks()).As<TabletBucketReplTimeRequest>();
  EXPECT_EQ(Fid::From(request.tabletfid()), Tablet());
  EXPECT_TRUE(request.has_creds());
}

TEST_F(SyncTrackerTest, AServerInSyncIsDoneWhateverTheReplicatedTime) {
  Table& table = OneTablet();
  // The time 5 is far below the put time 1000, so only the in-sync flag can finish the tracker,
  // and one check is enough for it.
  cluster_.tables().SetReplicatedTime(Tablet(), 5, true);
  const std::shared_ptr<TabletSyncStateTracker> tracker = Make(table, 1000);
  trackers().EnqueueTabletSyncStateTracker(tracker, false);
  ASSERT_TRUE(test::Eventually([&] { return tracker->IsDone(); }));
  EXPECT_EQ(tracker->EstimatedWaitMs(), 0);
  EXPECT_EQ(log().Count(Checks()), 1u);
}

TEST_F(SyncTrackerTest, TheEstimatedWaitComparesWhatIsMissingWithTheInterval) {
  Table& table = OneTablet();
  // No check has run, so the whole put time is still missing. A gap of 400 is returned as it is,
  // while 400000 gives 150, less than the smaller gap gave, so the estimate is not a plain upper
  // limit on the gap. A negative put time is already reached and gives 0.
  EXPECT_EQ(Make(table, 400)->EstimatedWaitMs(), 400);
  EXPECT_EQ(Make(table, 400000)->EstimatedWaitMs(), 150);
  EXPECT_EQ(Make(table, -5)->EstimatedWaitMs(), 0);
}

TEST_F(SyncTrackerTest, AMovedTabletAsksTheOwnerOnceAndAbortsTheTracker) {
  Table& table = OneTablet();
  // ESTALE and ERANGE make the tracker ask its owner to cover the key range again, while EIO
  // aborts it without asking. The status is kept in last_status in each case.
  for (const int status : {ESTALE, ERANGE, EIO}) {
    SCOPED_TRACE(status);
    faults().Add(Checks(), Fault().Answer(status), 1);
    // Declared before the tracker, which calls back through a plain pointer, so the test's
    // reference to the tracker goes first at the end of the round.
    Owner owner;
    const std::shared_ptr<TabletSyncStateTracker> tracker = Make(table, 1000, &owner);
    trackers().EnqueueTabletSyncStateTracker(tracker, false);
    ASSERT_TRUE(test::Eventually([&] { return tracker->IsAborted(); }));
    EXPECT_EQ(tracker->last_status(), status);
    EXPECT_EQ(owner.asked, status == EIO ? 0 : 1);
    tracker->Abort();  // Finished: returns at once.
  }
}

// The owner may let go of it at once; the queue lets go of it too.
TEST_F(SyncTrackerTest, AnAbortedTrackerIsLetGoByTheQueue) {
  Table& table = OneTablet();
  std::shared_ptr<TabletSyncStateTracker> owned = Make(table, 1000);
  owned->Touch();  // Not due for 300 ms, which do not pass.
  trackers().EnqueueTabletSyncStateTracker(owned, false);
  // A weak pointer does not keep the tracker alive, so its expiry after owned.reset() shows that
  // the queue has dropped its reference too.
  const std::weak_ptr<TabletSyncStateTracker> watched = owned;
  owned->Abort();
  EXPECT_TRUE(owned->IsAborted());
  owned.reset();
  EXPECT_TRUE(test::Eventually([&] { return watched.expired(); }));
  // The abort came before the first check was due, so no request was ever sent.
  EXPECT_EQ(log().Count(Checks()), 0u);
}

// An abort that meets a running check waits for its answer; the owner may then drop the tracker,
// which the check and the queue let go of in turn.
TEST_F(SyncTrackerTest, AnAbortDuringACheckReturnsAfterItsAnswerAndTheTrackerIsLetGo) {
  Table& table = OneTablet();
  cluster_.tables().SetReplicatedTime(Tablet(), 10, false);
  for (const int status : {0, ESTALE}) {
    SCOPED_TRACE(status);
    log().Clear();
    // Holds the answer back so that the check stays running until Release. Await below returns
    // once the check is in that state, and only then does the abort start; otherwise it could meet
    // a tracker that is merely queued.
    auto held = std::make_shared<standin::HeldReplies>();
    Fault fault;
    if (status != 0) fault.Answer(status);
    faults().Add(Checks(), fault.HoldIn(held), 1);
    Owner owner;
    std::shared_ptr<TabletSyncStateTracker> owned = Make(table, 1000, &owner);
    const std::weak_ptr<TabletSyncStateTracker> watched = owned;
    trackers().EnqueueTabletSyncStateTracker(owned, false);
    ASSERT_TRUE(held->Await());

    Event aborted;
    // Abort blocks until the held answer arrives, so it needs a thread of its own: the test's
    // thread has to stay free to release that answer.
    std::thread aborter([&] {
      owned->Abort();
      aborted.Set();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // Real time: the clock stands.
    EXPECT_FALSE(aborted.IsSet());
    held->Release();
    aborted.Wait();
    aborter.join();
    EXPECT_TRUE(owned->IsAborted());
    // With status 0 the answer carries the time 10, below 1000, so the tracker ends as aborted and
    // not as done.
    EXPECT_FALSE(owned->IsDone());
    EXPECT_EQ(owned->last_status(), status);
    // A stale tablet is still reported to the owner although an abort is already waiting. The
    // check in reenqueueKeyRange also shows that the tracker does not count as aborted until the
    // answer has been handled.
    EXPECT_EQ(owner.asked, status == 0 ? 0 : 1);
    owned.reset();
    EXPECT_TRUE(test::Eventually([&] { return watched.expired(); }));
    // One second is well past the first pause of 300 ms, so a tracker left in the queue would have
    // sent a second check by now.
    clock_.Advance(Seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log().Count(Checks()), 1u);
  }
}

TEST_F(SyncTrackerTest, ATrackerForAUserWhoCannotBeResolvedIsNotMade) {
  Table& table = OneTablet();
  Result<std::shared_ptr<const TabletEntry>> tablet = tables().locator().GetTabletEntry(table, "");
  ASSERT_OK(tablet.status());
  // Set only after the tablet lookup, so that the unknown user affects Make alone. It stays in
  // force until the end of the test.
  const ScopedIdentity unknown(Identity({.uid = 7999}));
  EXPECT_EQ(TabletSyncStateTracker::Make(table, "", "", **tablet, 1000, nullptr).status(),
            Status(EINVAL));
}

TEST_F(SyncTrackerTest, AnEnqueueThatWaitsForRoomBlocksWhileMoreThanAThousandAreQueued) {
  Table& table = OneTablet();
  std::vector<std::shared_ptr<TabletSyncStateTracker>> queued;
  // The loop runs to the bound inclusive and queues 1001 trackers, one more than the bound. None
  // of these calls waits for room. Touch puts the first check 300 ms away and the clock stands, so
  // none is checked and the count stays exact.
  for (unsigned i = 0; i <= IndexSyncTrackers::kMaxQueued; ++i) {
    queued.push_back(Make(table, 1000));
    queued.back()->Touch();
    trackers().EnqueueTabletSyncStateTracker(queued.back(), false);
  }
  // The count is static and not tied to one client, so these exact numbers hold only if no tracker
  // from elsewhere is still queued.
  EXPECT_EQ(IndexSyncTrackers::NumEnqueued(), 1001u);

  const std::shared_ptr<TabletSyncStateTracker> waiting = Make(table, 1000);
  waiting->Touch();
  Event entered;
  std::thread producer([&] {
    trackers().EnqueueTabletSyncStateTracker(waiting, true);
    entered.Set();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // Real time: the clock stands.
  EXPECT_FALSE(entered.IsSet());
  // Brings the count from 1001 to 1000, which is no longer above the bound. The waiting producer
  // gets in and the count is 1001 again.
  queued.front()->Abort();
  entered.Wait();
  producer.join();
  EXPECT_EQ(IndexSyncTrackers::NumEnqueued(), 1001u);

  // Without waiting the count may go past the bound.
  const std::shared_ptr<TabletSyncStateTracker> more = Make(table, 1000);
  more->Touch();
  trackers().EnqueueTabletSyncStateTracker(more, false);
  EXPECT_EQ(IndexSyncTrackers::NumEnqueued(), 1002u);
  // The first tracker was aborted above, and a second Abort returns at once. Abort lowers the
  // count before it returns, so the zero below can be read without waiting.
  for (const auto& tracker : queued) tracker->Abort();
  waiting->Abort();
  more->Abort();
  EXPECT_EQ(IndexSyncTrackers::NumEnqueued(), 0u);
}

}  // namespace
}  // namespace vorn::fs

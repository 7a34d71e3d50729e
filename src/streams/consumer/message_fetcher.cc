/*
 * Fetches messages for the partitions a consumer has assigned to one set of bindings and passes
 * the rows to the partitions' scanners. PopulateFetcherWorkItem takes partitions off the active
 * list into a request, FetchMessagesForWI sends it, and the reply is taken in by BeginReply,
 * FeedScanners and EndReply, which list the partitions again for fetching or polling. Those three
 * steps may start on the RPC thread and finish on the fetching thread, with item.intake recording
 * how far they got. The lists, the map and seq_ rely on the consumer's lock, which is let go
 * around the RPC, tablet and offset lookups and decoding, so a partition's state is checked again
 * afterwards. Partitions without a start offset wait for FetchStartOffsets first.
 */
#include "streams/consumer/message_fetcher.h"

#include <algorithm>

#include "base/error_text.h"
#include "base/murmur_hash.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "rpc/rpc_binding.h"
#include "security/identity.h"
#include "streams/consumer/consumer_state.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/core/quorel_config.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/stream_requests.h"
#include "table/core/table_client.h"
#include "table/core/tablet_locator.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

// Helpers beyond the first run only for partitions that recently returned this much in all.
constexpr uint64_t kBusyPayload = 65536;
// Of kMaxParallelRpcs items one is the main item, so a single helper at work leaves
// kMaxParallelRpcs - 2 idle. A smaller idle count means at least two are out.
constexpr int kIdleWithOneBusyHelper = MessageFetcher::kMaxParallelRpcs - 2;
// Once this many entries are pending, UpdateFeedBuffer adds no further end-of-partition entries to
// the consumer's list.
constexpr int kMostFeedsWithError = 100;
// Passed where an error code goes, so that a partition's end travels on the same list as its
// errors.
constexpr int64_t kEndOfPartition = -1;

// Scan failures that only mean the partition is elsewhere now.
bool IsRoutine(int status) {
  // This decides only the trace level in EndReply. Routine or not, a partition with a failed scan
  // is retried.
  return status == ESRCH || status == ENODEV || status == ERANGE || status == ESTALE ||
         status == 119;
}

// For traces: the first binding stands for the whole set there, even though fetches rotate through
// all of them.
RpcBinding* FirstOf(const std::vector<RpcBinding*>& bindings) {
  return bindings.empty() ? nullptr : bindings.front();
}

// An empty list and a null first binding both give an empty string, so traces can call this
// without checking.
std::string HostOf(const std::vector<RpcBinding*>& bindings) {
  return bindings.empty() || bindings.front() == nullptr ? std::string()
                                                         : bindings.front()->GetPeerSockAddr();
}

}  // namespace

// The length passes through 32 bits: keys below 4 GiB are hashed whole, while a key of 2^32 + 5
// bytes would have its first 5 bytes hashed.
uint64_t hash_str_ref_t(std::string_view key) {
  return MurmurHash64A(key.substr(0, static_cast<uint32_t>(static_cast<int32_t>(key.size()))),
                       0x7fffffff);
}

// Gives back the part of the reservation that no scanner kept: with 100 reserved and 30 used, 70
// are released and 30 stay claimed for the buffered rows. Zeroing both counts makes a second call
// release nothing. Must come after the rows are taken in, since blocks still in iovArray are
// dropped here.
void MessageFetcher::FetcherWorkItem::ReleaseMem(ConsumerState& consumer, bool wake) {
  consumer.ReleaseBufferMemClaim(int64_t{memReserved} - memUsed, wake);
  memReserved = 0;
  memUsed = 0;  // Else later releases would give back less than was reserved.
  iovArray.Clear();
}

// Builds every work item once, with the request fields that stay the same from fetch to fetch. A
// failure to add credentials is logged and construction goes on.
MessageFetcher::MessageFetcher(ConsumerState& consumer, std::vector<RpcBinding*> bindings,
                               VorClient& client)
    : consumer_(consumer), bindings_(std::move(bindings)), client_(client) {
  CredentialsMsg creds;
  {
    // The credentials must be those of the consumer's identity, not of whichever thread happens to
    // construct the fetcher, hence the scope.
    ScopedIdentity as(consumer_.streams().identity());
    if (const Status added = client_.credentials().AddCredentials(&creds); !added.ok()) {
      VORN_ERROR(StreamsListener, "MessageFetcher could not add credentials, %s(%lld)",
                 ErrorText(added), static_cast<long long>(added.code()));
    }
  }
  const std::string listener = consumer_.listener_id();
  for (int i = 0; i < kMaxParallelRpcs; ++i) {
    auto item = std::make_unique<FetcherWorkItem>();
    *item->request.mutable_creds() = creds;
    item->request.set_maxbytes(kMaxReplyBytes);
    item->request.set_listenerid(listener.data(), listener.size());
    // Item 0 is the main item and never enters the idle list. This has to be set before the item
    // is offered to AddFetcherWIToIdleList, which turns away items that are not helpers.
    item->isHelper = i != 0;
    items_[i] = std::move(item);
    if (i != 0) AddFetcherWIToIdleList(*items_[i]);
  }
}

MessageFetcher::~MessageFetcher() = default;

// Hands out the helper that has been idle longest, or null when all are out. The item is off the
// list from then on, until AddFetcherWIToIdleList puts it back.
MessageFetcher::FetcherWorkItem* MessageFetcher::TakeIdleHelper() {
  if (idle_.empty()) return nullptr;
  FetcherWorkItem* item = idle_.front();
  RemoveFetcherWIFromIdleList(*item);
  return item;
}

// The idle flag mirrors membership in idle_, so returning an item twice cannot list it twice.
// Passing the main item has no effect.
void MessageFetcher::AddFetcherWIToIdleList(FetcherWorkItem& item) {
  if (item.idle || !item.isHelper) return;
  item.idle = true;
  idle_.push_back(&item);
  idleCond_.NotifyAll();
}

void MessageFetcher::RemoveFetcherWIFromIdleList(FetcherWorkItem& item) {
  if (!item.idle) return;
  item.idle = false;
  std::erase(idle_, &item);
}

// Budgets a request by what each partition returned last time: one unit, plus one per full KiB, so
// 0 bytes cost 1 and 5000 bytes cost 5. The limit is tested before the cost is added, so the last
// partition let in may push the sum past kMostUnits.
bool MessageFetcher::CanAddFeedToWorkItem(int, uint64_t feedBytes, int* units) {
  if (*units >= kMostUnits) return false;
  *units += static_cast<int>(std::min<uint64_t>((feedBytes >> 10) + 1, kMostUnits));
  return true;
}

// Fills the item from the active list, in list order. Requests and item.feeds must stay parallel,
// because the reply's responses are matched to partitions by position. Enters and returns with the
// lock held but lets it go in between; item.feeds stays empty when there is nothing to fetch.
void MessageFetcher::PopulateFetcherWorkItem(MutexLock& lock, FetcherWorkItem& item) {
  // Remembered so that ApplyNews can tell old news: with prevSeq 7, a partition activated later
  // under number 8 is not made inactive by this request's reply.
  item.prevSeq = seq_;
  item.request.clear_requests();
  // Only the main request asks to wait for data; a helper is there to bring what is ready.
  item.request.set_waitfordata(!item.isHelper);
  item.request.set_mainrequest(!item.isHelper);
  const auto missing = [](const FeedBuffer& feed) {
    VORN_ERROR(StreamsListener,
               "PopulateFetcherWorkItem scanner missing in Feed Stream: [%s] Topic: [%s] feedid %d",
               feed.topic_feed().stream(), feed.topic_feed().topic(),
               feed.topic_feed().partition());
  };
  // With two or more helpers out, this one goes only if the active partitions' last payloads reach
  // kBusyPayload together. Three partitions of 20000 bytes make 60000, which is too little, and
  // the item is left without partitions.
  if (item.isHelper && nIdleWI() < kIdleWithOneBusyHelper) {
    uint64_t recent = 0;
    for (const std::shared_ptr<FeedBuffer>& feed : active_) {
      if (feed->scanner() == nullptr) {
        missing(*feed);
        continue;
      }
      recent += feed->scanner()->fill().last_payload;
    }
    if (recent < kBusyPayload) return;
  }

  // A snapshot, since the lock is let go around tablet lookups.
  const std::vector<std::shared_ptr<FeedBuffer>> candidates(active_.begin(), active_.end());
  int units = 0;
  for (const std::shared_ptr<FeedBuffer>& feed : candidates) {
    // An earlier round of this loop let the lock go, so a partition of the snapshot may have been
    // moved, disabled or taken by another work item since.
    if (!OnActiveList(*feed)) continue;
    const std::shared_ptr<Scanner> scanner = feed->scanner();
    if (scanner == nullptr) {
      missing(*feed);
      continue;
    }
    const Scanner::Fill fill = scanner->fill();
    // A scanner that is full or in error is not fetched for. One in error goes on the has-data
    // list, so that its partition is not simply dropped from sight.
    if (scanner->error() != 0 || !fill.has_room()) {
      RemoveFeedFromActiveList(*feed);
      if (scanner->error() != 0) consumer_.AddFeedToHasDataList(feed);
      continue;
    }
    // The single scan that retries a failed fetch of another fetcher may be running on this
    // scanner, writing the request the template is copied from: the feed waits for a later fetch.
    if (!scanner->TryLock()) continue;
    // Added before it is known whether the partition can go along, so each later way out of this
    // round must remove it again, or the requests would no longer line up with item.feeds.
    ScanRequest& scan = *item.request.add_requests();
    scanner->CopyRequestTemplate(&scan);
    scanner->Unlock();
    // The template had to be copied first, as its start key selects the tablet. The lock is free
    // during the lookup, so polls and other fetches are not held up by it.
    lock.unlock();
    Result<std::shared_ptr<const TabletEntry>> tablet = [&] {
      ScopedIdentity as(consumer_.streams().identity());
      return client_.Attached<TableClient>().locator().GetTabletEntry(feed->stream()->table(),
                                                                      scan.startkey());
    }();
    lock.lock();
    if (!tablet.ok() || !OnActiveList(*feed)) {
      item.request.mutable_requests()->RemoveLast();
      // The error is recorded only while the partition still belongs to this fetcher. If it was
      // moved away during the lookup, its new fetcher deals with it.
      if (!tablet.ok() && FindOwnFeed(*feed) != feedMap_.end()) {
        scanner->set_error(tablet.status().code());
        RemoveFeedFromActiveList(*feed);
        consumer_.AddFeedToHasDataList(feed);
      }
      continue;
    }
    // The budget is spent: this partition and those after it stay on the active list for another
    // fetch. The request then no longer asks to wait for data, since waiting would delay the ones
    // left out.
    if (!CanAddFeedToWorkItem(0, fill.last_payload, &units)) {
      item.request.mutable_requests()->RemoveLast();
      item.request.set_waitfordata(false);
      break;
    }
    (*tablet)->fid.CopyTo(scan.mutable_tablet());
    scan.set_prefetchbytes(kPartitionFetchBytes);
    scan.set_scannerid(scanner->scan_id());
    // Must precede MarkFeedInFilling, which overwrites the list type: RemoveFeedFromActiveList
    // would then do nothing and the partition would stay linked in active_.
    RemoveFeedFromActiveList(*feed);
    MarkFeedInFilling(*feed);
    // This hold lasts until the partition's part of the reply is dealt with. EndReply drops it,
    // puts it in heldOver for the fetching thread, or passes it on with the retry.
    feed->IncRefCount();
    item.feeds.push_back(feed);
  }
  VORN_DEBUG(StreamsListener, "PopulateFetcherWorkItem isHelper %d binding %p added %u feeds",
             item.isHelper ? 1 : 0, static_cast<void*>(FirstOf(bindings_)),
             static_cast<unsigned>(item.feeds.size()));
}

// Sends a filled item and sees its reply through: applying it, retrying failed partitions and
// returning unused memory. Call it without the consumer's lock, which it takes itself.
void MessageFetcher::FetchMessagesForWI(FetcherWorkItem& item) {
  Status result(static_cast<int>(-2));
  const bool main = item.request.mainrequest();
  if (!bindings_.empty()) {
    RpcBinding* binding = nullptr;
    {
      const MutexLock lock(consumer_.lock());
      // The number seq_ will reach if nothing is activated meanwhile: at 7, the request carries 8.
      // BeginReply or the failure branch below then advances seq_, so the main fetch is counted
      // either way.
      if (main) item.request.set_fetchseq(static_cast<uint64_t>(seq_ + 1));
      item.request.set_clientidhash(consumer_.config().clientidhash);
      // Rotates through the bindings. With three of them, a counter at 0 picks index 1, then 2,
      // then 0.
      binding = bindings_[++rrCounter_ % bindings_.size()];
    }
    ScopedIdentity as(consumer_.streams().identity());
    // The callback may take in part or all of the reply on the RPC thread. What it leaves is
    // finished below.
    result = QuorelMessageFetchRPC(client_, binding, item.request, &item.response, &item.iovArray,
                                   [this, &item] { TakeInOnRpcThread(item); });
  }

  MutexLock lock(consumer_.lock());
  // Begun on the RPC thread, the reply was one of status 0, and so is the call's result.
  const bool begun = item.intake.stage != Intake::kNone;
  // The call as a whole failed. The partitions keep their in-filling mark and their holds and go
  // to the retry together.
  if (!begun && !result.ok()) {
    if (main) {
      ++seq_;
      lastMainFetchFailed_ = true;
    }
    item.retry = std::move(item.feeds);
    item.feeds.clear();
    // The lost reply may have carried news that some inactive partitions have data, so all of them
    // are asked about again.
    if (main) MoveAllInactiveFeedsToActive();
  } else {
    // Continues from the stage the RPC thread reached, which may already be the last one.
    UpdateFetcherWithResponse(lock, item);
    for (const std::shared_ptr<FeedBuffer>& feed : item.heldOver) feed->DecRefCount(lock);
    item.heldOver.clear();
    // The main item's reply holds its helpers back until the fetcher thread has filled the main
    // item again: a helper's thread would otherwise take the partitions first, and the held main
    // fetch would then only tell of their next rows, which cost a fetch more. Not when partitions
    // of the reply are read again first: those single scans may wait long for their servers.
    if (main && !mainHoldsHelpers_ && item.retry.empty()) {
      mainHoldsHelpers_ = true;
    } else {
      // Takes back the hold that BeginReply added for this reply. When the main item already has a
      // hold standing from an earlier reply, that one remains: the count goes from 1 to 2 and back
      // to 1.
      LetHelpersGo();
    }
  }
  // Without this the item's next reply would appear to have begun already, and a failed call would
  // be treated as an answered one.
  item.intake.Reset();
  // The list is taken out of the item before the lock is let go, and the retry runs without the
  // lock because it goes back to the servers.
  if (std::vector<std::shared_ptr<FeedBuffer>> retry = std::exchange(item.retry, {});
      !retry.empty()) {
    lock.unlock();
    consumer_.RetryFeedsAndMoveToCorrectFetcher(*this, std::move(retry));
    lock.lock();
  }
  VORN_DEBUG(StreamsListener, "MemoryReserved-MemoryUsed %d-%d by wi %lld ishelper %d",
             item.memReserved, item.memUsed, static_cast<long long>(&item - items_[0].get()),
             item.isHelper ? 1 : 0);
  // Comes last, because taking in the rows is what raises memUsed and moves blocks out of
  // iovArray.
  item.ReleaseMem(consumer_, false);
}

// Runs in the RPC's callback and must not block there, so it only tries locks. It can stop at
// three points, leaving the stage at kNone, at kBegun or at kDone, and the fetching thread carries
// on from that point.
void MessageFetcher::TakeInOnRpcThread(FetcherWorkItem& item) {
  // Decoding a larger reply would keep this thread's other replies waiting, so it is left to the
  // fetching thread.
  if (ReplyBytes(item) > kHeraldedReplyBytes) return;
  // A poll holds the consumer's lock while it hands records out, which may take long; every other
  // reply of this thread would wait meanwhile. The fetching thread, which may wait, then takes the
  // reply in instead: the whole of it when the lock is held from the start, its end when it is
  // held once the rows are in.
  MutexLock lock(consumer_.lock(), std::try_to_lock);
  if (!lock.owns_lock()) return;
  BeginReply(lock, item);
  // The partitions are in filling, so no other fetch or single scan has their scanners; a poll
  // looks at one only for a moment. Should one be held all the same, the fetching thread takes
  // the rest in.
  lock.unlock();
  const bool fed = FeedScanners(item, true);
  // If the rows are in but the lock is busy, the stage stays kBegun with no response left over,
  // and the fetching thread has just the end to do.
  if (fed && lock.try_lock()) EndReply(lock, item, &item.heldOver);
}

// Counts the row blocks received. A reply without rows counts 0 and therefore passes as small.
size_t MessageFetcher::ReplyBytes(const FetcherWorkItem& item) {
  size_t bytes = 0;
  for (int i = 0; i < item.iovArray.niovs(); ++i) bytes += item.iovArray.iovs()[i].iov_len;
  return bytes;
}

// From kNone the whole reply is taken in, from kBegun its end, and from kDone nothing is left to
// do.
void MessageFetcher::UpdateFetcherWithResponse(MutexLock& lock, FetcherWorkItem& item) {
  if (item.intake.stage == Intake::kNone) BeginReply(lock, item);
  if (item.intake.stage != Intake::kDone) EndReply(lock, item, nullptr);
}

// First stage, under the lock: counts the fetch and records what FeedScanners needs to know once
// the lock is gone.
void MessageFetcher::BeginReply(MutexLock&, FetcherWorkItem& item) {
  if (item.request.mainrequest()) {
    ++seq_;
    lastMainFetchFailed_ = false;
  }
  // Each increment needs one LetHelpersGo. While the count is above 0, AddToActiveFeeds merely
  // notes the helpers it would have asked for.
  ++helpersHeldBack_;
  const MessageFetchResponse& reply = item.response;
  VORN_DEBUG(StreamsListener, "UpdateFetcherWithResponse: %d scan responses",
             reply.responses_size());
  // The partitions activated here get numbers above item.prevSeq, so the inactive news of this
  // same reply does not send them back.
  if (item.request.mainrequest() && reply.reactivateall()) MoveAllInactiveFeedsToActive();

  // The rows go to the scanners with the lock let go; the partitions stay in filling and held.
  Intake& intake = item.intake;
  intake.stage = Intake::kBegun;
  // A reply may hold fewer responses than there were requests. With 5 partitions and 3 responses,
  // the partitions at index 3 and 4 are put back for another fetch by EndReply.
  intake.answered = std::min<size_t>(item.feeds.size(), reply.responses_size());
  intake.subscribed.assign(intake.answered, false);
  bool rows = false;
  for (size_t i = 0; i < intake.answered; ++i) {
    // Copied while the lock is held, because FeedScanners runs without it. An unsubscription after
    // this point is noticed by EndReply, which reads the flag afresh.
    intake.subscribed[i] = item.feeds[i]->subscribed_;
    const ScanResponse& response = reply.responses(static_cast<int>(i));
    rows = rows || (intake.subscribed[i] && response.status() == 0 && response.rows_size() > 0);
  }
  // A waiting poll is woken as a few rows begin to go in, so that its wake-up overlaps their
  // decoding; it then watches for them. Not for a larger reply, whose decoding outlasts the watch.
  intake.heralded = rows && ReplyBytes(item) <= kHeraldedReplyBytes;
  // Paired with RowsArrived in EndReply, which is why the flag is kept in the intake: the two
  // calls may come from different threads.
  if (intake.heralded) consumer_.RowsArriving();
}

// Second stage, without the consumer's lock, which UpdateFeedBuffer takes itself. Returns false
// only with onlyTry, when a scanner was busy. The position, block and payload stay in the intake,
// so the next call resumes with the same response.
bool MessageFetcher::FeedScanners(FetcherWorkItem& item, bool onlyTry) {
  Intake& intake = item.intake;
  const MessageFetchResponse& reply = item.response;
  for (; intake.next < intake.answered; ++intake.next) {
    const ScanResponse& response = reply.responses(static_cast<int>(intake.next));
    // Blocks are numbered apart from responses, since only a response with rows has one. For row
    // counts 3, 0 and 2, the first response uses block 0, the second none and the third block 1.
    int at = -1;
    if (response.rows_size() > 0 && intake.block < item.iovArray.niovs()) at = intake.block;
    if (!intake.subscribed[intake.next] || response.status() != 0) {
      // A skipped response still uses up its block; otherwise the next partition would be given
      // this one's bytes.
      if (at >= 0) ++intake.block;
      continue;
    }
    // The block was received for this scanner: it takes it without a copy.
    if (at >= 0 && intake.payload == nullptr) {
      // A payload already in the intake was taken by an attempt that found the scanner busy, and
      // must not be taken again. The length is kept beside it for that second attempt.
      intake.length = item.iovArray.iovs()[at].iov_len;
      intake.payload = item.iovArray.TakeIov(at);
    }
    const size_t length = at >= 0 ? intake.length : 0;
    int kept = 0;
    if (!UpdateFeedBuffer(*item.feeds[intake.next], response, &intake.payload, length, &kept,
                          onlyTry)) {
      return false;
    }
    // Frees what the scanner did not take over. The pointer must be null before the next response,
    // or that response would not fetch its own block.
    intake.payload.reset();
    if (at >= 0) ++intake.block;
    // Bytes the scanners keep stay claimed: ReleaseMem subtracts this sum from what it gives back.
    item.memUsed += kept;
  }
  return true;
}

// Last stage: takes each partition out of filling and decides where it goes next. Enters and
// returns with the lock held. A non-null `heldOver` collects the holds instead of dropping them,
// for a caller that must not wait.
void MessageFetcher::EndReply(MutexLock& lock, FetcherWorkItem& item,
                              std::vector<std::shared_ptr<FeedBuffer>>* heldOver) {
  const auto letGo = [&](const std::shared_ptr<FeedBuffer>& feed) {
    if (heldOver != nullptr) {
      heldOver->push_back(feed);
    } else {
      feed->DecRefCount(lock);
    }
  };
  // Responses are left when the RPC thread met a busy scanner or never began. The lock is let go
  // because UpdateFeedBuffer locks it for itself.
  if (item.intake.next < item.intake.answered) {
    lock.unlock();
    (void)FeedScanners(item, false);
    lock.lock();
  }
  item.intake.stage = Intake::kDone;
  const MessageFetchResponse& reply = item.response;
  const size_t answered = item.intake.answered;
  bool got_rows = false;
  for (size_t i = 0; i < item.feeds.size(); ++i) {
    const std::shared_ptr<FeedBuffer> feed = std::move(item.feeds[i]);
    if (i >= answered) {
      // No response: the partition is asked again.
      RemoveFeedFromInFilling(*feed);
      // Works only after the in-filling mark is gone, since AddToActiveFeeds refuses a partition
      // that has any list type.
      AddToActiveFeeds(feed);
      letGo(feed);
      continue;
    }
    const ScanResponse& response = reply.responses(static_cast<int>(i));
    // The caller gave the partition up during the fetch: it goes on no list, and only its hold is
    // dropped.
    if (!feed->subscribed_) {
      RemoveFeedFromInFilling(*feed);
      letGo(feed);
    } else if (response.status() != 0) {
      const TraceLevel level =
          IsRoutine(response.status()) ? TraceLevel::kDebug : TraceLevel::kError;
      VORN_TRACE(StreamsListener, level, "Host IP %s with Binding %p scan failed with err %d",
                 HostOf(bindings_), static_cast<void*>(FirstOf(bindings_)), response.status());
      // Still in filling: the retry writes into this scanner, which a poll must not replace
      // meanwhile, or the bytes the retry counts would belong to no scanner. The retry ends it.
      item.retry.push_back(feed);  // Its hold goes with it.
    } else {
      RemoveFeedFromInFilling(*feed);
      if (response.rows_size() > 0) {
        consumer_.AddFeedToHasDataList(feed);
        got_rows = true;
      }
      // False when the scanner can take no more or the update failed. The partition then stays off
      // the active list instead of being fetched for in vain.
      if (feed->canFetchMore_) AddToActiveFeeds(feed);
      letGo(feed);
    }
  }
  item.feeds.clear();
  // Must follow the loop above: ApplyNews makes only listed active partitions inactive, and the
  // ones just answered were still in filling until now.
  ApplyNews(item);
  // Comes after the partitions are on the has-data list, so that a poll watching for the heralded
  // rows finds them there.
  if (item.intake.heralded) consumer_.RowsArrived();
  if (got_rows) consumer_.BroadcastPoll();
}

// To be called once the main item has been filled again. Does nothing when the main reply left no
// hold.
void MessageFetcher::LetMainHeldHelpersGo() {
  if (!mainHoldsHelpers_) return;
  mainHoldsHelpers_ = false;
  LetHelpersGo();
}

// Drops one hold and asks for the helpers noted meanwhile. The wanted count falls to 0 in any
// case: a helper wanted while nothing is active is forgotten, not kept for later.
void MessageFetcher::LetHelpersGo() {
  --helpersHeldBack_;
  // A helper asked for while no partition waits on the active list would find nothing to fetch.
  for (; helpersWanted_ > 0; --helpersWanted_) {
    if (!active_.empty()) consumer_.ScheduleMessageFetcherHelper(*this);
  }
}

// Moves partitions between the active and inactive lists as the reply says. The consumer's lock is
// already held and the streams' mutex is taken inside it, so the lookups here must be the unlocked
// kind.
void MessageFetcher::ApplyNews(const FetcherWorkItem& item) {
  const MessageFetchResponse& reply = item.response;
  const MutexLock base(consumer_.streams().mutex());
  // After a failed main fetch the inactive partitions were all reactivated. Until a main fetch
  // succeeds, a helper's reply may not undo that.
  if (!reply.inactivefeeds().empty() && !lastMainFetchFailed_) {
    VORN_DEBUG(StreamsListener, "Moving active feeds to inactive");
    for (const MessageFetchResponse_FeedInfo& info : reply.inactivefeeds()) {
      const std::shared_ptr<FeedBuffer> feed = LookupFeedHashMapUnlocked(info);
      // A partition activated after the request was filled stays active.
      if (feed == nullptr || feed->listType_ != FeedBuffer::FeedsListTypeActive ||
          feed->activatedSeq_ > item.prevSeq) {
        continue;
      }
      // The order matters: AddInactiveFeed accepts a partition only once it is off every list.
      RemoveFeedFromActiveList(*feed);
      DeactivateFeed(*feed);
      AddInactiveFeed(feed);
    }
  }
  VORN_DEBUG(StreamsListener, "Moving inactive feeds to active");
  // Handled after the inactive news, so a partition named in both ends up active.
  for (const MessageFetchResponse_FeedInfo& info : reply.activefeeds()) {
    const std::shared_ptr<FeedBuffer> feed = LookupFeedHashMapUnlocked(info);
    if (feed == nullptr) continue;
    if (feed->listType_ == FeedBuffer::FeedsListTypeInactive) {
      RemoveFeedFromInactiveList(*feed);
      ActivateAndAddToActiveFeeds(feed);
    } else {
      // Already active or in filling: it keeps its place and just gets a newer number, which
      // shields it from inactive news of requests filled earlier.
      ActivateFeed(*feed);
    }
  }
}

// Gives one response to the partition's scanner, then updates the partition under the consumer's
// lock, which the caller must not hold. False means the scanner was busy and the same response
// must be offered again. A scan-ahead failure still returns true, as the error is left on the
// scanner.
bool MessageFetcher::UpdateFeedBuffer(FeedBuffer& feed, const ScanResponse& response,
                                      std::unique_ptr<char[]>* payload, size_t length,
                                      int* bytesKept, bool onlyTry) {
  *bytesKept = 0;
  const std::shared_ptr<Scanner> scanner = feed.scanner();
  if (scanner == nullptr) return true;
  bool can_fetch_more = false;
  const int updated =
      onlyTry
          ? scanner->TryUpdateScanAheadBuffer(response, payload, length, &can_fetch_more, bytesKept)
          : scanner->UpdateScanAheadBuffer(response, payload, length, &can_fetch_more, bytesKept);
  // Returns before the partition is touched, so that the second attempt starts from the same
  // state.
  if (onlyTry && updated == EAGAIN) return false;
  if (updated != 0) scanner->set_error(-updated);

  const QuorelConfig& config = consumer_.config();
  const MutexLock lock(consumer_.lock());
  // A failed update also clears this, which keeps EndReply from putting the partition straight
  // back on the active list.
  feed.canFetchMore_ = can_fetch_more && updated == 0;
  const QuorelTopicFeed& name = feed.topic_feed();
  VORN_INFO(StreamsListener,
            "MsgsRcvd Stream: [%s] Topic: [%s] feedid %d binding %p helper %d lastReadOff %llu "
            "bufSz %u",
            name.stream(), name.topic(), name.partition(), static_cast<void*>(FirstOf(bindings_)),
            0, static_cast<unsigned long long>(feed.lastReadOff_), static_cast<unsigned>(length));
  if (!config.negativeoffsetoneof) return true;
  const Scanner::Fill fill = scanner->fill();
  // An end is reported when a scan came back empty, no rows are left unread, and reading has
  // advanced since the last report. After an end at offset 41, further empty scans stay silent
  // until something beyond 41 has been read.
  if (fill.empty_scans < 1 || fill.unread_rows || feed.lastEOFOff_ >= feed.lastReadOff_) {
    return true;
  }
  VORN_DEBUG(StreamsListener,
             "Feed Stream: [%s] Topic: [%s] feedid %d adding EOF with nemptyscans %d lastEOFOff "
             "%lld",
             name.stream(), name.topic(), name.partition(), fill.empty_scans,
             static_cast<long long>(feed.lastEOFOff_));
  if (consumer_.FeedsWithErrorCount() < kMostFeedsWithError) {
    consumer_.AddTopicFeedToFeedWithErrorList(
        std::make_unique<QuorelTopicFeed>(name.stream(), name.topic(), name.partition(), false),
        static_cast<int>(kEndOfPartition));
  }
  feed.lastEOFOff_ = feed.lastReadOff_;
  return true;
}

// ---- The lists ----

void MessageFetcher::AddFeed(const std::shared_ptr<FeedBuffer>& feed) {
  // The partition must already be subscribed with polling enabled, or the active list will not
  // accept it. The bindings are replaced because the partition may come from another fetcher.
  feed->bindings_ = bindings_;
  if (feed->startOffsetValid_) {
    // A partition moved here keeps its scanner, and with it the rows already buffered.
    if (feed->scanner() == nullptr) (void)feed->InitNewScanner();
    ActivateAndAddToActiveFeeds(feed);
  } else {
    PutOnWaitList(feed);
  }
  // Until this is done OnActiveList denies the partition, even if it was listed above. The
  // caller's lock has to cover both steps.
  AddFeedToHashMap(feed);
}

void MessageFetcher::PutOnWaitList(const std::shared_ptr<FeedBuffer>& feed) {
  waiting_.push_back(feed);
  feed->onWaitList_ = true;
  // Compared with waitListAddsPassed_, this shows whether anything was added since
  // FetchStartOffsets last began a pass.
  ++waitListAdds_;
  feedsCond_.NotifyAll();
}

// Appends the partition, so those waiting longest are fetched first. Partitions that are
// unsubscribed, disabled, listed elsewhere or in filling are passed over silently, which lets
// callers skip these checks.
void MessageFetcher::AddToActiveFeeds(const std::shared_ptr<FeedBuffer>& feed) {
  if (!feed->subscribed_ || !feed->pollingEnabled_ ||
      feed->listType_ != FeedBuffer::FeedsListTypeNone) {
    return;
  }
  feed->listPos_ = active_.insert(active_.end(), feed);
  feed->listType_ = FeedBuffer::FeedsListTypeActive;
  feedsCond_.NotifyAll();
  // While replies are being taken in, the wish for a helper is only counted; LetHelpersGo acts on
  // it later.
  if (feed->scanner() != nullptr && helpersHeldBack_ > 0) {
    ++helpersWanted_;
  } else if (feed->scanner() != nullptr) {
    consumer_.ScheduleMessageFetcherHelper(*this);
  }
  VORN_DEBUG(StreamsListener, "Add Active Feed Stream: [%s] Topic: [%s] feedid %d to binding %p",
             feed->topic_feed().stream(), feed->topic_feed().topic(),
             feed->topic_feed().partition(), static_cast<void*>(FirstOf(bindings_)));
}

void MessageFetcher::AddInactiveFeed(const std::shared_ptr<FeedBuffer>& feed) {
  if (feed->listType_ != FeedBuffer::FeedsListTypeNone || !feed->subscribed_ ||
      !feed->pollingEnabled_) {
    return;
  }
  feed->listPos_ = inactive_.insert(inactive_.end(), feed);
  feed->listType_ = FeedBuffer::FeedsListTypeInactive;
}

// The test covers the fetcher as well as the list type, because listPos_ is a position in the list
// of the partition's own fetcher.
void MessageFetcher::RemoveFeedFromActiveList(FeedBuffer& feed) {
  // Erased through another list, a feed would leave both lists' counts wrong.
  if (!OnActiveList(feed)) return;
  active_.erase(feed.listPos_);
  feed.listType_ = FeedBuffer::FeedsListTypeNone;
}

// The partition must belong to this fetcher, since listPos_ is used as a position in its
// inactive_. For any other list type this does nothing.
void MessageFetcher::RemoveFeedFromInactiveList(FeedBuffer& feed) {
  if (feed.listType_ != FeedBuffer::FeedsListTypeInactive) return;
  inactive_.erase(feed.listPos_);
  feed.listType_ = FeedBuffer::FeedsListTypeNone;
}

// In filling is a mark without a list: the work item's feeds hold the partition meanwhile. The
// caller must have unlinked it beforehand.
void MessageFetcher::MarkFeedInFilling(FeedBuffer& feed) {
  feed.listType_ = FeedBuffer::FeedsListTypeInFilling;
}

void MessageFetcher::RemoveFeedFromInFilling(FeedBuffer& feed) {
  VORN_DEBUG(StreamsListener, "Remove Infilling Feed Stream: [%s] Topic: [%s] feedid %d",
             feed.topic_feed().stream(), feed.topic_feed().topic(), feed.topic_feed().partition());
  if (feed.listType_ == FeedBuffer::FeedsListTypeInFilling) {
    feed.listType_ = FeedBuffer::FeedsListTypeNone;
  }
}

// Leaves an in-filling mark alone, since the reply or retry under way ends that. The partition
// also stays in the hash map, so the server's news can still find it.
void MessageFetcher::RemoveFeedFromAllLists(FeedBuffer& feed) {
  RemoveFeedFromActiveList(feed);
  RemoveFeedFromInactiveList(feed);
  if (feed.inHasDataList_) consumer_.RemoveFeedFromHasDataList(feed);
  if (feed.onWaitList_) {
    std::erase_if(waiting_, [&](const auto& waiting) { return waiting.get() == &feed; });
    feed.onWaitList_ = false;
  }
  DeactivateFeed(feed);
}

// Gives the partition a number newer than every request filled so far, which is what ApplyNews
// compares. List membership does not change here.
void MessageFetcher::ActivateFeed(FeedBuffer& feed) {
  if (!feed.subscribed_ || !feed.pollingEnabled_) return;
  feed.activatedSeq_ = ++seq_;
  feed.activationState_ = FeedBuffer::kActivated;
  VORN_INFO(StreamsListener,
            "Activating Feed Stream: [%s] Topic: [%s] feedid %d to binding %p with seq %lld",
            feed.topic_feed().stream(), feed.topic_feed().topic(), feed.topic_feed().partition(),
            static_cast<void*>(FirstOf(bindings_)), static_cast<long long>(seq_));
}

// Changes only the activation state; taking the partition off its list is up to the caller.
void MessageFetcher::DeactivateFeed(FeedBuffer& feed) {
  if (!feed.subscribed_) return;
  feed.activationState_ = FeedBuffer::kDeactivated;
  VORN_INFO(StreamsListener, "Deactivating Feed Stream: [%s] Topic: [%s] feedid %d",
            feed.topic_feed().stream(), feed.topic_feed().topic(), feed.topic_feed().partition());
  if (bindings_.empty()) {
    VORN_INFO(StreamsListener,
              "Deactivating Feed Stream: [%s] Topic: [%s] feedid %d to null binding",
              feed.topic_feed().stream(), feed.topic_feed().topic(), feed.topic_feed().partition());
  } else {
    VORN_INFO(StreamsListener, "to binding %llu with host IP %s",
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bindings_.front())),
              HostOf(bindings_));
  }
}

void MessageFetcher::ActivateAndAddToActiveFeeds(const std::shared_ptr<FeedBuffer>& feed) {
  ActivateFeed(*feed);
  AddToActiveFeeds(feed);
}

void MessageFetcher::MoveAllInactiveFeedsToActive() {
  VORN_DEBUG(StreamsListener, "--- MoveAllInactiveFeedsToActive called ---");
  // The list is emptied before the loop, and clear() is needed because a moved-from list has an
  // unspecified content. The old nodes die with the local list, so each partition's type is reset
  // by hand rather than by an erase. Unsubscribed partitions end up on no list.
  std::list<std::shared_ptr<FeedBuffer>> inactive = std::move(inactive_);
  inactive_.clear();
  for (const std::shared_ptr<FeedBuffer>& feed : inactive) {
    feed->listType_ = FeedBuffer::FeedsListTypeNone;
    if (feed->subscribed_) ActivateAndAddToActiveFeeds(feed);
  }
  VORN_DEBUG(StreamsListener, "--- MoveAllInactiveFeedsToActive done ---");
}

// Finds this very object, not just one of equal name: the hash narrows the range and the pointer
// decides. The partition's hash code therefore must not change while it is in the map.
MessageFetcher::FeedMap::const_iterator MessageFetcher::FindOwnFeed(const FeedBuffer& feed) const {
  for (auto [at, end] = feedMap_.equal_range(feed.topic_feed().hash_code()); at != end; ++at) {
    if (at->second.get() == &feed) return at;
  }
  return feedMap_.end();
}

// The list type alone does not say whose active list is meant; being in this fetcher's map does.
bool MessageFetcher::OnActiveList(const FeedBuffer& feed) const {
  return feed.listType_ == FeedBuffer::FeedsListTypeActive && FindOwnFeed(feed) != feedMap_.end();
}

void MessageFetcher::RemoveFeedFromHashMap(FeedBuffer& feed) {
  if (const auto at = FindOwnFeed(feed); at != feedMap_.end()) feedMap_.erase(at);
}

void MessageFetcher::MoveFeedToFetcher(const std::shared_ptr<FeedBuffer>& feed,
                                       MessageFetcher& other) {
  // Read first, because RemoveFeedFromAllLists also takes the partition off the has-data list. It
  // is put back at the end so that buffered rows stay visible to polls.
  const bool had_data = feed->inHasDataList_;
  RemoveFeedFromAllLists(*feed);
  RemoveFeedFromHashMap(*feed);
  VORN_INFO(StreamsListener, "Moving feedbuffer %p from server %p (%p) -> %p (%p)",
            static_cast<void*>(feed.get()), static_cast<void*>(this),
            static_cast<void*>(FirstOf(bindings_)), static_cast<void*>(&other),
            static_cast<void*>(FirstOf(other.bindings_)));
  other.AddFeed(feed);
  if (had_data) consumer_.AddFeedToHasDataList(feed);
}

// Takes the partition out of fetching but keeps its scanner and its map entry, so EnablePolling
// can resume. If a fetch is under way, its reply still goes in, and AddToActiveFeeds then refuses
// the partition because of the cleared flag.
void MessageFetcher::DisablePolling(FeedBuffer& feed) {
  if (!feed.pollingEnabled_) return;
  VORN_INFO(StreamsListener, "StreamName:[%s] TopicName:[%s] TopicFeedId %d disabled polling",
            feed.topic_feed().stream(), feed.topic_feed().topic(), feed.topic_feed().partition());
  RemoveFeedFromAllLists(feed);
  feed.pollingEnabled_ = false;
}

// Resumes on one of three roads: with the scanner it still has, through the wait list when no
// start offset is known, or with a new scanner at the known offset.
void MessageFetcher::EnablePolling(const std::shared_ptr<FeedBuffer>& feed) {
  VORN_INFO(StreamsListener, "StreamName:[%s] TopicName:[%s] TopicFeedId %d enable polling",
            feed->topic_feed().stream(), feed->topic_feed().topic(),
            feed->topic_feed().partition());
  if (feed->pollingEnabled_) return;
  feed->pollingEnabled_ = true;
  if (feed->scanner() != nullptr) {
    ActivateAndAddToActiveFeeds(feed);
    // The kept scanner may hold rows from before polling was disabled, and no new fetch would
    // announce those.
    consumer_.AddFeedToHasDataList(feed);
    return;
  }
  // Clears an ENOENT left by FetchStartOffsets, so that the earlier outcome is not carried into
  // this start.
  feed->startOffsetState_ = 0;
  if (!feed->startOffsetValid_) {
    PutOnWaitList(feed);
    return;
  }
  // Continues from where reading stopped instead of repeating messages: with a start of 10 and a
  // last read offset of 25, the new scanner starts from 25.
  if (feed->lastReadOff_ != FeedBuffer::kInvalidOffset && feed->lastReadOff_ > feed->startOffset_) {
    feed->startOffset_ = feed->lastReadOff_;
  }
  if (const Status made = feed->InitNewScanner(); !made.ok()) {
    VORN_ERROR(StreamsListener, "EnablePolling could not make a scanner, %s(%lld)", ErrorText(made),
               static_cast<long long>(made.code()));
    return;
  }
  ActivateAndAddToActiveFeeds(feed);
}

// Makes one pass over the waiting partitions, finding their start offsets and activating them.
// Enters and returns with the lock held but lets it go for each lookup, hence the copy of the
// list.
void MessageFetcher::FetchStartOffsets(MutexLock& lock) {
  // Noted before the list is copied: a partition added during the pass then leaves the two counts
  // different, which shows that another pass is due.
  waitListAddsPassed_ = waitListAdds_;
  if (waiting_.empty()) return;
  const std::vector<std::shared_ptr<FeedBuffer>> waiting(waiting_.begin(), waiting_.end());
  const auto unlink = [this](FeedBuffer& feed) {
    std::erase_if(waiting_, [&](const auto& held) { return held.get() == &feed; });
    feed.onWaitList_ = false;
  };
  for (const std::shared_ptr<FeedBuffer>& feed : waiting) {
    // Without a topic, or while its topic_uniq is 0, the partition cannot be looked up yet and
    // keeps waiting.
    if (!feed->onWaitList_ || !feed->subscribed_ || feed->topic() == nullptr ||
        feed->topic()->topic_uniq() == 0) {
      continue;
    }
    if (!feed->startOffsetValid_) {
      int64_t offset = 0;
      // Read before the lock is let go, so the offset is stored with the assignment it was looked
      // up for, even if the partition is assigned anew meanwhile.
      const int64_t seq = feed->assignSeqNum();
      lock.unlock();
      const int found = consumer_.GetStartOffset(*feed, &offset);
      lock.lock();
      // The partition left the wait list during the lookup, for example through DisablePolling, so
      // the result is dropped.
      if (!feed->onWaitList_) continue;
      // No start offset exists. The partition gets neither scanner nor activation; it goes on the
      // has-data list with this state set, so that a poll comes upon it.
      if (found == ENOENT) {
        feed->startOffset_ = offset;
        feed->startOffsetValid_ = true;
        feed->startAssignSeq_ = seq;
        unlink(*feed);
        feed->startOffsetState_ = ENOENT;
        consumer_.AddFeedToHasDataList(feed);
        continue;
      }
      if (found != 0) continue;  // It waits for the next pass.
      // The topic was reset during the lookup, so the offset is not stored. This partition and
      // those after it stay on the wait list.
      if (feed->topic()->topic_uniq() == 0) break;
      feed->startOffset_ = offset;
      feed->startOffsetValid_ = true;
      feed->startAssignSeq_ = seq;
    }
    // On failure the partition stays on the wait list with its offset already valid, so the next
    // pass tries the scanner again without another lookup.
    if (const Status made = feed->InitNewScanner(); !made.ok()) {
      VORN_ERROR(StreamsListener, "FetchStartOffsets could not make a scanner, %s(%lld)",
                 ErrorText(made), static_cast<long long>(made.code()));
      continue;
    }
    unlink(*feed);
    ActivateAndAddToActiveFeeds(feed);
  }
}

// The name must be normalized and hashed before the insertion, as the hash is the key by which
// FindOwnFeed and the news lookup search.
void MessageFetcher::AddFeedToHashMap(const std::shared_ptr<FeedBuffer>& feed) {
  if (!feed->subscribed_) return;
  feed->topic_feed().Normalize();
  feed->topic_feed().PopulateHashCode();
  feedMap_.emplace(feed->topic_feed().hash_code(), feed);
}

// For callers that do not hold the streams' mutex. ApplyNews holds it already and calls the
// unlocked form.
std::shared_ptr<FeedBuffer> MessageFetcher::LookupFeedHashMap(
    const MessageFetchResponse_FeedInfo& info) {
  const MutexLock base(consumer_.streams().mutex());
  return LookupFeedHashMapUnlocked(info);
}

// Turns the server's way of naming a partition, a table fid and a key prefix, back into this
// fetcher's object. Gives null when the fid is unknown, the prefix does not decode, the partition
// is not in the map, or its topic has another uniq.
std::shared_ptr<FeedBuffer> MessageFetcher::LookupFeedHashMapUnlocked(
    const MessageFetchResponse_FeedInfo& info) {
  const std::string* stream = consumer_.streams().LookupFidUnlocked(Fid::From(info.tablefid()));
  if (stream == nullptr) return nullptr;
  std::string_view topic;
  int32_t partition = 0;
  int32_t uniq = 0;
  if (!QuorelKeyFormat::DecodeSeqPrefix(info.seqprefix(), &topic, &partition, &uniq, nullptr)) {
    return nullptr;
  }
  VORN_DEBUG(StreamsListener, "StreamName:[%s] TopicName:[%s] FeedID:[%d] TopicUniq:[%d]", *stream,
             topic, partition, uniq);
  // Prepared in the same way as in AddFeedToHashMap; otherwise equal names could hash differently
  // and not be found.
  QuorelTopicFeed wanted(*stream, topic, partition, false);
  wanted.Normalize();
  wanted.PopulateHashCode();
  for (auto [at, end] = feedMap_.equal_range(wanted.hash_code()); at != end; ++at) {
    const std::shared_ptr<FeedBuffer>& feed = at->second;
    if (!feed->topic_feed().equals(wanted)) continue;
    // A partition without a topic counts as uniq 0. When the numbers differ, the news is about
    // another topic of the same name and must not move this partition.
    const int32_t held = feed->topic() != nullptr ? feed->topic()->topic_uniq() : 0;
    if (held == uniq) return feed;
    VORN_DEBUG(StreamsListener,
               "StreamName:[%s] TopicName:[%s] FeedID:[%d] TopicUniq:[%d] mismatch in topicUniq,  "
               "feed has topicUniq %d",
               *stream, topic, partition, uniq, held);
    return nullptr;
  }
  VORN_DEBUG(StreamsListener, "StreamName:[%s] TopicName:[%s] FeedID:[%d] TopicUniq:[%d] missing",
             *stream, topic, partition, uniq);
  return nullptr;
}

}  // namespace vorn::fs

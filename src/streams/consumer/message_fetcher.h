#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/iov_array.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "proto/quorelserver.pb.h"

namespace vorn::fs {

class ConsumerState;
class FeedBuffer;
class RpcBinding;
class ScanResponse;
class VorClient;

// The consumer's fetcher of one file server: the server's partitions on three lists (active ones,
// to ask for next; inactive ones, which the server found drained; ones waiting for their start
// offset), sixteen work items of which the first is the main one, and the message fetch that asks
// for the next rows of many partitions at once and scatters the reply into their scanners.
//
// Everything here is guarded by the consumer's lock. A fetch is sent and its rows are handed to the
// scanners with the lock released; the partitions of a request are in filling meanwhile, held, and
// on no list, so no other request takes them.
class MessageFetcher {
 public:
  static constexpr int kMaxParallelRpcs = 16;
  static constexpr uint32_t kMaxReplyBytes = 262144;
  static constexpr uint32_t kPartitionFetchBytes = 65536;
  static constexpr int kMostUnits = 64;
  // The largest reply whose rows a waiting poll is woken ahead for: some tens of records, whose
  // decoding lasts less than the poll's watch.
  static constexpr size_t kHeraldedReplyBytes = 8192;

  // A reply on its way into the scanners: begun with the lock, its partitions' rows fed to their
  // scanners without it, ended with it again.
  struct Intake {
    enum Stage { kNone, kBegun, kDone } stage = kNone;
    size_t answered = 0;              // Partitions that have a response.
    size_t next = 0;                  // The next response to go to its scanner.
    int block = 0;                    // The payload block of the next response with rows.
    std::unique_ptr<char[]> payload;  // Taken for the next response, which did not take it.
    size_t length = 0;                // Its size.
    std::vector<bool> subscribed;     // Each answered partition's, as the reply came.
    bool heralded = false;            // The polls were told that rows are arriving.

    void Reset() {  // Keeps the room of the flags for the next reply.
      stage = kNone;
      answered = next = 0;
      block = 0;
      payload.reset();
      length = 0;
      subscribed.clear();
      heralded = false;
    }
  };

  // One fetch in flight: its request and reply, reused for every fetch, and the partitions asked.
  struct FetcherWorkItem {
    MessageFetchRequest request;
    MessageFetchResponse response;
    std::vector<std::shared_ptr<FeedBuffer>> feeds;  // In request order, each held.
    IovArray iovArray{true};                         // The reply's payload blocks.
    int64_t prevSeq = 0;                             // The fetcher's sequence when filled.
    int32_t memReserved = 0;                         // Fetch memory the scheduler reserved.
    int32_t memUsed = 0;                             // What the scanners kept of it.
    bool isHelper = true;
    bool idle = false;
    // The reply's way in, which the RPC thread may begin or make whole (TakeInOnRpcThread), and
    // what it leaves to the thread that sent the fetch: the partitions to read again, and the
    // holds to let go.
    Intake intake;
    std::vector<std::shared_ptr<FeedBuffer>> retry;
    std::vector<std::shared_ptr<FeedBuffer>> heldOver;

    int numFeeds() const { return static_cast<int>(feeds.size()); }
    // Gives back what rows did not keep of the reservation.
    void ReleaseMem(ConsumerState& consumer, bool wake);
  };

  // Returns with every helper idle.
  MessageFetcher(ConsumerState& consumer, std::vector<RpcBinding*> bindings, VorClient& client);
  ~MessageFetcher();
  MessageFetcher(const MessageFetcher&) = delete;
  MessageFetcher& operator=(const MessageFetcher&) = delete;

  FetcherWorkItem& mainWorkItem() { return *items_[0]; }
  // The oldest idle helper, taken off the idle list; null when all are busy.
  FetcherWorkItem* TakeIdleHelper();
  void AddFetcherWIToIdleList(FetcherWorkItem& item);
  void RemoveFetcherWIFromIdleList(FetcherWorkItem& item);
  int nIdleWI() const { return static_cast<int>(idle_.size()); }

  // Fills the item's request from the active list; releases the lock around tablet lookups.
  void PopulateFetcherWorkItem(MutexLock& lock, FetcherWorkItem& item);
  // Called without the lock: sends the request and distributes the reply.
  void FetchMessagesForWI(FetcherWorkItem& item);
  // The RPC thread's, for a reply whose rows came whole into the item: a small one is taken into
  // the scanners there and the waiting polls woken, so that they need not wait for the fetching
  // thread to wake. A larger one is left to that thread, whose decoding would hold up every
  // connection's replies.
  void TakeInOnRpcThread(FetcherWorkItem& item);
  // The fetcher thread's, with the lock, once it has filled the main item after the main fetch:
  // lets the helpers go that the partitions of its reply asked for.
  void LetMainHeldHelpersGo();
  // Without the lock: one partition's response and its payload block to its scanner, which
  // takes `payload`, null for a response without rows. With `onlyTry`, false, and nothing taken,
  // while the scanner is held.
  bool UpdateFeedBuffer(FeedBuffer& feed, const ScanResponse& response,
                        std::unique_ptr<char[]>* payload, size_t length, int* bytesKept,
                        bool onlyTry = false);

  // The budget of a request: false when it holds 64 units already, else counts the partition.
  static bool CanAddFeedToWorkItem(int ignored, uint64_t feedBytes, int* units);

  // ---- The lists ----
  void AddFeed(const std::shared_ptr<FeedBuffer>& feed);
  void AddToActiveFeeds(const std::shared_ptr<FeedBuffer>& feed);
  void AddInactiveFeed(const std::shared_ptr<FeedBuffer>& feed);
  void RemoveFeedFromActiveList(FeedBuffer& feed);
  void RemoveFeedFromInactiveList(FeedBuffer& feed);
  void MarkFeedInFilling(FeedBuffer& feed);
  void RemoveFeedFromInFilling(FeedBuffer& feed);
  void RemoveFeedFromAllLists(FeedBuffer& feed);
  void ActivateFeed(FeedBuffer& feed);
  void DeactivateFeed(FeedBuffer& feed);
  void ActivateAndAddToActiveFeeds(const std::shared_ptr<FeedBuffer>& feed);
  void MoveAllInactiveFeedsToActive();
  void MoveFeedToFetcher(const std::shared_ptr<FeedBuffer>& feed, MessageFetcher& other);
  void EnablePolling(const std::shared_ptr<FeedBuffer>& feed);
  void DisablePolling(FeedBuffer& feed);
  // The fetcher thread's: finds the start of every partition waiting for one.
  void FetchStartOffsets(MutexLock& lock);
  // Whether a partition joined the wait list since the last pass of FetchStartOffsets began; the
  // pass lets the lock go for each read, so such a partition may not have been in it.
  bool StartsAsked() const { return waitListAdds_ != waitListAddsPassed_; }

  void AddFeedToHashMap(const std::shared_ptr<FeedBuffer>& feed);
  void RemoveFeedFromHashMap(FeedBuffer& feed);
  // The partition that a server's notice names; null when it is not this fetcher's or belongs to
  // a topic of the same name made again. Takes the client base's lock inside the consumer's.
  std::shared_ptr<FeedBuffer> LookupFeedHashMap(const MessageFetchResponse_FeedInfo& info);

  const std::vector<RpcBinding*>& bindings() const { return bindings_; }
  VorClient& client() const { return client_; }
  int64_t seq() const { return seq_; }
  bool lastMainFetchFailed() const { return lastMainFetchFailed_; }
  bool running_ = false;  // The fetcher thread has started.
  const std::list<std::shared_ptr<FeedBuffer>>& activeFeeds() const { return active_; }
  const std::list<std::shared_ptr<FeedBuffer>>& inactiveFeeds() const { return inactive_; }
  const std::list<std::shared_ptr<FeedBuffer>>& waitingFeeds() const { return waiting_; }
  Condition& feedsCond() { return feedsCond_; }
  Condition& idleCond() { return idleCond_; }

 private:
  using FeedMap = std::unordered_multimap<uint64_t, std::shared_ptr<FeedBuffer>>;

  std::shared_ptr<FeedBuffer> LookupFeedHashMapUnlocked(const MessageFetchResponse_FeedInfo& info);
  // The feed's entry in this fetcher's map, or the end: a partition moved to another server's
  // fetcher is that fetcher's.
  FeedMap::const_iterator FindOwnFeed(const FeedBuffer& feed) const;
  // Whether the feed stands on this fetcher's own active list. Its list type alone does not say:
  // the lock is let go while a request is filled, and the feed may move meanwhile.
  bool OnActiveList(const FeedBuffer& feed) const;
  void ApplyNews(const FetcherWorkItem& item);
  // A successful fetch's reply into the scanners, the helpers held back meanwhile: begun with the
  // lock; its partitions fed without it (false where `onlyTry` met a held scanner, which is left
  // for later); ended with the lock, feeding whatever is left first, and the polls woken if rows
  // came. With `heldOver`, the holds that the partitions end are left there for the caller to let
  // go: letting go of the last may close a scanner, which waits.
  void BeginReply(MutexLock& lock, FetcherWorkItem& item);
  // The fetching thread's share: what the RPC thread did not take in of the reply, begun or not.
  void UpdateFetcherWithResponse(MutexLock& lock, FetcherWorkItem& item);
  bool FeedScanners(FetcherWorkItem& item, bool onlyTry);
  void EndReply(MutexLock& lock, FetcherWorkItem& item,
                std::vector<std::shared_ptr<FeedBuffer>>* heldOver);
  static size_t ReplyBytes(const FetcherWorkItem& item);
  void LetHelpersGo();
  void PutOnWaitList(const std::shared_ptr<FeedBuffer>& feed);

  ConsumerState& consumer_;
  const std::vector<RpcBinding*> bindings_;
  VorClient& client_;
  std::array<std::unique_ptr<FetcherWorkItem>, kMaxParallelRpcs> items_;
  std::deque<FetcherWorkItem*> idle_;  // Pushed at the back, taken from the front.
  std::list<std::shared_ptr<FeedBuffer>> active_;
  std::list<std::shared_ptr<FeedBuffer>> inactive_;
  std::list<std::shared_ptr<FeedBuffer>> waiting_;
  uint64_t waitListAdds_ = 0;        // Partitions put on the wait list, ever.
  uint64_t waitListAddsPassed_ = 0;  // Of those, the ones before the last pass began.
  FeedMap feedMap_;
  int64_t seq_ = 0;
  bool lastMainFetchFailed_ = false;
  uint32_t rrCounter_ = 0;
  // While a reply is taken in, the helpers that partitions put back on the active list ask for
  // wait until the polls are woken: a helper's thread would otherwise race the poll for the lock.
  // After the main fetch's reply they wait until the main item is filled again.
  int helpersHeldBack_ = 0;  // Replies being taken in, or the main item being filled again.
  int helpersWanted_ = 0;
  bool mainHoldsHelpers_ = false;  // The main fetch's reply holds them back.
  Condition feedsCond_;
  Condition idleCond_;
};

// The hash of the consumer's string-keyed tables.
uint64_t hash_str_ref_t(std::string_view key);

}  // namespace vorn::fs

/*
 * Carries a record from a caller's Send into the send buffer of its partition, and takes the
 * producer down in step with sends still running. A send claims pool bytes, finds the buffer
 * through the handle's cached slot or the topic table, which may fetch or create the topic, and
 * adds the record; the outcome arrives later through the call-back. The flusher works on the same
 * buckets as the send buffers, and the refresher on the producer itself. Close depends on its
 * order: refuse sends, flush, wait for counted sends, expire idempotent ids, stop both helpers,
 * wait for live buffers, delete the object.
 */
#include "streams/producer/quorel_producer.h"

#include <cerrno>
#include <limits>

#include "base/trace.h"
#include "client/credentials.h"
#include "client/id_names.h"
#include "client/vor_client.h"
#include "proto/security.pb.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_full_name.h"
#include "streams/producer/partition_choice.h"
#include "table/core/table_client.h"

namespace vorn::fs {
namespace {

// What a producer caches on a topic-partition handle. It owns nothing: the topic entry owns the
// buffer, so the handle and the producer may go in either order, and a handle used by two
// producers keeps a slot for the last one only.
struct CachedSlot final : CachedSendBuffer {
  explicit CachedSlot(const SendBufferRef& buffer) : buffer(buffer) {}
  std::weak_ptr<QuorelSendBuffer> buffer;
};

// The pool sized from the configuration, and the force-flush threshold that follows.
int32_t SizedPool(BufferPool& pool, const QuorelConfig& config) {
  // A negative setting counts as 0; cast straight to uint64_t it would become an enormous pool.
  pool.SetMaxPoolSz(static_cast<uint64_t>(std::max<int64_t>(config.buffermemory, 0)));
  return static_cast<int32_t>(pool.forceFlushThreshSz());
}

// The pool grants at least one byte, so that an empty record counts.
uint32_t ClaimSize(const ProducerRecordCommon& record) {
  // Added in 64 bits, because two sizes that each fit int32_t can overflow it together.
  const int64_t sum = int64_t{record.keySz()} + record.valueSz();
  if (sum <= 1) return 1;
  return static_cast<uint32_t>(std::min<int64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// Counts a send from its checks to its end, so that Close waits for it.
class QuorelProducer::SendInFlight {
 public:
  explicit SendInFlight(QuorelProducer& producer) : producer_(producer) {
    producer_.sendsInFlight_.fetch_add(1);
  }
  // Without the lock until Close has marked the count: a send that ends before the mark is seen
  // by Close's first look, and one that ends after it takes the lock that Close waits under.
  ~SendInFlight() {
    std::atomic<int64_t>& count = producer_.sendsInFlight_;
    // A failed exchange reloads seen, so the mark is tested again before each try and the loop
    // ends once Close has set it.
    for (int64_t seen = count.load(); (seen & kClosingMark) == 0;) {
      if (count.compare_exchange_weak(seen, seen - 1)) return;
    }
    const MutexLock lock(producer_.liveLock_);
    // fetch_sub returns the value before the subtraction: the mark with a count of 1 means that
    // this was the last send.
    if (count.fetch_sub(1) == (kClosingMark | 1)) producer_.liveCond_.NotifyAll();
  }
  SendInFlight(const SendInFlight&) = delete;
  SendInFlight& operator=(const SendInFlight&) = delete;

 private:
  QuorelProducer& producer_;
};

QuorelProducer* QuorelProducer::GetProducer(const QuorelConfig* config, ProducerOptions options,
                                            const IdentitySource& identity, bool changelog) {
  Status err;
  auto* producer = new QuorelProducer(config, std::move(options), identity, changelog, &err);
  if (err.ok() && GetDefaultVorClient() != nullptr) return producer;
  VORN_ERROR(StreamsClient, "QuorelProducer ctor returned %d", err.code());
  if (GetDefaultVorClient() == nullptr) {
    VORN_ERROR(StreamsClient, "producer->GetDefaultVorClient(env) returned NULL");
  }
  // Close also stops what the constructor started and deletes the object, so producer must not be
  // used or freed after it.
  producer->Close();
  return nullptr;
}

// A failure is reported through err alone, and the object is still whole enough for Close, which
// GetProducer calls then. The initializers build on each other: SizedPool sets up bufferPool_
// before buckets_ takes its threshold, and flusher_ takes buckets_, so the members must be
// declared in that order.
QuorelProducer::QuorelProducer(const QuorelConfig* config, ProducerOptions options,
                               const IdentitySource& identity, bool changelog, Status* err)
    : QuorelClient(config, kProducer, identity, err),
      options_(std::move(options)),
      changelog_(changelog),
      idempotent_(this->config().enableidempotence),
      clientId_(this->config().clientid.value_or("")),
      clientIdHash_(this->config().clientidhash),
      buckets_(SizedPool(bufferPool_, this->config())),
      flusher_(buckets_, this->config().buffertime),
      refresher_(*this, options_.listener.get()) {
  bufferPool_.SetProducer(&flusher_);
  if (!err->ok()) return;
  if (clientId_.empty()) {
    VorClient* client = GetDefaultVorClient();
    if (client == nullptr) {
      VORN_ERROR(StreamsClient, "QuorelProducer: default client is invalid");
    } else {
      const ScopedIdentity as(this->identity());
      CredentialsMsg creds;
      if (!client->credentials().AddCredentials(&creds).ok()) {
        VORN_ERROR(StreamsClient, "QuorelProducer: get creds failed.");
      } else {
        clientId_ = apiCommonGetUserName(creds.uid());
        // The hash is replaced along with the name, as the configured one was not made from this
        // user name.
        clientIdHash_ = QuorelConfig::HashClientId(clientId_);
        VORN_DEBUG(StreamsClient, "QuorelProducerInit: usrCreds username(%s) uid(%u)", clientId_,
                   creds.uid());
      }
    }
  }
  VORN_DEBUG(StreamsClient, "QuorelProducer (client id %s) starting",
             std::string_view(clientId_).substr(0, 128));
  CheckAndStartBGThreads();
  VORN_INFO(StreamsClient, "QuorelProducer (client id %s) %lu created", clientId_,
            reinterpret_cast<unsigned long>(this));
}

QuorelProducer::~QuorelProducer() { ClearMagic(); }

// Runs in the constructor and again in each Send that passes its checks, so a helper that could
// not start gets another try. A failure is logged and does not fail the send. Both Start calls
// must therefore bear being repeated.
void QuorelProducer::CheckAndStartBGThreads() {
  if (const Status started = flusher_.Start(); !started.ok()) {
    VORN_ERROR(StreamsClient, "QuorelProducer: cannot start the time-based flusher (%d)",
               started.code());
  }
  if (const Status started = refresher_.Start(); !started.ok()) {
    VORN_ERROR(StreamsClient, "QuorelProducer: cannot start the topic-metadata refresher (%d)",
               started.code());
  }
}

int QuorelProducer::Send(ProducerRecordCommon* record, ProducerRecordCallback callback, void* cbCtx,
                         bool block) {
  // Counted before the check, so that a Close that begins now waits for this send or it sees
  // the shut-down.
  const SendInFlight counted(*this);
  const bool reports = callback != nullptr || options_.unlimited_values;
  // Expiry records pass after the shut-down, because Close itself sends them once shuttingDown_ is
  // set.
  const bool closed = shuttingDown_.load() && (record == nullptr || !record->isProducerExpiryMsg());
  if (record == nullptr || !reports || closed) {
    VORN_ERROR(StreamsClient,
               "Send:  invalid inputs record (%lu), cb (%lu), env (%lu), shuttingDown_ (%lu)",
               reinterpret_cast<unsigned long>(record), reinterpret_cast<unsigned long>(callback),
               static_cast<unsigned long>(options_.unlimited_values),
               static_cast<unsigned long>(shuttingDown_.load()));
    return EINVAL;
  }
  // Sizes arrive as 32-bit numbers: one of 2 GiB or more reads as negative here.
  if (record->keySz() < 0 || record->valueSz() < 0) {
    VORN_ERROR(StreamsClient, "Send:  message size too big (%d), configued Max size (%d)",
               record->valueSz(), config().maxmessagesize);
    return E2BIG;
  }
  if (!options_.unlimited_values && record->valueSz() > config().maxmessagesize) {
    VORN_ERROR(StreamsClient, "Send:  message size too big (%d), configued Max size (%d)",
               record->valueSz(), config().maxmessagesize);
    return E2BIG;
  }
  CheckAndStartBGThreads();
  // A record that is sent again may still hold a claim; it goes back first, so that a record holds
  // one claim at most. Each failure below gives the new claim back too.
  BufferPool::ReleaseClaim(&record->claim());
  if (const Status claimed =
          bufferPool_.GetClaimForRecord(ClaimSize(*record), &record->claim(), block);
      !claimed.ok()) {
    VORN_ERROR(StreamsClient,
               "Send failed: Error %d, Message too large: keySz %lu, valueSz %lu or            "
               "producer buffer is full. Buffer memory %lu",
               claimed.code(), static_cast<unsigned long>(record->keySz()),
               static_cast<unsigned long>(record->valueSz()),
               static_cast<unsigned long>(bufferPool_.maxSz()));
    BufferPool::ReleaseClaim(&record->claim());
    return claimed.code();
  }
  VORN_DEBUG(StreamsClient, "Send: Got claim for record %lu",
             static_cast<unsigned long>(int64_t{record->keySz()} + record->valueSz()));
  Result<SendBufferRef> buffer = BufferForRecord(*record);
  if (!buffer.ok()) {
    BufferPool::ReleaseClaim(&record->claim());
    return buffer.status().code();
  }
  RecordCallbackCtx& ctx = record->ctx();
  // Filled in before AddRecord, since a flush may report the record as soon as the buffer has it.
  // After a successful add the record may already be destroyed, so nothing below reads it in that
  // case.
  ctx = {.record_ = record, .callback_ = callback, .cbCtx_ = cbCtx, .next_ = nullptr};
  const Status added = (*buffer)->AddRecord(&ctx);
  if (!added.ok()) {
    VORN_ERROR(StreamsClient, "AddRecord failed. %d", added.code());
    // The record may be sent again, or outlive the producer: it keeps no bytes of the pool.
    BufferPool::ReleaseClaim(&record->claim());
  }
  return added.code();
}

// Takes the buffer cached on the record's handle when there is one, and otherwise goes through the
// topic table and caches what it finds, if the handle allows it. Records without a handle take the
// long way each time.
Result<SendBufferRef> QuorelProducer::BufferForRecord(ProducerRecordCommon& record) {
  QuorelTopicFeed* feed = record.topicFeed();
  if (feed != nullptr) {
    feed->Normalize();
    if (const std::shared_ptr<CachedSendBuffer> slot =
            feed->GetCachedSendBufferWithRefCount(this)) {
      SendBufferRef cached = static_cast<const CachedSlot&>(*slot).buffer.lock();
      // The slot holds a weak reference, so the buffer may be gone, or still alive but detached
      // from its topic; either way a new lookup replaces it.
      if (cached != nullptr && !cached->detached()) return cached;
    }
  }
  VORN_DEBUG(StreamsClient, "Send: sendbuffer for topic is either new or not cached");
  Result<SendBufferRef> found = LookupOrPopulateSendBuffer(record);
  if (found.ok() && feed != nullptr && feed->caches_send_buffer()) {
    feed->SetCachedSendBufferWithRefCount(this, std::make_shared<CachedSlot>(*found));
  }
  return found;
}

// Finds the topic entry, then the buffer in it. No lock spans the two steps, so the entry may
// close in between; that case alone is tried a second time, and just once, so a topic that keeps
// closing ends in an error and not in a loop.
Result<SendBufferRef> QuorelProducer::LookupOrPopulateSendBuffer(ProducerRecordCommon& record) {
  Result<TopicEntryRef> entry = LookUpTopicEntry(record);
  if (!entry.ok()) return entry.status();
  // Runs exactly between the two steps, where a closing entry matters.
  if (topicFoundHook_) topicFoundHook_();
  Result<SendBufferRef> chosen = GetPartitionAndSendBufferWithRef(record, **entry);
  if (!chosen.ok() && (*entry)->closed()) {
    // A prune, a refetch or a refresh that dropped the topic closed the entry since it was found:
    // the topic's entry is another one now.
    VORN_DEBUG(StreamsClient, "Send: topic entry of %s closed meanwhile, looking again",
               (*entry)->fullName());
    entry = LookUpTopicEntry(record);
    if (!entry.ok()) return entry.status();
    chosen = GetPartitionAndSendBufferWithRef(record, **entry);
  }
  if (!chosen.ok()) VORN_ERROR(StreamsProducer, "Send: invalid partition id received.");
  return chosen;
}

Result<TopicEntryRef> QuorelProducer::LookUpTopicEntry(ProducerRecordCommon& record) {
  std::string_view name = record.topicFullName();
  TopicEntryRef entry = topics_.Find(name);
  std::string_view normalized;
  // The name is first tried as given, so a topic known under it skips the path check and the
  // normalizing. A record with a handle skips them as well: BufferForRecord has already called
  // Normalize on it.
  if (record.topicFeed() == nullptr && entry == nullptr) {
    if (!CheckFullPathIsValid(name).ok()) {
      VORN_ERROR(StreamsClient, "Send: invalid topic %s, err %d", name, EINVAL);
      return Status(EINVAL);
    }
    GetNormalizedStreamName(name, &normalized);
    name = normalized;
    entry = topics_.Find(name);
  }
  // An entry marked deleted is treated like a missing one: the fetch may create the topic again
  // and replaces entry.
  if (entry == nullptr || entry->isDeleted()) {
    VORN_DEBUG(StreamsClient, "Send: auto-creating topic %s", name);
    if (const Status fetched =
            FetchTopicMetadataAndPossiblyCreateTopic({.name = name, .create = true}, &entry);
        !fetched.ok()) {
      VORN_ERROR(StreamsClient, "Send: fetch topic metadata and create failed, err %d",
                 fetched.code());
      return fetched;
    }
  }
  return entry;
}

// A partition of -1 leaves the choice to the producer: by hash when the key has bytes, by the
// sticky counter when it has none, so an empty key counts as no key. Any other number is passed on
// as the caller's own choice, and the entry's answer decides whether it exists.
Result<SendBufferRef> QuorelProducer::GetPartitionAndSendBufferWithRef(ProducerRecordCommon& record,
                                                                       ProducerTopicEntry& entry) {
  const int32_t partition = record.topicFeedID();
  QuorelTopicFeed* feed = record.topicFeed();
  if (partition == -1 && record.keySz() > 0) {
    const int32_t hash =
        CalculateTopicFeedHashFromKey(record.key(), static_cast<uint32_t>(record.keySz()));
    // The hash goes in whole and not reduced to a partition count: key "abc" passes 819168619. The
    // false tells it from a partition that the caller named, which is passed with true.
    Result<SendBufferRef> chosen = entry.GetSendBufferAtIndexWithRef(hash, false, feed);
    VORN_DEBUG(StreamsProducer, "GetPartitionAndSendBuffer: key-hash based partition %d, err %d",
               hash, chosen.status().code());
    return chosen;
  }
  if (partition == -1) {
    Result<SendBufferRef> chosen = entry.GetSendBufferForStickyRRWithRef();
    VORN_DEBUG(StreamsProducer, "GetPartitionAndSendBuffer: roundrobin sticky partition %d, err %d",
               -1, chosen.status().code());
    return chosen;
  }
  Result<SendBufferRef> chosen = entry.GetSendBufferAtIndexWithRef(partition, true, feed);
  VORN_DEBUG(StreamsProducer, "GetPartitionAndSendBuffer: partition %d, err %d, should cache %d",
             partition, chosen.status().code(),
             feed != nullptr && feed->caches_send_buffer() ? 1 : 0);
  return chosen;
}

// Collects references to the buffers of all topics first and flushes them after the walk over the
// table has ended. The result of a single buffer's flush is dropped: 0 means that each one was
// asked, not that each record was stored. force gets past flushClosed_, which Close needs for its
// last flush.
int QuorelProducer::Flush(bool force) {
  if (flushClosed_.load() && !force) {
    VORN_ERROR(StreamsClient, "Flush:  shutting down producer, cannot flush anymore.");
    return EINVAL;
  }
  VORN_DEBUG(StreamsClient, "Flush: starting to collect send buffers");
  SendBuffers buffers;
  topics_.ForEach([&](ProducerTopicEntry& entry) {
    entry.GetSendBuffersWithRefCount(&buffers);
    return true;
  });
  VORN_DEBUG(StreamsClient, "Flush: got all the topics to flush, number of send buffers %lu",
             static_cast<unsigned long>(buffers.size()));
  for (size_t left = buffers.size(); left > 0; --left) {
    SendBufferRef buffer = std::move(buffers[buffers.size() - left]);
    (void)buffer->Flush();
    // Let go right after its flush, so that a buffer dropped by its topic meanwhile is not held
    // until the whole list is done.
    buffer.reset();
    VORN_DEBUG(StreamsClient, "Flush: flush, number of send buffers %lu",
               static_cast<unsigned long>(left - 1));
  }
  VORN_DEBUG(StreamsClient, "Flush: flushed send buffers");
  return 0;
}

// Ends in delete this, so the producer must not be touched after the call. The lock lets one
// caller through; another that arrives while it is closing gets 0 at once, without waiting for the
// end.
int QuorelProducer::Close() {
  {
    const MutexLock lock(closeLock_);
    if (shuttingDown_.load()) return 0;
    shuttingDown_.store(true);
    ClearMagic();
  }
  const auto self = reinterpret_cast<unsigned long>(this);
  VORN_DEBUG(StreamsClient, "Close() %lu: flushing", self);
  (void)Flush(false);
  // Set after the flush above, which would otherwise be refused with EINVAL.
  flushClosed_.store(true);
  // A send that began before the shut-down places its record first: the ids end after it, and
  // a topic that send makes is among those that expire.
  {
    MutexLock lock(liveLock_);
    sendsInFlight_.fetch_or(kClosingMark);
    liveCond_.Wait(lock, [this] { return SendsInFlight() == 0; });
  }
  if (idempotent_) {
    VORN_DEBUG(StreamsClient, "Close() %lu: expiring all idempotent producer ids", self);
    // The ids are ended by records that go through Send like others, so a second flush has to push
    // them out; it is forced because flushClosed_ is set by now.
    ExpireAllProducerIDs();
    (void)Flush(true);
  }
  VORN_DEBUG(StreamsClient, "Close() %lu: waiting for time-based flusher", self);
  // Both helpers hold references into this object, the flusher to buckets_ and the refresher to
  // the producer, so they stop before the topics are taken apart and the object is deleted.
  flusher_.Stop();
  VORN_DEBUG(StreamsClient, "Close() %lu: waiting for topic-metadata refresher", self);
  refresher_.Stop();
  VORN_DEBUG(StreamsClient, "Close() %lu: releasing send buffers", self);
  CloseAllTopics();
  VORN_DEBUG(StreamsClient, "Close() %lu: finished", self);
  CloseClient();
  VORN_DEBUG(StreamsClient, "CloseClient() finished");
  delete this;
  return 0;
}

// TakeAll comes first, so the entries are out of the table before their buffers are closed. The
// wait at the end pairs with BufferFactoryFor, which raises liveBuffers_, and SendBufferClosed,
// which lowers it.
void QuorelProducer::CloseAllTopics() {
  for (const TopicEntryRef& entry : topics_.TakeAll()) {
    for (const SendBufferRef& buffer : entry->Close()) buffer->Close();
  }
  // Buffers that others held to the end close as those let go; every one touches the producer
  // for the last time before this returns, as does every send that the shut-down refused.
  MutexLock lock(liveLock_);
  liveCond_.Wait(lock, [this] { return liveBuffers_ == 0 && SendsInFlight() == 0; });
}

void QuorelProducer::ExpireAllProducerIDs() {
  for (const TopicEntryRef& entry : topics_.All()) {
    // The count and the ids come from one snapshot, so they agree even if the topic's partitions
    // change during the loop.
    const ProducerTopicEntry::Snapshot meta = entry->snapshot();
    for (int32_t i = 0; i < meta.numPartitions; ++i) {
      auto* feed = new QuorelTopicFeed(entry->streamName(), entry->topicName(),
                                       meta.feedIds[static_cast<size_t>(i)], false);
      // The record has neither key nor value, so it claims one byte of the pool. It and its feed
      // belong to ExpirationDone from the send on.
      auto* record = new ProducerRecordC(
          {.feed = feed, .timestamp = ProducerRecordCommon::kNoTimestamp, .producer_expiry = true});
      const int sent = Send(record, &ExpirationDone, nullptr, true);
      // A refused send makes no call-back, so both objects are freed here. After a 0 they may be
      // gone already, and the loop does not look at them again.
      if (sent != 0) ExpirationDone(sent, record, -1, -1, nullptr);
    }
  }
}

void QuorelProducer::ExpirationDone(int /*error*/, ProducerRecordCommon* record, int /*partition*/,
                                    int64_t /*offset*/, void* /*context*/) {
  // Read before the delete, as the record holds the one pointer to the feed.
  QuorelTopicFeed* feed = record->topicFeed();
  delete record;
  delete feed;
}

// Adds to *counter, which the caller must have set, and walks on just while it is 0 or less:
// topics with 0, 3 and 5 buffers give 3 from a start of 0. The result answers whether there are
// buffers, not how many. During a shut-down *counter stays as it was.
void QuorelProducer::GetSendBuffersSize(int* counter) {
  if (shuttingDown_.load()) {
    VORN_DEBUG(StreamsClient, "GetSendBufferCount: shutting down producer.");
    return;
  }
  VORN_DEBUG(StreamsClient, "GetSendBuffersSize: collect send buffer count");
  topics_.ForEach([&](ProducerTopicEntry& entry) {
    *counter += entry.GetSendBuffersSize();
    return *counter <= 0;
  });
  VORN_DEBUG(StreamsClient, "GetSendBuffersSize: send buffer count: %d", *counter);
}

int QuorelProducer::GetNumPartitions(std::string_view topic, int* count) {
  uint32_t uniq = 0;
  return GetNumPartitionsTopicUniqAndTag(topic, count, &uniq, nullptr, true, false).code();
}

// ---- SendBufferProducer ----

bool QuorelProducer::AddSizeAndAdjustBucket(BucketedSendBuffer& buffer, int32_t delta) {
  return buckets_.AddSizeAndAdjustBucket(buffer, delta);
}

void QuorelProducer::CheckAndForceFlush() { buckets_.CheckAndForceFlush(); }

void QuorelProducer::PokeIdleThreadForForceFlush() { flusher_.PokeIdleThreadForForceFlush(); }

void QuorelProducer::RefreshTopicMetadataForTopic(const QuorelSendBuffer& buffer) {
  refresher_.RefreshTopicMetadataForTopic(buffer.topic().fullName);
}

void QuorelProducer::SendBufferClosed(QuorelSendBuffer& /*buffer*/) {
  // Notified under the lock: the waiter in CloseAllTopics cannot go on to the delete until this
  // thread has let go of liveLock_.
  const MutexLock lock(liveLock_);
  if (--liveBuffers_ == 0) liveCond_.NotifyAll();
}

ProducerTopicEntry::BufferFactory QuorelProducer::BufferFactoryFor(const QuorelStreamInfo& stream) {
  // Read now, so that the returned function keeps no reference to stream. It does keep this, so
  // the producer must outlive it.
  const bool countKeys = stream.client().Attached<TableClient>().msg_count_key();
  return [this, countKeys](const ProducerTopicEntry& entry,
                           ProducerTopicEntry::NewBuffer made) -> SendBufferRef {
    Result<std::string> key =
        QuorelKeyFormat::EncodeMsgKey(entry.topicName(), made.feedId, made.topicUniq, countKeys);
    if (!key.ok()) {
      VORN_ERROR(StreamsProducer, "Cannot make the row key of topic %s feedid %d, err %d",
                 entry.fullName(), made.feedId, key.status().code());
      return nullptr;
    }
    {
      // Counted before Create, so that a buffer that closes at once cannot take the count below 0,
      // and after the key check, so that a null return leaves nothing for Close to wait for.
      const MutexLock lock(liveLock_);
      ++liveBuffers_;
    }
    return QuorelSendBuffer::Create(*this,
                                    {.fullName = entry.fullName(),
                                     .streamNameLen = entry.colon(),
                                     .rowKey = *std::move(key),
                                     .partitionIndex = made.index,
                                     .feedId = made.feedId,
                                     .streamFid = entry.streamFid(),
                                     .timestampType = made.timestampType,
                                     .usedSincePrune = entry.usedSincePrune(),
                                     .parallelFlushers = config().parallelflushersperpartition});
  };
}

}  // namespace vorn::fs

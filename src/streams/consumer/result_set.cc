/*
 * Gathers what one poll read and hands it out partition by partition. AddMessage copies the bytes
 * of a message into the set's one data buffer and notes offsets, which stay right when the buffer
 * moves; the getters and the two encoders turn them into pointers or numbers. While a result holds
 * a feed buffer it keeps a count on it, given back under the consumer's lock before the result
 * goes. On the C road the set lives until its last record is destroyed, and then it is deleted or,
 * in the one-message form, emptied and parked for the next poll.
 */
#include "streams/consumer/result_set.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/trace.h"
#include "streams/consumer/consumer_state.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/core/quorel_topic_feed.h"

namespace vorn::fs {
namespace {

constexpr int32_t kCreateTime = 2;  // The timestamp type of a feed without a message.

}  // namespace

// ---- ListenerResultSetFeed ----

ListenerResultSetFeed::ListenerResultSetFeed(ListenerResultSet* set,
                                             std::shared_ptr<FeedBuffer> feed, bool one_message)
    : QuorelMagic(kConsumerRecord),
      resultSet_(set),
      feedBuffer_(std::move(feed)),
      oneMessageMode_(one_message) {
  if (feedBuffer_ != nullptr) feedBuffer_->IncRefCount();
  // The one-message form keeps its message in singleMessage_, so it needs no room in the list.
  if (!oneMessageMode_) messages_.reserve(256);
}

// Gives back no count on the feed buffer, as that needs the consumer's lock. Whoever destroys a
// result calls ReleaseFeed first.
ListenerResultSetFeed::~ListenerResultSetFeed() = default;

void ListenerResultSetFeed::ReleaseFeed(MutexLock& lock) {
  // Moved out before the count is lowered, so a second call finds null and lowers nothing.
  std::shared_ptr<FeedBuffer> feed = std::move(feedBuffer_);
  if (feed == nullptr) return;
  feed->DecRefCount(lock);
  // An unsubscribed partition may go with its last result, and its stream with it.
  FeedBuffer::LetGo(lock, std::move(feed));
}

// Needs an owned handle or a feed buffer. After ReleaseFeed a result without a handle has neither,
// so the partition must be read before that.
QuorelTopicFeed& ListenerResultSetFeed::topicFeed() const {
  return ownedFeed_ != nullptr ? *ownedFeed_ : feedBuffer_->topic_feed();
}

// Overwrites the old feed buffer without lowering its count, so ReleaseFeed must have run before;
// otherwise that count would stay raised.
void ListenerResultSetFeed::Rebind(std::shared_ptr<FeedBuffer> feed) {
  Clear();
  feedBuffer_ = std::move(feed);
  if (feedBuffer_ != nullptr) feedBuffer_->IncRefCount();
}

void ListenerResultSetFeed::Clear() {
  numBytes_ = 0;
  ownedFeed_.reset();
  singleMessage_ = nullptr;
  error_ = 0;
  messages_.clear();
}

// Keeps only the pointer; the set owns the MessageInfo. In the one-message form a second message
// would replace the first, which the set's limit of one message rules out.
void ListenerResultSetFeed::AddMessageInfo(MessageInfo* message) {
  if (oneMessageMode_) {
    singleMessage_ = message;
  } else {
    messages_.push_back(message);
  }
}

void ListenerResultSetFeed::set_error(int error) {
  // A partition that moved after messages were taken from it still hands them out: its position
  // has passed them, and the move is found again at the next poll.
  if (error == ESTALE && numMessages() > 0) return;
  error_ = error;
  // An error uses up a place under the message limit: with a limit of 1, one failed partition ends
  // the poll just as one message would.
  ++resultSet_->numMessages_;
}

uint32_t ListenerResultSetFeed::numMessages() const {
  if (oneMessageMode_) return singleMessage_ != nullptr ? 1 : 0;
  return static_cast<uint32_t>(messages_.size());
}

// The one-message form ignores `i`. In the list form an index past the end gives null, which the
// getters below turn into their default values.
const MessageInfo* ListenerResultSetFeed::Message(uint32_t i) const {
  if (oneMessageMode_) return singleMessage_;
  return i < messages_.size() ? messages_[i] : nullptr;
}

// The pointer is worked out from where the data stands now. Anything that appends to the data
// afterwards, EncodeJavaResultSet included, may move the buffer and leave earlier pointers
// dangling.
const char* ListenerResultSetFeed::GetMsgKey(uint32_t i, uint32_t* length) const {
  const MessageInfo* message = Message(i);
  *length = message != nullptr ? message->keyLen : 0;
  return *length != 0 ? resultSet_->data_ + message->keyOffset : nullptr;
}

const char* ListenerResultSetFeed::GetMsgValue(uint32_t i, uint32_t* length) const {
  const MessageInfo* message = Message(i);
  *length = message != nullptr ? message->valueLen : 0;
  return *length != 0 ? resultSet_->data_ + message->valueOffset : nullptr;
}

std::string_view ListenerResultSetFeed::GetMsgProducer(uint32_t i) const {
  const MessageInfo* message = Message(i);
  // Without a producer the offset is kNoProducer, a negative mark that must not be added to the
  // data pointer.
  if (message == nullptr || message->producerLen == 0) return {};
  return {resultSet_->data_ + message->producerOffset, message->producerLen};
}

int64_t ListenerResultSetFeed::GetMsgOffset(uint32_t i) const {
  const MessageInfo* message = Message(i);
  return message != nullptr ? message->offset : 0;
}

int64_t ListenerResultSetFeed::GetMsgTimestamp(uint32_t i, int32_t* type) const {
  const MessageInfo* message = Message(i);
  if (type != nullptr) *type = message != nullptr ? message->timestampType : kCreateTime;
  return message != nullptr ? message->timestamp : -1;
}

int64_t ListenerResultSetFeed::GetMsgEnclRowOffset(uint32_t i) const {
  const MessageInfo* message = Message(i);
  return message != nullptr ? message->enclosingRowOffset : 0;
}

int32_t ListenerResultSetFeed::GetMsgEnclRowNumMsgs(uint32_t i) const {
  const MessageInfo* message = Message(i);
  return message != nullptr ? message->enclosingRowNumMsgs : 0;
}

// ---- ListenerResultSet ----

ListenerResultSet::ListenerResultSet(const Limits& limits, ConsumerState& listener)
    : listener_(listener),
      inlineData_(nullptr),
      inlineSize_(0),
      data_(nullptr),
      dataCapacity_(0),
      limits_(limits),
      oneMessage_(false),
      keepProducers_(true) {}

// The message limit becomes 1 whatever the caller's limits say. `inline_data` is a member of the
// derived class that is not yet initialised at this point, so only its address is stored here.
ListenerResultSet::ListenerResultSet(const Limits& limits, ConsumerState& listener,
                                     char* inline_data, uint32_t inline_size)
    : listener_(listener),
      inlineData_(inline_data),
      inlineSize_(inline_size),
      data_(inline_data),
      dataCapacity_(inline_size),
      limits_({.minBytes = limits.minBytes,
               .maxPartitionBytes = limits.maxPartitionBytes,
               .maxBytes = limits.maxBytes,
               .maxMessages = 1}),
      oneMessage_(true),
      keepProducers_(false) {}

ListenerResultSet::~ListenerResultSet() {
  VORN_DEBUG(StreamsListener, "--- ~ListenerResultSet called ---");
  ReleaseFeeds();
}

void ListenerResultSet::ReleaseFeeds() {
  // A one-message set never fills feeds_, since its LookupOrCreateFeed binds its own feed, so here
  // it returns without taking the lock.
  if (feeds_.empty()) return;
  MutexLock lock(listener_.lock());
  for (const std::unique_ptr<ListenerResultSetFeed>& feed : feeds_) feed->ReleaseFeed(lock);
  lock.unlock();
  feeds_.clear();
  byHash_.clear();
}

// Frees the grown buffer and goes back to the inline one, if there is one. The MessageInfos go
// too, so results that point at them must be cleared first. The limits stay those the set was made
// with.
void ListenerResultSet::ResetData() {
  heapData_.reset();
  data_ = inlineData_;
  dataCapacity_ = inlineSize_;
  dataLen_ = 0;
  numMessages_ = 0;
  recordsHandedOut_ = 0;
  singleMessageInfo_ = {};
  lastProducer_.clear();
  lastProducerSet_ = false;
  lastProducerOffset_ = MessageInfo::kNoProducer;
  messageInfos_.clear();
  headerTables_.clear();
  handedOver_.clear();
}

ListenerResultSetFeed* ListenerResultSet::LookupOrCreateFeed(MutexLock&, QuorelTopicFeed& topicFeed,
                                                             std::shared_ptr<FeedBuffer> feed) {
  VORN_DEBUG(StreamsListener, "ListenerResultSet::LookupOrCreateFeed called for[%s] TopicFeedId %d",
             topicFeed.full_name(), topicFeed.partition());
  topicFeed.PopulateHashCode();
  const uint64_t hash = topicFeed.hash_code();
  // Different partitions can share a hash, so each candidate is compared in full. When one
  // matches, `feed` is dropped without its count being raised, as only a new result raises it.
  for (auto [at, end] = byHash_.equal_range(hash); at != end; ++at) {
    if (at->second->topicFeed().equals(topicFeed)) return at->second;
  }
  // Each result is allocated on its own, so the pointers in byHash_ and those given to callers
  // stay valid when feeds_ grows.
  feeds_.push_back(std::make_unique<ListenerResultSetFeed>(this, std::move(feed)));
  byHash_.emplace(hash, feeds_.back().get());
  return feeds_.back().get();
}

ListenerResultSetFeed* ListenerResultSet::LookupOrCreateFeed(
    MutexLock& lock, std::unique_ptr<QuorelTopicFeed> handle) {
  ListenerResultSetFeed* feed = LookupOrCreateFeed(lock, *handle, nullptr);
  // With neither a buffer nor a handle the result is new, and topicFeed() has nothing to return
  // until it takes this one. A result found with either keeps it, and `handle` is destroyed on
  // return.
  if (feed->feedBuffer_ == nullptr && feed->ownedFeed_ == nullptr) {
    feed->ownedFeed_ = std::move(handle);
  }
  return feed;
}

bool ListenerResultSet::Grow(uint64_t needed) {
  // Callers find the bytes by 32-bit signed offsets, so the data stays below 2 GiB.
  if (needed > INT32_MAX) return false;
  // Rounded up to a whole step: 131073 bytes needed give 262144. Close to the top the rounding
  // would reach 2147483648, one more than INT32_MAX, hence the cap.
  const uint64_t capacity =
      std::min<uint64_t>((needed + kGrowth - 1) / kGrowth * kGrowth, INT32_MAX);
  // A failed allocation comes back as null rather than an exception, and the old buffer and its
  // bytes are still in place.
  std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
  if (grown == nullptr) return false;
  if (dataLen_ != 0) std::memcpy(grown.get(), data_, dataLen_);
  // Frees the previous heap block, so the copy has to come before it.
  heapData_ = std::move(grown);
  data_ = heapData_.get();
  dataCapacity_ = static_cast<uint32_t>(capacity);
  return true;
}

// `bytes` must not point into the data buffer itself, because Grow may free that before the copy.
// Empty input takes no room and gets offset 0, so a reader has to look at the length first.
bool ListenerResultSet::AddBytesToBuffer(std::string_view bytes, int32_t* offset) {
  *offset = 0;
  if (bytes.empty()) return true;
  const uint64_t needed = uint64_t{dataLen_} + bytes.size();
  if (needed > dataCapacity_ && !Grow(needed)) return false;
  *offset = static_cast<int32_t>(dataLen_);
  std::memcpy(data_ + dataLen_, bytes.data(), bytes.size());
  dataLen_ = static_cast<uint32_t>(needed);
  return true;
}

// The limits are checked from the whole set down to the partition, then the message count. `full`
// is only ever set here, not cleared, so the caller starts it at false.
int ListenerResultSet::AddMessage(ListenerResultSetFeed& feed, const Message& message, bool* full) {
  uint64_t size = message.key.size() + message.value.size();
  for (const MessageRow::Header& header : message.headers) {
    size += header.key.size() + header.value.size();
  }
  const uint64_t key_and_value = message.key.size() + message.value.size();
  // Stops a set early once it is big enough, unless the consumer asked for a larger minimum. With
  // 130000 bytes held, a key and value of 2000 would make 132000, over 131072, and the message is
  // refused. An empty set skips this check.
  if (dataLen_ > 0 && limits_.minBytes <= kMaxBytesBeforeFull &&
      dataLen_ + key_and_value > kMaxBytesBeforeFull) {
    *full = true;
    return ENOSPC;
  }
  if (dataLen_ + size > limits_.maxBytes) {
    *full = true;
    // A message larger than the whole limit is still taken when the set is empty, or its partition
    // could never move past it. `full` is then set although the call may return 0.
    if (dataLen_ > 0) return ENOSPC;
  }
  // The first message of a partition passes whatever its size, for the same reason.
  if (feed.numBytes_ > 0 && uint64_t(feed.numBytes_) + size > limits_.maxPartitionBytes) {
    return ENOSPC;
  }
  if (HasExceededFetchMaxMsgs()) {
    *full = true;
    return ENOSPC;
  }
  // Room for all of it first, so that a message is taken whole or not at all.
  uint64_t producer_size = 0;
  const bool keep_producer = keepProducers_ && !message.producer.empty();
  // Messages in a row from one producer share a single copy of its name.
  const bool same_producer = keep_producer && lastProducerSet_ && lastProducer_ == message.producer;
  // One byte more for the zero stored behind the name.
  if (keep_producer && !same_producer) producer_size = message.producer.size() + 1;
  const uint64_t needed = uint64_t{dataLen_} + size + producer_size;
  // From here the appends cannot fail, which is why their results are dropped. A key of 3, a value
  // of 10 and a new producer name of 3 need 13 + 4 = 17 bytes.
  if (needed > dataCapacity_ && !Grow(needed)) return ENOMEM;

  MessageInfo* info = &singleMessageInfo_;
  if (!oneMessage_) {
    // Allocated singly, because the feed keeps the address while this list grows.
    messageInfos_.push_back(std::make_unique<MessageInfo>());
    info = messageInfos_.back().get();
  }
  *info = {.keyLen = static_cast<uint32_t>(message.key.size()),
           .valueLen = static_cast<uint32_t>(message.value.size()),
           .offset = message.offset,
           .timestamp = message.timestamp,
           .timestampType = message.timestampType,
           .numHeaders = static_cast<int32_t>(message.headers.size()),
           .enclosingRowOffset = message.enclosingRowOffset,
           .enclosingRowNumMsgs = message.enclosingRowNumMsgs};
  (void)AddBytesToBuffer(message.key, &info->keyOffset);
  (void)AddBytesToBuffer(message.value, &info->valueOffset);
  if (same_producer) {
    info->producerOffset = lastProducerOffset_;
    info->producerLen = static_cast<uint32_t>(lastProducer_.size());
  } else if (keep_producer) {
    lastProducer_ = message.producer;
    lastProducerSet_ = true;
    (void)AddBytesToBuffer(message.producer, &lastProducerOffset_);
    // The zero directly follows the name and is not counted in producerLen; its own offset is of
    // no use.
    int32_t zero_at = 0;
    (void)AddBytesToBuffer(std::string_view("\0", 1), &zero_at);
    info->producerOffset = lastProducerOffset_;
    info->producerLen = static_cast<uint32_t>(message.producer.size());
  }
  if (!message.headers.empty()) {
    // The set owns the table, so the span in the MessageInfo outlives the caller's headers.
    headerTables_.push_back(std::make_unique<std::array<int32_t, 4>[]>(message.headers.size()));
    info->headers = {headerTables_.back().get(), message.headers.size()};
    for (size_t h = 0; h < message.headers.size(); ++h) {
      std::array<int32_t, 4>& entry = info->headers[h];
      entry = {};
      entry[0] = static_cast<int32_t>(message.headers[h].key.size());
      (void)AddBytesToBuffer(message.headers[h].key, &entry[1]);
      entry[2] = static_cast<int32_t>(message.headers[h].value.size());
      (void)AddBytesToBuffer(message.headers[h].value, &entry[3]);
    }
  }
  feed.AddMessageInfo(info);
  feed.numBytes_ += static_cast<int32_t>(size);
  ++numMessages_;
  return 0;
}

// Reaching the limit already counts. Errors are in numMessages_ too.
bool ListenerResultSet::HasExceededFetchMaxMsgs() const {
  return limits_.maxMessages != -1 && numMessages_ >= static_cast<uint32_t>(limits_.maxMessages);
}

// With a minimum of 1000 and 400 bytes held, the poll waits on until the maximum wait has passed
// and then makes do with the 400. A set still without data keeps waiting even then, unless the
// minimum is 0.
bool ListenerResultSet::ShouldWaitForMoreRows(bool maxWaitPassed) const {
  if (HasExceededFetchMaxMsgs()) return false;
  if (maxWaitPassed) return dataLen_ == 0 && limits_.minBytes > 0;
  return dataLen_ < limits_.minBytes;
}

std::vector<ListenerResultSetFeed*> ListenerResultSet::HandedOutFeeds() const {
  std::vector<ListenerResultSetFeed*> out;
  for (const std::unique_ptr<ListenerResultSetFeed>& feed : feeds_) {
    if (feed->error_ == ESTALE || (feed->error_ == 0 && feed->numMessages() == 0)) continue;
    out.push_back(feed.get());
  }
  return out;
}

// Headers and producer names are left out. The message count is of real messages, unlike
// numMessages_, which also counts errors.
uint64_t ListenerResultSet::ByteSize(uint32_t* numMessages) const {
  uint64_t bytes = 0;
  uint32_t messages = 0;
  const std::vector<ListenerResultSetFeed*> feeds = HandedOutFeeds();
  for (const ListenerResultSetFeed* feed : feeds) {
    for (uint32_t i = 0; i < feed->numMessages(); ++i) {
      bytes += feed->Message(i)->keyLen + feed->Message(i)->valueLen;
    }
    messages += feed->numMessages();
  }
  if (numMessages != nullptr) *numMessages = messages;
  return bytes;
}

std::vector<ListenerResultSetFeed*> ListenerResultSet::EncodeCResultSet() {
  std::vector<ListenerResultSetFeed*> out = HandedOutFeeds();
  // One count per record, which DestroyRecord takes down again. An empty list adds none, so no
  // record will end the set and its holder has to.
  recordsHandedOut_ += static_cast<int32_t>(out.size());
  return out;
}

void ListenerResultSet::DestroyRecord(ListenerResultSetFeed* record) {
  ListenerResultSet* set = &record->resultSet();
  // The record belongs to the set and may go with it here, so neither is touched afterwards.
  if (--set->recordsHandedOut_ <= 0) set->AllRecordsDestroyed();
}

// The first pass only works out how much to reserve: a partition with two messages, one of them
// with one header, takes 7 + 10 + 14 = 31 numbers. Appending the names may move the data, so
// data() is to be read after this call. On ENOMEM `numbers` is left partly filled.
Status ListenerResultSet::EncodeJavaResultSet(std::vector<int64_t>* numbers) {
  const std::vector<ListenerResultSetFeed*> feeds = HandedOutFeeds();
  size_t count = 0;
  for (const ListenerResultSetFeed* feed : feeds) {
    size_t elements = 7;
    for (uint32_t i = 0; i < feed->numMessages(); ++i) {
      elements += 10 + 4 * static_cast<size_t>(feed->Message(i)->numHeaders);
    }
    VORN_DEBUG(StreamsListener, "Number of elements %d", static_cast<int>(elements));
    count += elements;
  }
  VORN_DEBUG(StreamsListener, "Allocating buffer of size %d", static_cast<int>(count));
  numbers->clear();
  numbers->reserve(count);
  for (const ListenerResultSetFeed* feed : feeds) {
    QuorelTopicFeed& partition = feed->topicFeed();
    int32_t stream_at = 0;
    int32_t topic_at = 0;
    if (!AddBytesToBuffer(partition.stream(), &stream_at) ||
        !AddBytesToBuffer(partition.topic(), &topic_at)) {
      return Status(ENOMEM);
    }
    numbers->insert(numbers->end(), {static_cast<int64_t>(partition.stream().size()), stream_at,
                                     static_cast<int64_t>(partition.topic().size()), topic_at,
                                     partition.partition(), feed->error(), feed->numMessages()});
    for (uint32_t i = 0; i < feed->numMessages(); ++i) {
      const MessageInfo& m = *feed->Message(i);
      numbers->insert(numbers->end(),
                      {m.offset, m.timestamp, m.timestampType, m.keyLen, m.keyOffset, m.valueLen,
                       m.valueOffset, m.producerLen, m.producerOffset, m.numHeaders});
      for (const std::array<int32_t, 4>& header : m.headers) {
        numbers->insert(numbers->end(), {header[0], header[1], header[2], header[3]});
      }
    }
  }
  return Status::Ok();
}

void ListenerResultSet::HandOver(GivenUpBuffers buffers) {
  if (!buffers.empty()) handedOver_.push_back(std::move(buffers));
}

// ---- OneMessageListenerResultSet ----

OneMessageListenerResultSet::OneMessageListenerResultSet(const Limits& limits,
                                                         ConsumerState& listener, SparePlace* spare)
    : ListenerResultSet(limits, listener, inline_, kInlineBytes),
      feed_(this, nullptr, true),
      spare_(spare) {
  feed_.Untag();  // A consumer record only once handed out.
}

OneMessageListenerResultSet::~OneMessageListenerResultSet() {
  VORN_DEBUG(StreamsListener, "--- ~OneMessageListenerResultSet called ---");
  // Recycle leaves this null, so a set deleted while parked, or because the spare place was taken,
  // does not take the lock again.
  if (currentFeed_ == nullptr) return;
  MutexLock lock(listener_.lock());
  currentFeed_->ReleaseFeed(lock);
}

// Returns the same address each time: a pointer from an earlier call now stands for the new
// partition.
ListenerResultSetFeed* OneMessageListenerResultSet::LookupOrCreateFeed(
    MutexLock& lock, QuorelTopicFeed& topicFeed, std::shared_ptr<FeedBuffer> feed) {
  VORN_DEBUG(StreamsListener,
             "OneMessageListenerResultSet::LookupOrCreateFeed called for[%s] TopicFeedId %d",
             topicFeed.full_name(), topicFeed.partition());
  // Asked only before the set holds a message or an error.
  if (currentFeed_ != nullptr) currentFeed_->ReleaseFeed(lock);
  feed_.Rebind(std::move(feed));
  currentFeed_ = &feed_;
  return currentFeed_;
}

ListenerResultSetFeed* OneMessageListenerResultSet::HandOut() {
  if (currentFeed_ == nullptr || !currentFeed_->HasMessageOrError() ||
      currentFeed_->error() == ESTALE) {
    return nullptr;
  }
  // Brings the count to one, so destroying this record leads to AllRecordsDestroyed.
  ++recordsHandedOut_;
  currentFeed_->Tag();
  return currentFeed_;
}

std::vector<ListenerResultSetFeed*> OneMessageListenerResultSet::EncodeCResultSet() {
  ListenerResultSetFeed* record = HandOut();
  if (record == nullptr) return {};
  return {record};
}

std::unique_ptr<OneMessageListenerResultSet> OneMessageListenerResultSet::TakeSpare(
    SparePlace& spare) {
  // Taking the set and emptying the place are one atomic step, so two polls cannot get the same
  // set.
  return std::unique_ptr<OneMessageListenerResultSet>(spare.exchange(nullptr));
}

void OneMessageListenerResultSet::Recycle(std::unique_ptr<OneMessageListenerResultSet> set) {
  // The lock is held only for giving up the feed buffer, not while the set is emptied or parked.
  if (set->currentFeed_ != nullptr) {
    MutexLock lock(set->listener_.lock());
    set->currentFeed_->ReleaseFeed(lock);
  }
  set->currentFeed_ = nullptr;
  set->feed_.Untag();
  // Comes before ResetData, as the feed still points at the set's MessageInfo.
  set->feed_.Clear();
  set->ResetData();
  if (set->spare_ == nullptr) return;
  OneMessageListenerResultSet* empty = nullptr;
  // Parks the set only if the place is empty. Once parked, another poll may already be using it,
  // so only the local pointer is let go and the set is not touched. If another set waits there,
  // this one is deleted on return.
  if (set->spare_->compare_exchange_strong(empty, set.get())) (void)set.release();
}

void OneMessageListenerResultSet::AllRecordsDestroyed() {
  // Nobody else owns the set while its record is out, so ownership is taken back here. The set may
  // be gone when this returns.
  Recycle(std::unique_ptr<OneMessageListenerResultSet>(this));
}

// ---- AssignInfo ----

AssignInfo::AssignInfo(std::string_view stream, std::string_view topic, std::string_view groupId,
                       int numConsumers)
    : stream(stream), topic(topic), groupId(groupId) {
  // A negative number cast to size_t would ask for an enormous reserve and throw, so it counts as
  // 0.
  consumers.reserve(static_cast<size_t>(std::max(numConsumers, 0)));
  assignments.reserve(256);
}

}  // namespace vorn::fs

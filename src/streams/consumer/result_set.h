#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "streams/core/message_row.h"
#include "streams/core/quorel_magic.h"
#include "table/scan/scanner.h"

namespace vorn::fs {

class ConsumerState;
class FeedBuffer;
class ListenerResultSet;
class QuorelTopicFeed;

// One message of a result: where its bytes stand in the set's data buffer.
struct MessageInfo {
  static constexpr int32_t kNoProducer = -1001;

  int32_t keyOffset = 0;
  uint32_t keyLen = 0;
  int32_t valueOffset = 0;
  uint32_t valueLen = 0;
  int32_t producerOffset = kNoProducer;
  uint32_t producerLen = 0;
  int64_t offset = 0;
  int64_t timestamp = 0;
  int32_t timestampType = 0;  // A QuorelTimestampType.
  int32_t numHeaders = 0;
  // Per header: key length, key offset, value length, value offset.
  std::span<std::array<int32_t, 4>> headers;
  int64_t enclosingRowOffset = 0;
  int32_t enclosingRowNumMsgs = 0;
};

// The result of one partition in a poll, which the C interface hands out as a consumer record.
// It holds its feed buffer.
class ListenerResultSetFeed : public QuorelMagic {
 public:
  // A feed of a set, holding `feed` (taken under the consumer's lock). The one-message form keeps
  // at most one message.
  ListenerResultSetFeed(ListenerResultSet* set, std::shared_ptr<FeedBuffer> feed,
                        bool one_message = false);
  ~ListenerResultSetFeed() override;

  void AddMessageInfo(MessageInfo* message);
  // Marks the partition with its error; it counts as one message of the set. ESTALE after messages
  // were taken leaves them to be handed out.
  void set_error(int error);
  int error() const { return error_; }

  ListenerResultSet& resultSet() const { return *resultSet_; }
  // The partition: its feed buffer's, or for a partition reported without one (an error or an end
  // of the error list) the handle the result took over.
  QuorelTopicFeed& topicFeed() const;
  const std::shared_ptr<FeedBuffer>& feedBuffer() const { return feedBuffer_; }
  int32_t numBytes() const { return numBytes_; }
  uint32_t numMessages() const;
  bool HasMessageOrError() const { return numMessages() > 0 || error_ != 0; }

  // Of message `i`, which must be below numMessages(). Pointers into the data buffer; null for
  // an empty key or value.
  const char* GetMsgKey(uint32_t i, uint32_t* length) const;
  const char* GetMsgValue(uint32_t i, uint32_t* length) const;
  std::string_view GetMsgProducer(uint32_t i) const;  // Empty when there is none.
  int64_t GetMsgOffset(uint32_t i) const;
  int64_t GetMsgTimestamp(uint32_t i, int32_t* type = nullptr) const;  // -1 and 2 without one.
  int64_t GetMsgEnclRowOffset(uint32_t i) const;
  int32_t GetMsgEnclRowNumMsgs(uint32_t i) const;
  const MessageInfo* Message(uint32_t i) const;

  // Gives up the feed buffer, under the consumer's lock.
  void ReleaseFeed(MutexLock& lock);

 private:
  friend class ListenerResultSet;
  friend class OneMessageListenerResultSet;

  // The one-message form, made again for another partition: it holds `feed` (under the
  // consumer's lock) and nothing of what it held before.
  void Rebind(std::shared_ptr<FeedBuffer> feed);
  // Drops what the feed holds but its feed buffer, which ReleaseFeed gives up.
  void Clear();
  // A record handed out is a live consumer record until it is destroyed.
  void Tag() { SetMagic(kConsumerRecord); }
  void Untag() { ClearMagic(); }

  ListenerResultSet* const resultSet_;
  std::shared_ptr<FeedBuffer> feedBuffer_;
  const bool oneMessageMode_;
  int32_t numBytes_ = 0;
  std::unique_ptr<QuorelTopicFeed> ownedFeed_;
  MessageInfo* singleMessage_ = nullptr;
  int32_t error_ = 0;
  std::vector<MessageInfo*> messages_;
};

// The messages of one poll, partition by partition. Every byte of them (keys, values, producer
// names, headers) is copied once, into one data buffer that grows in 128 KiB steps; the rest refers
// to it by offset. Filled by the polling thread under the consumer's lock; encoded and read on the
// caller's thread after the poll. Callers rely on no order of its partitions.
class ListenerResultSet {
 public:
  static constexpr uint32_t kGrowth = 131072;
  static constexpr uint32_t kMaxBytesBeforeFull = 131072;

  struct Limits {
    uint32_t minBytes = 1;                 // "fetch.min.bytes"
    uint32_t maxPartitionBytes = 1048576;  // "max.partition.fetch.bytes"
    uint32_t maxBytes = 52428800;          // "fetch.max.bytes"
    int32_t maxMessages = -1;              // "max.poll.records"; -1 for none.
  };

  // The Java road's set: producer names kept.
  ListenerResultSet(const Limits& limits, ConsumerState& listener);
  virtual ~ListenerResultSet();
  ListenerResultSet(const ListenerResultSet&) = delete;
  ListenerResultSet& operator=(const ListenerResultSet&) = delete;

  // The partition's result, made on first use; it holds the feed buffer. `lock` holds the
  // consumer's lock.
  virtual ListenerResultSetFeed* LookupOrCreateFeed(MutexLock& lock, QuorelTopicFeed& topicFeed,
                                                    std::shared_ptr<FeedBuffer> feed);
  // The result of a partition that has no feed buffer here; a new result takes over `handle`.
  ListenerResultSetFeed* LookupOrCreateFeed(MutexLock& lock,
                                            std::unique_ptr<QuorelTopicFeed> handle);

  struct Message {
    std::string_view key;
    std::string_view value;
    std::string_view producer;
    int64_t offset = 0;
    int64_t timestamp = 0;
    int32_t timestampType = 0;
    std::span<const MessageRow::Header> headers;
    int64_t enclosingRowOffset = 0;
    int32_t enclosingRowNumMsgs = 0;
  };
  // 0; ENOSPC when a limit refuses the message, with `full` set when the whole set must stop
  // rather than this partition alone; ENOMEM when the data buffer cannot grow.
  int AddMessage(ListenerResultSetFeed& feed, const Message& message, bool* full);

  bool HasExceededFetchMaxMsgs() const;
  bool ShouldWaitForMoreRows(bool maxWaitPassed) const;
  // The key and value bytes of the partitions that would be handed out, and their messages.
  uint64_t ByteSize(uint32_t* numMessages = nullptr) const;

  // Partitions to hand out: those with messages, or with an error other than ESTALE.
  std::vector<ListenerResultSetFeed*> HandedOutFeeds() const;
  // The C road: the handed-out partitions become records that the caller destroys one by one.
  virtual std::vector<ListenerResultSetFeed*> EncodeCResultSet();
  // A record given back; the last one of a set ends the set.
  static void DestroyRecord(ListenerResultSetFeed* record);
  // The Java road: 7 numbers per partition, 10 per message and 4 per header, as the Java side
  // reads them; the names of the partitions are appended to the data first.
  Status EncodeJavaResultSet(std::vector<int64_t>* numbers);

  // Scan buffers whose rows the poll read, kept until the set goes.
  void HandOver(GivenUpBuffers buffers);

  std::string_view data() const { return {data_, dataLen_}; }
  uint32_t numMessages() const { return numMessages_; }
  int32_t recordsHandedOut() const { return recordsHandedOut_; }

 protected:
  // The C road's form: one message, and its bytes in `inline_data` while they fit.
  ListenerResultSet(const Limits& limits, ConsumerState& listener, char* inline_data,
                    uint32_t inline_size);
  void ReleaseFeeds();
  // What the set's last record destroyed does with the set: it goes.
  virtual void AllRecordsDestroyed() { delete this; }
  // Empties the data, the messages and the counts, for the set's reuse.
  void ResetData();

  ConsumerState& listener_;
  MessageInfo singleMessageInfo_;
  int32_t recordsHandedOut_ = 0;

 private:
  friend class ListenerResultSetFeed;

  bool AddBytesToBuffer(std::string_view bytes, int32_t* offset);
  bool Grow(uint64_t needed);

  char* const inlineData_;
  const uint32_t inlineSize_;
  std::unique_ptr<char[]> heapData_;
  char* data_;
  uint32_t dataLen_ = 0;
  uint32_t dataCapacity_;
  const Limits limits_;
  uint32_t numMessages_ = 0;
  std::string lastProducer_;
  bool lastProducerSet_ = false;
  int32_t lastProducerOffset_ = MessageInfo::kNoProducer;
  const bool oneMessage_;
  const bool keepProducers_;
  std::vector<std::unique_ptr<ListenerResultSetFeed>> feeds_;
  std::unordered_multimap<uint64_t, ListenerResultSetFeed*> byHash_;
  std::vector<std::unique_ptr<MessageInfo>> messageInfos_;
  std::vector<std::unique_ptr<std::array<int32_t, 4>[]>> headerTables_;
  std::vector<GivenUpBuffers> handedOver_;
};

// The C road's set: one message a poll, whose bytes fit in the object when they are small. A set
// given a spare place goes there once nothing of it is handed out, empty again, unless another set
// waits there already; the next poll takes it from there rather than making one.
class OneMessageListenerResultSet : public ListenerResultSet {
 public:
  static constexpr uint32_t kInlineBytes = 2048;

  using SparePlace = std::atomic<OneMessageListenerResultSet*>;

  // `spare`, when given, outlives the set and deletes the set it holds when it goes.
  OneMessageListenerResultSet(const Limits& limits, ConsumerState& listener,
                              SparePlace* spare = nullptr);
  ~OneMessageListenerResultSet() override;

  // One feed serves every partition in turn: asked for another before it holds a message or an
  // error, it is made anew.
  ListenerResultSetFeed* LookupOrCreateFeed(MutexLock& lock, QuorelTopicFeed& topicFeed,
                                            std::shared_ptr<FeedBuffer> feed) override;
  std::vector<ListenerResultSetFeed*> EncodeCResultSet() override;
  // The record to hand out, or null when the set holds nothing to hand out.
  ListenerResultSetFeed* HandOut();

  // The set waiting at `spare`, or null.
  static std::unique_ptr<OneMessageListenerResultSet> TakeSpare(SparePlace& spare);
  // A set with nothing handed out: emptied, it waits at its spare place, or goes. Takes the
  // consumer's lock to give up its feed buffer.
  static void Recycle(std::unique_ptr<OneMessageListenerResultSet> set);

 private:
  void AllRecordsDestroyed() override;

  char inline_[kInlineBytes];
  ListenerResultSetFeed feed_;
  ListenerResultSetFeed* currentFeed_ = nullptr;  // Null, or feed_ bound to a partition.
  SparePlace* const spare_;
};

// One topic of a consumer group's listing: its consumers and the partitions of each.
struct AssignInfo {
  AssignInfo() = default;
  AssignInfo(std::string_view stream, std::string_view topic, std::string_view groupId,
             int numConsumers);

  std::string_view GetStream() const { return stream; }
  std::string_view GetTopic() const { return topic; }
  std::string_view GetGroupId() const { return groupId; }
  void AddListenerAssignment(std::vector<int32_t> partitionIds) {
    assignments.push_back(std::move(partitionIds));
  }

  std::string stream;
  std::string topic;
  std::string groupId;
  int32_t error = 0;
  std::vector<std::string> consumers;
  std::vector<std::vector<int32_t>> assignments;  // Per consumer.
};

}  // namespace vorn::fs

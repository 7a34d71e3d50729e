#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class LogCompactionEventMsgVal;

// The row keys of a stream's table. Everything a stream holds is a row: the messages of each
// partition, each topic's metadata, its log-compaction state, the group assignments, committed
// offsets and the idempotent-producer row. The servers read and write the same keys, so every byte
// here is stored data.
//
// Every key opens with the lead byte and a kind letter; numbers are lowercase hexadecimal of fixed
// width, so that byte order is numeric order. The pieces come from the internal defaults. A topic
// name must not hold ':' (decoders end it at the first one).
//
// Builders refuse a partition id outside 0 to kMaxPartitionId with EINVAL, so that no key has more
// digits than its layout. Decoders return views into the key they are given and never read past
// it. Stateless; any thread.
class QuorelKeyFormat {
 public:
  static constexpr int32_t kMaxPartitionId = 0xfff;
  static constexpr int64_t kSeqInfinity = INT64_MAX;

  // What a message key holds. The views point into the decoded key.
  struct MsgKeyParts {
    std::string_view topic;
    int32_t partition = 0;
    int32_t uniq = 0;
    std::string_view seq_prefix;  // Through the last digit of the uniquifier.
    int64_t offset = 0;
  };

  // DecodeMsgKey's verdict.
  enum class MsgKeyKind { kInfinity = 0, kMessage = 1, kOther = 2 };

  // ---- Messages ----

  // The message key of `offset`; with the count area, two reserved bytes follow it.
  static Result<std::string> EncodeMsgKey(std::string_view topic, int32_t partition, int32_t uniq,
                                          int64_t offset, bool with_count_area);
  // The partition's infinity key, which follows every message key of the partition.
  static Result<std::string> EncodeMsgKey(std::string_view topic, int32_t partition, int32_t uniq);
  // The infinity key with the count area when asked for: the form of a producer's put keys.
  static Result<std::string> EncodeMsgKey(std::string_view topic, int32_t partition, int32_t uniq,
                                          bool with_count_area);

  // The key of the same partition at the decoded offset plus n, without count area. EINVAL for a
  // key that does not decode as a message key.
  static Result<std::string> GetNextMsgKey(std::string_view key, int64_t n);
  // The infinity key of the partition of a sequence prefix or a longer message key.
  static Result<std::string> GetInfinityKeyFromSeqPrefix(std::string_view key);

  static bool DecodeFeedId(std::string_view key, int32_t* partition);
  // True when the key starts with a whole sequence prefix; the partition id is written as soon as
  // it decodes. Every output may be null.
  static bool DecodeSeqPrefix(std::string_view key, std::string_view* topic, int32_t* partition,
                              int32_t* uniq, std::string_view* prefix);
  static MsgKeyKind DecodeMsgKey(std::string_view key, MsgKeyParts* parts);
  // The message count after the offset of a stored key; 0 without count characters, or for what
  // is no message key.
  static uint32_t DecodeMsgCount(std::string_view key);
  // False when the prefix does not decode; the count is set only when count characters follow.
  static bool DecodeSeqPrefixAndMsgCount(std::string_view key, MsgKeyParts* parts, uint32_t* count);
  // The position of the ':' before the uniquifier of a key built with the count area. A key of
  // another layout is a fault of its builder: EINVAL.
  static Result<size_t> VerifyBytesForMsgCountKey(std::string_view key);

  // The partition id text, B p FFF.
  static Result<std::string> EncodeFeedId(int32_t partition);

  // ---- Topics ----

  // B T TOPIC, or B T ( TOPIC ) bracketed: a consumer's pattern subscription puts a regular
  // expression there.
  static std::string EncodeTopicMetaKey(std::string_view topic, bool bracketed = false);
  static void EncodeTopicMetaBoundaries(std::string* start, std::string* end);
  static bool DecodeTopicMetaKey(std::string_view key, std::string_view* topic);

  static std::string EncodeTopicLcKey(std::string_view topic, int32_t uniq);
  static void EncodeTopicLcBoundaries(std::string* start, std::string* end);
  static bool DecodeTopicLcKey(std::string_view key, std::string_view* topic,
                               std::string_view* uniq_text);

  // The topic key: name, ':', the uniquifier in hex without leading zeros.
  static std::string EncodeTopicKeyFromTopicNameAndUniq(std::string_view topic, int32_t uniq);

  // ---- Groups ----

  static std::string EncodeTopicAssignKey(std::string_view topic, int32_t uniq,
                                          std::string_view group);
  static void EncodeTopicAssignBoundaries(std::string* start, std::string* end);
  static bool DecodeTopicAssignKey(std::string_view key, std::string_view* topic,
                                   std::string_view* uniq_text, std::string* group);
  static Result<std::string> EncodeListenerCommitOffsetKey(std::string_view topic, int32_t uniq,
                                                           int32_t partition,
                                                           std::string_view group);
  static std::string EncodeIdempotentProducerKey();

  // ---- Index rows ----

  static Result<std::string> EncodeIndexRowKey(int32_t partition, std::string_view topic,
                                               int32_t uniq, std::string_view msg_key,
                                               int64_t offset, uint8_t flag);
  // The index rows of a partition: its sequence prefix up to the same with the uniquifier plus one.
  static Status EncodeIndexRowKeyBoundaries(int32_t partition, std::string_view topic, int32_t uniq,
                                            std::string* start, std::string* end);
  static bool DecodeKeyIndexPrefixNoAlloc(std::string_view key, std::string_view* prefix);
  // Parts found by length alone; the offset is left as it was when a digit is not hex.
  static void DecodeIndexMsgKeyAndOffset(std::string_view key, std::string_view topic,
                                         std::string_view* msg_key, int64_t* offset, bool* flag);

  // ---- Log-compaction events ----

  static std::string EncodeEventMsgKey(const Fid& fid);
  // Reads three decimal numbers joined by '.'; a missing one reads as 0.
  static Fid DecodeEventMsgKey(std::string_view text);
  static std::string EncodeEventMsgValue(const LogCompactionEventMsgVal& event);

  // ---- Count characters ----

  // Appends the count's characters: a base-128 varint, each byte as two characters, its low four
  // bits first. Returns how many were written.
  static size_t EncodeMsgCount(uint32_t count, std::string* out);
  static size_t EncodeGetNumBytes(uint32_t count);
  // Pairs of characters; an odd last character is ignored.
  static uint32_t DecodeCount(std::string_view chars);
  static std::string ExpandNybblesIntoBytes(std::string_view bytes);
  static std::string ShrinkBytesIntoNybbles(std::string_view chars);
  static uint32_t DecodeVLE(std::string_view bytes);

  // True when the text has at least n bytes and the first n are lowercase hex digits.
  static bool DecodeHexString(std::string_view text, size_t n, uint64_t* value);
};

}  // namespace vorn::fs

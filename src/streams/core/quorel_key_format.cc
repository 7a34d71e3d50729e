/*
 * Builds and parses the byte strings that serve as row keys, by joining marker pieces, names and
 * fixed-width hex numbers. The pieces are copied once from the internal defaults and shared
 * read-only by builders and decoders, so a changed piece alters both directions together. Message
 * and index row builders check the partition and then start from the same sequence prefix.
 * Decoding is layered: the partition is parsed first, then the sequence prefix, then the offset,
 * and any count characters come last. Index rows are instead taken apart by length, and message
 * counts pass through a varint whose bytes are split into printable half-byte characters.
 */
#include "streams/core/quorel_key_format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_defaults.h"

namespace vorn::fs {
namespace {

// The pieces, from the internal defaults, read once.
struct Pieces {
  char lead;
  std::string feed;        // "p"
  std::string topic_name;  // "t"
  // Ends the topic name, and also separates the message key from the offset in an index row key.
  std::string topic_end;   // ":"
  std::string meta;        // "T"
  // The letter right after the metadata letter, so a range from one to the other spans every
  // metadata key. The log-compaction and assignment pairs work the same way.
  std::string meta_end;    // "U"
  std::string lc;          // "L"
  std::string lc_end;      // "M"
  std::string assign;      // "a"
  std::string assign_end;  // "b"
  std::string cursor;      // "c"
  std::string group;       // "G"
  std::string idempotent;  // "ip"
  // Must stay the text that AppendHex writes for kSeqInfinity at seq_digits width; otherwise
  // DecodeMsgKey would not recognise the infinity keys that EncodeMsgKey builds.
  std::string infinity;    // "7fffffffffffffff"
  size_t count_len;        // 2
  char count_fill;         // 0x00
  size_t count_max_len;    // 8
  size_t feed_digits;      // 3
  size_t uniq_digits;      // 8
  size_t seq_digits;       // 16

  Pieces() {
    const QuorelInternalDefaults& d = quorelInternalDefaults();
    lead = static_cast<char>(d.keyleadbyte());
    feed = d.keyprefixfeedid();
    topic_name = d.keyprefixtopicname();
    topic_end = d.keytopicend();
    meta = d.keyprefixtopicmeta();
    meta_end = d.keyprefixtopicmetaend();
    lc = d.keyprefixtopiclogcompaction();
    lc_end = d.keyprefixtopiclogcompactionend();
    assign = d.keyassignprefix();
    assign_end = d.keyassignprefixend();
    cursor = d.keycursorprefix();
    group = d.keyprefixgroup();
    idempotent = d.idempotentproducerkey();
    infinity = d.keyseqinfinity();
    count_len = static_cast<size_t>(d.keymsgcountlen());
    count_fill = static_cast<char>(d.keymsgcountfill() & 0xff);
    count_max_len = static_cast<size_t>(d.keymsgcountmaxlen());
    feed_digits = d.keylenfeedid();
    uniq_digits = d.keylentopicuniq();
    seq_digits = d.keylenseq();
  }
};

// The key unit's own copy of the defaults' pieces.
const Pieces& mDef() {
  // Built on first use under the language's guarantee for local statics, so threads may race here.
  // It is never freed, which keeps the pieces usable while other statics are destroyed at exit.
  static const Pieces* const pieces = new Pieces();
  return *pieces;
}

// Fills the places from the last to the first, taking the low four bits each time: 0x1f in 3
// digits becomes "01f". Higher digits that do not fit are dropped without notice, so callers must
// pass a width that holds the value.
void AppendHex(std::string* out, uint64_t value, size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t at = out->size();
  out->resize(at + digits);
  for (size_t i = digits; i-- > 0;) {
    (*out)[at + i] = kDigits[value & 0xf];
    value >>= 4;
  }
}

// Uppercase is refused because AppendHex writes lowercase only; accepting both would let two
// different byte strings decode to the same key. Returns -1 for anything that is not a digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The upper bound 0xfff is the largest value that fills three hex digits. A larger id would lose
// its top digit in AppendHex and land on another partition's keys.
bool ValidPartition(int32_t partition) {
  return partition >= 0 && partition <= QuorelKeyFormat::kMaxPartitionId;
}

// B p FFF t TOPIC : UUUUUUUU
void AppendSeqPrefix(std::string* out, std::string_view topic, int32_t partition, int32_t uniq) {
  // Partition 5, topic "ab" and uniquifier 0x1f give the lead byte followed by "p005tab:0000001f".
  // The partition must have passed ValidPartition already, as nothing is checked here.
  const Pieces& p = mDef();
  out->push_back(p.lead);
  out->append(p.feed);
  AppendHex(out, static_cast<uint32_t>(partition), p.feed_digits);
  out->append(p.topic_name);
  out->append(topic);
  out->append(p.topic_end);
  AppendHex(out, static_cast<uint32_t>(uniq), p.uniq_digits);
}

// The piece may be longer than one character: the idempotent-producer piece "ip" yields three
// bytes with the lead.
std::string TwoLetters(std::string_view letter) {
  std::string key(1, mDef().lead);
  key.append(letter);
  return key;
}

}  // namespace

// Sixteen fixed digits make the rows of a partition sort by offset. That order holds for
// non-negative offsets: a negative one has its top bit set and would sort after the infinity key.
Result<std::string> QuorelKeyFormat::EncodeMsgKey(std::string_view topic, int32_t partition,
                                                  int32_t uniq, int64_t offset,
                                                  bool with_count_area) {
  if (!ValidPartition(partition)) return Status(EINVAL);
  const Pieces& p = mDef();
  std::string key;
  key.reserve(1 + p.feed.size() + p.feed_digits + p.topic_name.size() + topic.size() +
              p.topic_end.size() + p.uniq_digits + p.seq_digits + p.count_len);
  AppendSeqPrefix(&key, topic, partition, uniq);
  AppendHex(&key, static_cast<uint64_t>(offset), p.seq_digits);
  // The fill bytes come after the offset digits, so such a key sorts directly after the bare key
  // of the same offset and before that of the next offset.
  if (with_count_area) key.append(p.count_len, p.count_fill);
  return key;
}

Result<std::string> QuorelKeyFormat::EncodeMsgKey(std::string_view topic, int32_t partition,
                                                  int32_t uniq) {
  return EncodeMsgKey(topic, partition, uniq, kSeqInfinity, false);
}

// DecodeMsgKey compares only the sixteen offset digits, so this key still decodes as kInfinity
// when the count area follows.
Result<std::string> QuorelKeyFormat::EncodeMsgKey(std::string_view topic, int32_t partition,
                                                  int32_t uniq, bool with_count_area) {
  return EncodeMsgKey(topic, partition, uniq, kSeqInfinity, with_count_area);
}

// Decodes the key, then rebuilds it from its own prefix, which drops any count characters: an
// offset of 0x0f with n = 1 ends in "0010". A negative n steps back. An infinity key is accepted
// too, since only kOther is refused.
Result<std::string> QuorelKeyFormat::GetNextMsgKey(std::string_view key, int64_t n) {
  MsgKeyParts parts;
  if (DecodeMsgKey(key, &parts) == MsgKeyKind::kOther) return Status(EINVAL);
  std::string next(parts.seq_prefix);
  // The sum is taken unsigned because signed overflow would be undefined behaviour; infinity plus
  // 1 gives 8000000000000000, which sorts after the infinity key.
  AppendHex(&next, static_cast<uint64_t>(parts.offset) + static_cast<uint64_t>(n),
            mDef().seq_digits);
  return next;
}

// Only the sequence prefix is parsed, so whatever follows it is discarded, and a bare prefix works
// as well as a full message key.
Result<std::string> QuorelKeyFormat::GetInfinityKeyFromSeqPrefix(std::string_view key) {
  std::string_view prefix;
  if (!DecodeSeqPrefix(key, nullptr, nullptr, nullptr, &prefix)) return Status(EINVAL);
  std::string out(prefix);
  out.append(mDef().infinity);
  return out;
}

bool QuorelKeyFormat::DecodeFeedId(std::string_view key, int32_t* partition) {
  const Pieces& p = mDef();
  const size_t digits_at = 1 + p.feed.size();
  // The size test has to come first: it guarantees that key[0] and the positions used below exist.
  if (key.size() < digits_at + p.feed_digits || key[0] != p.lead ||
      key.substr(1, p.feed.size()) != p.feed) {
    return false;
  }
  uint64_t id = 0;
  if (!DecodeHexString(key.substr(digits_at), p.feed_digits, &id)) return false;
  if (partition != nullptr) *partition = static_cast<int32_t>(id);
  return true;
}

bool QuorelKeyFormat::DecodeSeqPrefix(std::string_view key, std::string_view* topic,
                                      int32_t* partition, int32_t* uniq, std::string_view* prefix) {
  const Pieces& p = mDef();
  if (!DecodeFeedId(key, partition)) return false;
  size_t at = 1 + p.feed.size() + p.feed_digits;
  if (key.substr(at, p.topic_name.size()) != p.topic_name) return false;
  at += p.topic_name.size();
  if (at >= key.size()) return false;
  // The first ':' ends the name, and an empty name is refused. With a ':' inside the topic, the
  // search would stop early and the rest of the name would be read as the uniquifier.
  const size_t end = key.find(p.topic_end, at);
  if (end == std::string_view::npos || end == at) return false;
  const size_t uniq_at = end + p.topic_end.size();
  uint64_t value = 0;
  if (!DecodeHexString(key.substr(uniq_at), p.uniq_digits, &value)) return false;
  if (topic != nullptr) *topic = key.substr(at, end - at);
  // Eight digits cover all 32 bits, so a negative uniquifier comes back as it was encoded:
  // "ffffffff" reads as -1.
  if (uniq != nullptr) *uniq = static_cast<int32_t>(static_cast<uint32_t>(value));
  if (prefix != nullptr) *prefix = key.substr(0, uniq_at + p.uniq_digits);
  return true;
}

// Works on a local copy and hands it over only on success, so the caller's parts stay untouched
// for kOther. Bytes after the offset digits are ignored, which lets keys with a count area decode
// too.
QuorelKeyFormat::MsgKeyKind QuorelKeyFormat::DecodeMsgKey(std::string_view key,
                                                          MsgKeyParts* parts) {
  MsgKeyParts found;
  if (!DecodeSeqPrefix(key, &found.topic, &found.partition, &found.uniq, &found.seq_prefix)) {
    return MsgKeyKind::kOther;
  }
  const Pieces& p = mDef();
  const std::string_view digits = key.substr(found.seq_prefix.size());
  if (digits.size() < p.seq_digits) return MsgKeyKind::kOther;
  MsgKeyKind kind = MsgKeyKind::kMessage;
  // Compared as text before the numeric decode, which would accept the same digits and report them
  // as an ordinary message.
  if (digits.substr(0, p.seq_digits) == p.infinity) {
    found.offset = kSeqInfinity;
    kind = MsgKeyKind::kInfinity;
  } else {
    uint64_t offset = 0;
    if (!DecodeHexString(digits, p.seq_digits, &offset)) return MsgKeyKind::kOther;
    found.offset = static_cast<int64_t>(offset);
  }
  if (parts != nullptr) *parts = found;
  return kind;
}

// The offset digits are stepped over by width and not parsed. A count area still holding its zero
// fill decodes to 0, the same as having no count characters.
uint32_t QuorelKeyFormat::DecodeMsgCount(std::string_view key) {
  std::string_view prefix;
  if (!DecodeSeqPrefix(key, nullptr, nullptr, nullptr, &prefix)) return 0;
  const size_t count_at = prefix.size() + mDef().seq_digits;
  if (key.size() <= count_at) return 0;
  return DecodeCount(key.substr(count_at));
}

// On success parts->offset is left as the caller set it, because only the prefix is parsed. On
// failure parts->partition may already have been overwritten.
bool QuorelKeyFormat::DecodeSeqPrefixAndMsgCount(std::string_view key, MsgKeyParts* parts,
                                                 uint32_t* count) {
  if (parts == nullptr || count == nullptr) return false;
  if (!DecodeSeqPrefix(key, &parts->topic, &parts->partition, &parts->uniq, &parts->seq_prefix)) {
    return false;
  }
  const size_t count_at = parts->seq_prefix.size() + mDef().seq_digits;
  if (key.size() > count_at) *count = DecodeCount(key.substr(count_at));
  return true;
}

Result<size_t> QuorelKeyFormat::VerifyBytesForMsgCountKey(std::string_view key) {
  const Pieces& p = mDef();
  // Measured from the end, so the topic's length need not be known: 2 + 16 + 8 + 1 = 27 bytes. For
  // topic "ab" the whole key has 35 bytes and the result is 8, the index of the ':'.
  const size_t back = p.count_len + p.seq_digits + p.uniq_digits + p.topic_end.size();
  if (key.size() < back || key.substr(key.size() - back, p.topic_end.size()) != p.topic_end) {
    return Status(EINVAL);
  }
  return key.size() - back;
}

// The result is a common prefix of every message key and index row key of the partition, whatever
// the topic.
Result<std::string> QuorelKeyFormat::EncodeFeedId(int32_t partition) {
  if (!ValidPartition(partition)) return Status(EINVAL);
  std::string key = TwoLetters(mDef().feed);
  AppendHex(&key, static_cast<uint32_t>(partition), mDef().feed_digits);
  return key;
}

std::string QuorelKeyFormat::EncodeTopicMetaKey(std::string_view topic, bool bracketed) {
  std::string key = TwoLetters(mDef().meta);
  if (bracketed) key.push_back('(');
  key.append(topic);
  if (bracketed) key.push_back(')');
  return key;
}

void QuorelKeyFormat::EncodeTopicMetaBoundaries(std::string* start, std::string* end) {
  *start = TwoLetters(mDef().meta);
  *end = TwoLetters(mDef().meta_end);
}

// Needs at least one byte after the metadata letter. Parentheses from a bracketed key are returned
// as part of the topic.
bool QuorelKeyFormat::DecodeTopicMetaKey(std::string_view key, std::string_view* topic) {
  const std::string head = TwoLetters(mDef().meta);
  if (key.size() <= head.size() || key.substr(0, head.size()) != head) return false;
  if (topic != nullptr) *topic = key.substr(head.size());
  return true;
}

// Topic "ab" with uniquifier 0x1f gives the lead byte followed by "Ltab:0000001f".
std::string QuorelKeyFormat::EncodeTopicLcKey(std::string_view topic, int32_t uniq) {
  std::string key = TwoLetters(mDef().lc);
  key.append(mDef().topic_name);
  key.append(topic);
  key.append(mDef().topic_end);
  AppendHex(&key, static_cast<uint32_t>(uniq), mDef().uniq_digits);
  return key;
}

void QuorelKeyFormat::EncodeTopicLcBoundaries(std::string* start, std::string* end) {
  *start = TwoLetters(mDef().lc);
  *end = TwoLetters(mDef().lc_end);
}

// The uniquifier is returned as text: everything after the ':', with neither its length nor its
// digits checked. A caller that needs the number has to parse it.
bool QuorelKeyFormat::DecodeTopicLcKey(std::string_view key, std::string_view* topic,
                                       std::string_view* uniq_text) {
  // Lead byte, "L", "t", one byte of topic, ":" and eight digits: 1 + 1 + 1 + 1 + 1 + 8 = 13.
  static constexpr size_t kShortest = 13;
  const std::string head = TwoLetters(mDef().lc) + mDef().topic_name;
  if (key.size() < kShortest || key.substr(0, head.size()) != head) return false;
  const size_t end = key.find(mDef().topic_end, head.size());
  // A topic name has at least one byte.
  if (end == std::string_view::npos || end == head.size()) return false;
  if (topic != nullptr) *topic = key.substr(head.size(), end - head.size());
  if (uniq_text != nullptr) *uniq_text = key.substr(end + mDef().topic_end.size());
  return true;
}

// Unlike the row keys, this has no lead byte and no padding: topic "ab" with 0x1f gives "ab:1f".
// It therefore differs from the padded text that DecodeTopicLcKey returns, and its byte order does
// not follow the number.
std::string QuorelKeyFormat::EncodeTopicKeyFromTopicNameAndUniq(std::string_view topic,
                                                                int32_t uniq) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%x", static_cast<uint32_t>(uniq));
  std::string key(topic);
  key.append(mDef().topic_end);
  key.append(digits, static_cast<size_t>(n));
  return key;
}

// Topic "ab", uniquifier 0x1f and group "g1" give the lead byte followed by "atab:0000001fGg1".
// The group comes last and has no end mark, so it may hold any bytes.
std::string QuorelKeyFormat::EncodeTopicAssignKey(std::string_view topic, int32_t uniq,
                                                  std::string_view group) {
  std::string key = TwoLetters(mDef().assign);
  key.append(mDef().topic_name);
  key.append(topic);
  key.append(mDef().topic_end);
  AppendHex(&key, static_cast<uint32_t>(uniq), mDef().uniq_digits);
  key.append(mDef().group);
  key.append(group);
  return key;
}

void QuorelKeyFormat::EncodeTopicAssignBoundaries(std::string* start, std::string* end) {
  *start = TwoLetters(mDef().assign);
  *end = TwoLetters(mDef().assign_end);
}

bool QuorelKeyFormat::DecodeTopicAssignKey(std::string_view key, std::string_view* topic,
                                           std::string_view* uniq_text, std::string* group) {
  // Lead byte, "a", "t", one byte of topic, ":", eight digits, "G" and one byte of group: 15.
  static constexpr size_t kShortest = 15;
  const std::string head = TwoLetters(mDef().assign) + mDef().topic_name;
  if (key.size() < kShortest || key.substr(0, head.size()) != head) return false;
  const size_t colon = key.find(mDef().topic_end, head.size());
  if (colon == std::string_view::npos) return false;
  const size_t uniq_at = colon + mDef().topic_end.size();
  // Searching from behind the ':' keeps a 'G' in the topic from matching, and lowercase hex digits
  // cannot contain one. A later 'G' belongs to the group's name. The mark is matched by its first
  // byte and skipped as one byte, so it must stay a single character.
  const size_t g = key.find(mDef().group[0], uniq_at);
  if (g == std::string_view::npos) return false;
  if (topic != nullptr) *topic = key.substr(head.size(), colon - head.size());
  if (uniq_text != nullptr) *uniq_text = key.substr(uniq_at, g - uniq_at);
  // Unlike the topic and the uniquifier, which are views into the key, the group is copied and may
  // outlive it.
  if (group != nullptr) group->assign(key.substr(g + 1));
  return true;
}

// The partition stands after the uniquifier, so one topic's offsets are grouped by partition and
// then by group. Topic "ab", 0x1f, partition 5 and group "g1" give the lead byte followed by
// "ctab:0000001fp005Gg1".
Result<std::string> QuorelKeyFormat::EncodeListenerCommitOffsetKey(std::string_view topic,
                                                                   int32_t uniq, int32_t partition,
                                                                   std::string_view group) {
  if (!ValidPartition(partition)) return Status(EINVAL);
  std::string key = TwoLetters(mDef().cursor);
  key.append(mDef().topic_name);
  key.append(topic);
  key.append(mDef().topic_end);
  AppendHex(&key, static_cast<uint32_t>(uniq), mDef().uniq_digits);
  key.append(mDef().feed);
  AppendHex(&key, static_cast<uint32_t>(partition), mDef().feed_digits);
  key.append(mDef().group);
  key.append(group);
  return key;
}

std::string QuorelKeyFormat::EncodeIdempotentProducerKey() { return TwoLetters(mDef().idempotent); }

// The message key may hold any bytes, even ':', because DecodeIndexMsgKeyAndOffset finds the parts
// by length from both ends. Only the low four bits of the flag are kept, so that it always takes
// one digit and the tail has a fixed length.
Result<std::string> QuorelKeyFormat::EncodeIndexRowKey(int32_t partition, std::string_view topic,
                                                       int32_t uniq, std::string_view msg_key,
                                                       int64_t offset, uint8_t flag) {
  if (!ValidPartition(partition)) return Status(EINVAL);
  std::string key;
  AppendSeqPrefix(&key, topic, partition, uniq);
  key.append(msg_key);
  key.append(mDef().topic_end);
  AppendHex(&key, static_cast<uint64_t>(offset), mDef().seq_digits);
  AppendHex(&key, flag & 0xf, 1);
  return key;
}

Status QuorelKeyFormat::EncodeIndexRowKeyBoundaries(int32_t partition, std::string_view topic,
                                                    int32_t uniq, std::string* start,
                                                    std::string* end) {
  if (!ValidPartition(partition)) return Status(EINVAL);
  start->clear();
  end->clear();
  AppendSeqPrefix(start, topic, partition, uniq);
  // For uniquifier 0x1f the range runs from "...0000001f" to "...00000020", which covers every
  // message key behind the first prefix. The addition is unsigned because overflow of a signed int
  // would be undefined.
  AppendSeqPrefix(end, topic, partition, static_cast<int32_t>(static_cast<uint32_t>(uniq) + 1));
  return Status::Ok();
}

bool QuorelKeyFormat::DecodeKeyIndexPrefixNoAlloc(std::string_view key, std::string_view* prefix) {
  // Lead byte, "p", three digits and "t" take six bytes, so the topic starts at index 6. This must
  // follow any change to the widths of those pieces, and it is the positions alone that are relied
  // on: the bytes before the topic and the uniquifier's digits are not examined.
  static constexpr size_t kTopicAt = 6;
  if (key.size() <= kTopicAt) return false;
  const size_t colon = key.find(mDef().topic_end, kTopicAt);
  if (colon == std::string_view::npos || colon == kTopicAt) return false;
  const size_t end = colon + mDef().topic_end.size() + mDef().uniq_digits;
  if (end > key.size()) return false;
  if (prefix != nullptr) *prefix = key.substr(0, end);
  return true;
}

// The topic must be the one the key was built with, since its length decides where the message key
// starts; its bytes are not compared.
void QuorelKeyFormat::DecodeIndexMsgKeyAndOffset(std::string_view key, std::string_view topic,
                                                 std::string_view* msg_key, int64_t* offset,
                                                 bool* flag) {
  const Pieces& p = mDef();
  const size_t head = 1 + p.feed.size() + p.feed_digits + p.topic_name.size() + topic.size() +
                      p.topic_end.size() + p.uniq_digits;
  const size_t tail = p.topic_end.size() + p.seq_digits + 1;
  // A key too short for both ends yields an empty message key, while the offset and flag keep the
  // caller's values.
  if (key.size() < head + tail) {
    if (msg_key != nullptr) *msg_key = {};
    return;
  }
  // With topic "ab" and message key "k1" the head is 17 bytes, the tail 18 and the key 37, which
  // leaves two bytes from index 17.
  if (msg_key != nullptr) *msg_key = key.substr(head, key.size() - tail - head);
  if (offset != nullptr) {
    uint64_t value = 0;
    if (DecodeHexString(key.substr(key.size() - 1 - p.seq_digits), p.seq_digits, &value)) {
      *offset = static_cast<int64_t>(value);
    }
  }
  if (flag != nullptr) {
    // A character that is not hex gives -1 and so reads as false, like "0".
    const int digit = HexValue(key.back());
    *flag = digit > 0;
  }
}

std::string QuorelKeyFormat::EncodeEventMsgKey(const Fid& fid) {
  // Three signed 32-bit numbers of at most 11 characters, two dots and the terminator need 36
  // bytes, so the text is never cut.
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int32_t>(fid.cid),
                              static_cast<int32_t>(fid.cinum), static_cast<int32_t>(fid.uniq));
  return std::string(text, static_cast<size_t>(n));
}

Fid QuorelKeyFormat::DecodeEventMsgKey(std::string_view text) {
  uint32_t numbers[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3 && at <= text.size(); ++i) {
    // The copy supplies the terminator that atoi needs. With no further dot the length is huge and
    // substr cuts it at the end of the text. "7.9" gives 7, 9 and 0; a fourth number would be
    // ignored.
    const std::string part(text.substr(at, text.find('.', at) - at));
    // Numbers above INT32_MAX were printed as negative, and the cast back to unsigned restores
    // their bits.
    numbers[i] = static_cast<uint32_t>(std::atoi(part.c_str()));
    const size_t dot = text.find('.', at);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  Fid fid;
  fid.cid = numbers[0];
  fid.cinum = numbers[1];
  fid.uniq = numbers[2];
  return fid;
}

std::string QuorelKeyFormat::EncodeEventMsgValue(const LogCompactionEventMsgVal& event) {
  return event.SerializeAsString();
}

// The low seven bits go first, with the top bit marking that more follow. 300 becomes the bytes
// 0xac 0x02 and then the four characters "<:20". A 32-bit count needs at most five bytes, so the
// buffer of eight suffices.
size_t QuorelKeyFormat::EncodeMsgCount(uint32_t count, std::string* out) {
  char bytes[8];
  size_t n = 0;
  while (count >= 128) {
    bytes[n++] = static_cast<char>((count & 0x7f) | 0x80);
    count >>= 7;
  }
  bytes[n++] = static_cast<char>(count);
  const std::string chars = ExpandNybblesIntoBytes(std::string_view(bytes, n));
  out->append(chars);
  return chars.size();
}

// Runs the same loop as EncodeMsgCount without writing, and the two must agree: 127 needs 2
// characters, 128 needs 4 and the largest count 10.
size_t QuorelKeyFormat::EncodeGetNumBytes(uint32_t count) {
  size_t n = 2;
  while (count >= 128) {
    n += 2;
    count >>= 7;
  }
  return n;
}

uint32_t QuorelKeyFormat::DecodeCount(std::string_view chars) {
  const std::string bytes = ShrinkBytesIntoNybbles(chars);
  return DecodeVLE(bytes);
}

// Adding 0x30 keeps each character between '0' and '?', so no count character is a zero byte or a
// letter: 0xac becomes "<:".
std::string QuorelKeyFormat::ExpandNybblesIntoBytes(std::string_view bytes) {
  std::string chars;
  chars.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    chars.push_back(static_cast<char>(0x30 + (b & 0xf)));
    chars.push_back(static_cast<char>(0x30 + (b >> 4)));
  }
  return chars;
}

// Masking with 0xf removes the 0x30 again and also maps the zero fill of an unused count area to
// 0. Characters outside the range are not rejected; their high bits are dropped.
std::string QuorelKeyFormat::ShrinkBytesIntoNybbles(std::string_view chars) {
  std::string bytes;
  bytes.reserve(chars.size() / 2);
  for (size_t i = 0; i + 1 < chars.size(); i += 2) {
    const auto low = static_cast<uint8_t>(chars[i]) & 0xf;
    const auto high = static_cast<uint8_t>(chars[i + 1]) & 0xf;
    bytes.push_back(static_cast<char>(low + 16 * high));
  }
  return bytes;
}

// Stops at the first byte below 128 and ignores the rest; 0xac 0x02 gives 44 + (2 << 7) = 300.
// Empty input gives 0, and input that ends on a continuation byte gives what was gathered so far.
uint32_t QuorelKeyFormat::DecodeVLE(std::string_view bytes) {
  uint32_t value = 0;
  int shift = 0;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    // Shifting a 32-bit value by 32 or more is undefined, so bytes past the fifth add nothing.
    if (shift < 32) value |= static_cast<uint32_t>(b & 0x7f) << shift;
    shift += 7;
    if (b < 128) break;
  }
  return value;
}

// Writes the value only on success, which lets callers keep a default on failure. Up to 16 digits
// fit; with more, the leading ones would be shifted out.
bool QuorelKeyFormat::DecodeHexString(std::string_view text, size_t n, uint64_t* value) {
  if (text.size() < n) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  if (value != nullptr) *value = v;
  return true;
}

}  // namespace vorn::fs

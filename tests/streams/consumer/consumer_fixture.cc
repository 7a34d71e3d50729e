#include "consumer_fixture.h"

#include <algorithm>

#include "base/arena.h"
#include "file/io/write/write_queue.h"
#include "rowfmt/doc/document_compression.h"
#include "rpc/rpc_server.h"
#include "security/identity.h"
#include "streams/consumer/listener.h"
#include "streams/core/message_row.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_meta_rows.h"
#include "support/status_matchers.h"

namespace vorn::test {

bool OnAnRpcThread() {
  for (int instance = 0; instance < fs::kMaxRpcInstances; ++instance) {
    // An instance without a server gives null and is passed over.
    const fs::RpcServer* server = fs::RpcServer::Of(instance);
    if (server != nullptr && server->OnOwnThread()) return true;
  }
  return false;
}

void FakeConsumer::AddFeedToHasDataList(const std::shared_ptr<fs::FeedBuffer>& feed) {
  // The flag keeps a feed from being listed twice, so the size of has_data counts distinct feeds.
  if (feed->inHasDataList_) return;
  feed->inHasDataList_ = true;
  has_data.push_back(feed);
}

void FakeConsumer::RemoveFeedFromHasDataList(fs::FeedBuffer& feed) {
  // Cleared before the erase, which may drop the last share of the feed and destroy it.
  feed.inHasDataList_ = false;
  std::erase_if(has_data, [&](const auto& held) { return held.get() == &feed; });
}

void FakeConsumer::AddTopicFeedToFeedWithErrorList(std::unique_ptr<fs::QuorelTopicFeed> feed,
                                                   int error) {
  // The feed dies with this call, so its name is copied out.
  with_error.emplace_back(feed->full_name(), error);
}

void FakeConsumer::RetryFeedsAndMoveToCorrectFetcher(
    fs::MessageFetcher&, std::vector<std::shared_ptr<fs::FeedBuffer>> feeds) {
  const fs::MutexLock held(lock_);
  // Taken before the feeds are recorded, so a test can tell whether a helper was asked for ahead
  // of the retry.
  helpers_asked_at_retry = helpers_asked;
  retried.insert(retried.end(), feeds.begin(), feeds.end());
}

int FakeConsumer::GetStartOffset(fs::FeedBuffer&, int64_t* offset) {
  *offset = start_offset;
  // The offset is written even when the result is an error.
  return start_offset_result;
}

int FakeConsumer::FindLastSeqNum(const fs::QuorelTopicFeed&, int32_t, int64_t* last) {
  *last = last_seq;
  return last_seq_result;
}

void CloseAndWait(fs::Listener& listener, int64_t timeoutMs) {
  // The timeout goes to Close alone; the wait below is given none.
  const std::shared_ptr<const fs::AsyncReqBuffer> destroyed = listener.Close(timeoutMs);
  if (destroyed != nullptr) destroyed->WaitOnCompletion();
}

ListenerPtr MakeListener(const fs::QuorelConfig& config) {
  fs::Status err;
  ListenerPtr made(fs::Listener::GetListener(&config, fs::IdentitySource(), nullptr, &err));
  EXPECT_OK(err);
  return made;
}

std::string ConsumerTest::Key(std::string_view topic, int partition, int64_t offset, int32_t uniq) {
  // The encoder takes uniq before offset, the reverse of this method's order.
  return *fs::QuorelKeyFormat::EncodeMsgKey(topic, partition, uniq, offset, false);
}

std::string ConsumerTest::RowBytes(std::string_view key,
                                   const std::vector<std::string_view>& values,
                                   std::optional<uint8_t> compression) {
  std::vector<fs::MessageRowSource::Record> records;
  for (const std::string_view value : values) records.push_back({.value = value});
  std::string bytes;
  EXPECT_OK(fs::GetStreamInodeAndDefaults(
      streams(), "/apps/s1", true, [&](fs::TopicMetaRows& rows, const fs::StreamDefaults&) {
        fs::Arena arena;
        fs::EncodedMessageRow row;
        VORN_TRY(fs::EncodeMessageRow(rows.stream().inode(), arena,
                                      {.row_key = key,
                                       .client_id = "producer-1",
                                       .timestamp_type = fs::LogAppendTime,
                                       .records = records},
                                      1000, &row));
        // The encoded row begins with its key, which PutRow takes separately: with a key_len of
        // 20, a row of 100 bytes leaves 80.
        const std::string_view family = row.bytes.substr(row.key_len);
        if (!compression) {
          // Copied into the string because the arena ends with this callback.
          bytes = family;
          return fs::Status::Ok();
        }
        const fs::Result<std::string_view> compressed =
            fs::CompressSerializedDoc(family, *compression, arena);
        if (compressed.ok()) bytes = *compressed;
        return compressed.status();
      }));
  return bytes;
}

// Values take consecutive offsets: three values at offset 10 fill 10 to 12.
void ConsumerTest::Plant(int partition, int64_t offset, const std::vector<std::string_view>& values,
                         std::string_view topic) {
  const std::string key = Key(topic, partition, offset);
  cluster_.tables().PutRow(stream_fid_, key, RowBytes(key, values));
}

std::shared_ptr<fs::FeedBuffer> ConsumerTest::NewFeed(int partition, std::optional<int64_t> start,
                                                      std::shared_ptr<FakeTopic> topic) {
  // The lambda confines the client's identity to the opening of the stream.
  fs::Result<fs::StreamRef> stream = [&] {
    fs::ScopedIdentity as(streams().identity());
    return streams().OpenStream("/apps/s1", true);
  }();
  EXPECT_OK(stream.status());
  auto feed = std::make_shared<fs::FeedBuffer>(
      consumer_, std::make_unique<fs::QuorelTopicFeed>("/apps/s1", "t", partition, false),
      *std::move(stream), topic != nullptr ? std::move(topic) : topic_, start);
  // Set by hand, as no subscription is made here.
  feed->subscribed_ = true;
  return feed;
}

}  // namespace vorn::test

/*
 * Checks how a topic feed handle identifies a partition and how it caches a producer's send
 * buffer. Handles are built from one full name or from a separate stream and topic, then
 * normalised, after which a path with the cluster prefix and one without it must give the same
 * hash and compare equal. The buffer tests follow shared pointer counts to see when a handle takes
 * a reference and when it lets go.
 */
#include "streams/core/quorel_topic_feed.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "base/murmur_hash.h"
#include "stream_fixture.h"

namespace vorn::fs {
namespace {

class QuorelTopicFeedTest : public test::StreamTest {
 protected:
  // Puts the cluster prefix before a path: in a cluster named "c", "/apps/s1" becomes
  // "/vorn/c/apps/s1".
  std::string Global(std::string_view path) {
    return "/vorn/" + cluster_.name() + std::string(path);
  }

  // A full-name handle, split as the C interface splits it, normalised.
  std::unique_ptr<QuorelTopicFeed> Full(const std::string& stream, std::string_view topic,
                                        int32_t partition) {
    // The lengths leave out the colon: "/apps/s1:t1" is passed with 8 and 2.
    auto feed = std::make_unique<QuorelTopicFeed>(
        stream + ":" + std::string(topic), static_cast<uint32_t>(stream.size()),
        static_cast<uint32_t>(topic.size()), partition, true);
    feed->Normalize();
    return feed;
  }

  // The same handle from two separate strings, also normalised before it is used.
  std::unique_ptr<QuorelTopicFeed> Two(const std::string& stream, std::string_view topic,
                                       int32_t partition) {
    auto feed = std::make_unique<QuorelTopicFeed>(stream, topic, partition, true);
    feed->Normalize();
    return feed;
  }
};

TEST_F(QuorelTopicFeedTest, EitherFormOfAPartitionIsTheSamePartition) {
  ASSERT_OK(QuorelClient::SetClientOptions(300000, true));
  const std::unique_ptr<QuorelTopicFeed> near = Two("/apps/s1", "t1", 3);
  const std::unique_ptr<QuorelTopicFeed> same[] = {Full("/apps/s1", "t1", 3),
                                                   Full(Global("/apps/s1"), "t1", 3),
                                                   Two(Global("/apps/s1"), "t1", 3)};
  // The partition enters as the seed of the topic's hash, and the stream is hashed in its short
  // form. The sum is unsigned, so it may wrap.
  const uint64_t hash = MurmurHash64A("/apps/s1", 0) + MurmurHash64A("t1", 3);
  EXPECT_EQ(near->hash_code(), hash);
  for (const auto& feed : same) {
    EXPECT_EQ(feed->normalized_stream(), "/apps/s1") << feed->stream();
    EXPECT_EQ(feed->hash_code(), hash) << feed->stream();
    // Compared in both directions, as equality has to be symmetric.
    EXPECT_TRUE(near->equals(*feed)) << feed->stream();
    EXPECT_TRUE(feed->equals(*near)) << feed->stream();
  }
  EXPECT_EQ(same[1]->full_name(), "/apps/s1:t1") << "the normalised full name";

  // Each differs from the first handle in one respect. The last is "/apps/s10" behind the cluster
  // prefix, which a comparison of leading characters alone would take for "/apps/s1".
  const std::unique_ptr<QuorelTopicFeed> other[] = {
      Two("/apps/s1", "t1", 4), Two("/apps/s2", "t1", 3), Two("/apps/s1", "t2", 3),
      Two(Global("/apps/s1") + "0", "t1", 3)};
  for (const auto& feed : other) {
    EXPECT_FALSE(near->equals(*feed)) << feed->stream() << " " << feed->partition();
    EXPECT_FALSE(feed->equals(*near)) << feed->stream() << " " << feed->partition();
  }

  // The hash stays what it was when the partition in use changes.
  const std::unique_ptr<QuorelTopicFeed> moving = Two("/apps/s1", "t1", -1);
  // Taken while the partition is still -1; hashing again with 5 as the seed would give another
  // number.
  const uint64_t first = moving->hash_code();
  moving->set_partition(5);
  EXPECT_EQ(moving->hash_code(), first);
}

// Adds nothing: the tests look only at which buffer is returned and how many references it has.
struct Buffer : CachedSendBuffer {};

TEST_F(QuorelTopicFeedTest, ASendBufferIsCachedForItsProducerOnly) {
  // Only the addresses of these two matter; they stand for two producers.
  const int producer = 0, another = 0;
  const std::unique_ptr<QuorelTopicFeed> unfixed = Two("/apps/s1", "t1", -1);
  auto buffer = std::make_shared<Buffer>();
  EXPECT_FALSE(unfixed->caches_send_buffer());
  // A handle with no fixed partition ignores the buffer, so the test keeps the sole reference.
  unfixed->SetCachedSendBufferWithRefCount(&producer, buffer);
  EXPECT_EQ(unfixed->GetCachedSendBufferWithRefCount(&producer), nullptr);
  EXPECT_EQ(buffer.use_count(), 1);

  const std::unique_ptr<QuorelTopicFeed> feed = Two("/apps/s1", "t1", 0);
  feed->SetCachedSendBufferWithRefCount(&producer, buffer);
  // One reference is the test's and one the handle's.
  EXPECT_EQ(buffer.use_count(), 2);
  feed->SetCachedSendBufferWithRefCount(&producer, buffer);
  EXPECT_EQ(buffer.use_count(), 2) << "the cached one again changes nothing";
  EXPECT_EQ(feed->GetCachedSendBufferWithRefCount(&producer), buffer);
  EXPECT_EQ(feed->GetCachedSendBufferWithRefCount(&another), nullptr);

  auto next = std::make_shared<Buffer>();
  // There is one slot per handle, so a buffer for another producer replaces both the old buffer
  // and its owner.
  feed->SetCachedSendBufferWithRefCount(&another, next);
  EXPECT_EQ(buffer.use_count(), 1) << "the old one is let go";
  EXPECT_EQ(feed->GetCachedSendBufferWithRefCount(&producer), nullptr);
  EXPECT_EQ(feed->GetCachedSendBufferWithRefCount(&another), next);
  // Drops the handle's reference and empties the slot, even for the producer that owned it.
  feed->ReleaseCachedSendBuffer();
  EXPECT_EQ(next.use_count(), 1);
  EXPECT_EQ(feed->GetCachedSendBufferWithRefCount(&another), nullptr);
}

}  // namespace
}  // namespace vorn::fs

#include "streams/core/quorel_magic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "streams/core/quorel_config.h"

namespace vorn::fs {
namespace {

// A destroyed object whose memory still holds its bytes, tag and all, as freed memory may: a
// check must go by the list of live objects, not by what the memory says.
struct StaleConfig {
  StaleConfig() {
    auto* config = new (storage) QuorelConfig();
    std::memcpy(image, storage, sizeof image);
    checked_live = QuorelMagic::Is(config, QuorelMagic::kConfig);
  }
  void Destroy() {
    std::launder(reinterpret_cast<QuorelConfig*>(storage))->~QuorelConfig();
    std::memcpy(storage, image, sizeof image);
  }
  bool Is(uint32_t tag) const { return QuorelMagic::Is(storage, tag); }

  alignas(QuorelConfig) unsigned char storage[sizeof(QuorelConfig)];
  unsigned char image[sizeof(QuorelConfig)];
  bool checked_live = false;
};

TEST(QuorelMagic, AnObjectCheckedBeforeItsDestructionIsRefusedAfterIt) {
  // On the thread that checked it, and on one that checked it before another destroyed it.
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "destroyed by another thread" : "destroyed by the checking thread");
    StaleConfig stale;
    ASSERT_TRUE(stale.checked_live);
    EXPECT_TRUE(stale.Is(QuorelMagic::kConfig));  // Checked again, as a sender does.
    EXPECT_FALSE(stale.Is(QuorelMagic::kProducer));
    if (elsewhere) {
      std::thread([&] { stale.Destroy(); }).join();
    } else {
      stale.Destroy();
    }
    EXPECT_FALSE(stale.Is(QuorelMagic::kConfig));
  }
}

// An object of any kind that another thread makes where a checked one was destroyed: the address
// is refused as the old kind and taken as the new one, on the thread that remembers the old.
TEST(QuorelMagic, AnAddressReusedByAnotherThreadIsCheckedAsItsNewKind) {
  struct Object : QuorelMagic {
    explicit Object(uint32_t tag) : QuorelMagic(tag) {}
  };
  const struct {
    uint32_t before;
    uint32_t after;
  } cases[] = {
      {QuorelMagic::kProducer, QuorelMagic::kProducer},
      {QuorelMagic::kProducer, QuorelMagic::kTopicPartition},
      {QuorelMagic::kConsumer, QuorelMagic::kConsumerRecord},
      {QuorelMagic::kTopicPartition, QuorelMagic::kConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.before << " then " << c.after);
    alignas(Object) unsigned char storage[sizeof(Object)];
    auto* object = new (storage) Object(c.before);
    ASSERT_TRUE(QuorelMagic::Is(object, c.before));
    ASSERT_TRUE(QuorelMagic::Is(object, c.before));  // Now remembered by this thread.
    std::thread([&] {
      std::launder(reinterpret_cast<Object*>(storage))->~Object();
      new (storage) Object(c.after);
    }).join();
    EXPECT_EQ(QuorelMagic::Is(storage, c.before), c.before == c.after);
    EXPECT_TRUE(QuorelMagic::Is(storage, c.after));
    std::launder(reinterpret_cast<Object*>(storage))->~Object();
    EXPECT_FALSE(QuorelMagic::Is(storage, c.after));
    EXPECT_FALSE(QuorelMagic::Is(storage, c.before));
  }
}

// A producer closing on one thread refuses its handle while a call-back on another still sends
// with it: the thread that remembers the handle reads the tag as the close clears it.
TEST(QuorelMagic, AHandleClearedOnAnotherThreadIsRefusedByAThreadThatRemembersIt) {
  struct Closing : QuorelMagic {
    Closing() : QuorelMagic(kProducer) {}
    void Close() { ClearMagic(); }
  };
  Closing producer;
  std::atomic<bool> remembered{false};
  std::thread sender([&] {
    EXPECT_TRUE(QuorelMagic::Is(&producer, QuorelMagic::kProducer));
    remembered.store(true, std::memory_order_relaxed);
    while (QuorelMagic::Is(&producer, QuorelMagic::kProducer)) std::this_thread::yield();
  });
  while (!remembered.load(std::memory_order_relaxed)) std::this_thread::yield();
  producer.Close();
  sender.join();
  EXPECT_FALSE(QuorelMagic::Is(&producer, QuorelMagic::kProducer));
}

TEST(QuorelMagic, ARecordIsRefusedOnceDestroyedWhateverItsMemoryHolds) {
  struct Record : QuorelMagic {
    Record() : QuorelMagic(kProducerRecord) {}
  };
  alignas(Record) unsigned char storage[sizeof(Record)];
  unsigned char image[sizeof(Record)];
  auto* record = new (storage) Record();
  std::memcpy(image, storage, sizeof image);
  EXPECT_TRUE(QuorelMagic::Is(record, QuorelMagic::kProducerRecord));
  record->~Record();
  std::memcpy(storage, image, sizeof image);
  EXPECT_FALSE(QuorelMagic::Is(storage, QuorelMagic::kProducerRecord));
}

}  // namespace
}  // namespace vorn::fs

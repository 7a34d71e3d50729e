#include "streams/core/quorel_magic.h"

#include <gtest/gtest.h>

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

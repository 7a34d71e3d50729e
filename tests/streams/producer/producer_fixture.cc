#include "producer_fixture.h"

#include <algorithm>

#include "proto/quorelcommon.pb.h"
#include "support/eventually.h"

namespace vorn::test {

ProducerTest::ProducerTest() {
  fs::QuorelStreamDescriptor auto_create;
  auto_create.mutable_quorelattr()->set_autocreatetopics(true);
  auto_create.mutable_quorelattr()->set_defaultpartitions(4);
  EXPECT_OK(admin().CreateStream("/apps/auto", &auto_create));
}

ProducerTest::~ProducerTest() {
  for (fs::QuorelProducer* producer : producers_) producer->Close();
}

fs::QuorelProducer& ProducerTest::Producer(const std::function<void(fs::QuorelConfig&)>& set,
                                           fs::ProducerOptions options) {
  fs::QuorelConfig config;
  if (set) set(config);
  fs::QuorelProducer* made =
      fs::QuorelProducer::GetProducer(&config, std::move(options), nullptr, false);
  EXPECT_NE(made, nullptr);
  producers_.push_back(made);
  // The refresher's first pass runs at once, over no topics yet; a test that drives passes itself
  // must not meet it later.
  EXPECT_TRUE(Eventually([&] { return made->refresher().passes() > 0; }));
  return *made;
}

void ProducerTest::Close(fs::QuorelProducer& producer) {
  std::erase(producers_, &producer);
  EXPECT_EQ(producer.Close(), 0);
}

}  // namespace vorn::test

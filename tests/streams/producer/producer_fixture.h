#pragma once

#include <string>

#include "streams/core/admin_fixture.h"
#include "streams/producer/quorel_producer.h"

namespace vorn::test {

// The stream fixture with /apps/auto, a stream that creates its topics with 4 partitions when a
// producer writes to them, and producers that close when the test ends.
class ProducerTest : public AdminTest {
 protected:
  ProducerTest();
  ~ProducerTest() override;

  // A producer of the defaults changed by `set`; owned by the fixture.
  fs::QuorelProducer& Producer(const std::function<void(fs::QuorelConfig&)>& set = {},
                               fs::ProducerOptions options = {});
  // Closes a producer made here before the test ends.
  void Close(fs::QuorelProducer& producer);

 private:
  std::vector<fs::QuorelProducer*> producers_;
};

}  // namespace vorn::test

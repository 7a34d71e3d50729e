#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "standin/disturbances.h"

namespace vorn::test {

// A number from the environment, or `otherwise` where it is unset or empty.
inline uint64_t EnvNumber(const char* name, uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

// The seed of a run, from VORN_ENDURANCE_SEED (1 by default). It is printed at once, so that a run
// that crashes still shows what to rerun it with.
inline uint64_t AnnouncedSeed() {
  const uint64_t seed = EnvNumber("VORN_ENDURANCE_SEED", 1);
  std::printf("seed %llu: rerun with VORN_ENDURANCE_SEED=%llu\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return seed;
}

// A workload run proves something only if the stand-in dropped a connection or lost a reply.
inline void ExpectDisturbed(const standin::Disturbances& disturbances) {
  EXPECT_GT(disturbances.count(standin::Disturbances::kDroppedConnection) +
                disturbances.count(standin::Disturbances::kLostReply),
            0u)
      << "the run was too short to disturb anything";
}

}  // namespace vorn::test

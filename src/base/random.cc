#include "base/random.h"

#include <random>

namespace vorn::fs {
namespace {

uint64_t FreshSeed() {
  std::random_device device;
  return uint64_t{device()} << 32 | device();
}

}  // namespace

// SplitMix64, whose whole state is one word of each of the host's threads.
uint64_t RandomU64() {
  thread_local uint64_t state = FreshSeed();
  uint64_t value = state += 0x9e3779b97f4a7c15;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
  value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
  return value ^ (value >> 31);
}

}  // namespace vorn::fs

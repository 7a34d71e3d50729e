// Building and taking apart the row keys of stream tables.

#include <benchmark/benchmark.h>

#include <string>

#include "streams/core/quorel_key_format.h"

namespace vorn::fs {
namespace {

void BM_EncodeMsgKey(benchmark::State& state) {
  int64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QuorelKeyFormat::EncodeMsgKey("orders", 5, 42, ++offset, true));
  }
}
BENCHMARK(BM_EncodeMsgKey);

void BM_DecodeMsgKey(benchmark::State& state) {
  const std::string key = *QuorelKeyFormat::EncodeMsgKey("orders", 5, 42, 1000, false) + "04";
  QuorelKeyFormat::MsgKeyParts parts;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QuorelKeyFormat::DecodeMsgKey(key, &parts));
    benchmark::DoNotOptimize(parts);
  }
}
BENCHMARK(BM_DecodeMsgKey);

void BM_EncodeMsgCount64(benchmark::State& state) {
  std::string chars;
  chars.reserve(16);
  for (auto _ : state) {
    chars.clear();
    benchmark::DoNotOptimize(QuorelKeyFormat::EncodeMsgCount(64, &chars));
    benchmark::DoNotOptimize(chars.data());
  }
}
BENCHMARK(BM_EncodeMsgCount64);

}  // namespace
}  // namespace vorn::fs

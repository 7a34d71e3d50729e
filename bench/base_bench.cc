#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/compressor.h"
#include "base/trace.h"
#include "base/trace/gtrace.h"
#include "base/xor_crc32.h"

namespace {

std::atomic<int64_t> allocations{0};

}  // namespace

// Counts, so that a benchmark can show what it allocates. Not inlined, lest the compiler take the
// pairing of new with free for a mistake.
[[gnu::noinline]] void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}

[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace vorn::fs {
namespace {

std::string TextBlock() {
  std::string text;
  for (unsigned row = 0; text.size() < CompressChunkSize; ++row) {
    StrAppendFormat(&text, "row %u holds the value %u;\n", row, row * row % 97);
  }
  return text.substr(0, CompressChunkSize);
}

// Times `step`, which works on one block.
template <typename Step>
void RunOnBlocks(benchmark::State& state, Step step) {
  step();  // The thread's first call makes its scratch memory.
  const int64_t before = allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(step());
    benchmark::ClobberMemory();
  }
  const int64_t made = allocations - before;
  state.counters["allocations"] = static_cast<double>(made);
  state.SetBytesProcessed(state.iterations() * CompressChunkSize);
}

void DisabledTraceLine(benchmark::State& state) {
  for (auto _ : state) {
    VORN_DEBUG(Client, "never evaluated: %s", TextBlock());
  }
}
BENCHMARK(DisabledTraceLine);

// Includes the line's share of writing the full buffer out.
void AdmittedTraceLine(benchmark::State& state) {
  InitGT(nullptr, "/dev/null").IgnoreError();
  for (auto _ : state) {
    VORN_ERROR(Client, "read of %s at %llu failed, %s(%d)", "/a/b", 8192, Status(EIO));
  }
}
BENCHMARK(AdmittedTraceLine);

void Memcpy(benchmark::State& state) {
  // The target lies half a page off the source: where the two are a few bytes apart modulo 4 KiB,
  // some processors copy many times slower.
  constexpr size_t kDistance = CompressChunkSize + 2048;
  alignas(64) static char area[kDistance + CompressChunkSize];
  const std::string from = TextBlock();
  std::memcpy(area, from.data(), from.size());
  RunOnBlocks(state, [&] { return std::memcpy(area + kDistance, area, CompressChunkSize); });
}
BENCHMARK(Memcpy);

void Checksum(benchmark::State& state) {
  const std::string block = TextBlock();
  RunOnBlocks(state, [&] { return XorCrc32::Compute(block); });
}
BENCHMARK(Checksum);

void Codec(benchmark::State& state) {
  const auto type = static_cast<uint32_t>(state.range(0));
  std::string data = TextBlock();
  std::string block(CompressChunkSize, '\0');
  const auto compress = [&] {
    const iovec room = MakeIov(block);
    uint16_t length = 0;
    uint32_t checksum = 0;
    Compressor::Compress(type, data.data(), data.size(), {&room, 1}, &length, &checksum);
    return length;
  };

  const iovec packed = MakeIov(block.data(), compress());
  const auto decompress = [&] {
    return Compressor::Decompress(type, {&packed, 1}, data.data(), data.size());
  };

  state.SetLabel(CompressionName(type));
  if (state.range(1) == 0) {
    RunOnBlocks(state, compress);
  } else {
    RunOnBlocks(state, decompress);
  }
}
BENCHMARK(Codec)->ArgsProduct({{1, 2, 3}, {0, 1}})->ArgNames({"type", "decompress"});

}  // namespace
}  // namespace vorn::fs

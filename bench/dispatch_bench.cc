#include <benchmark/benchmark.h>

#include "dispatch/engine.h"
#include "dispatch/event.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/wait_group.h"

namespace vorn::fs {
namespace {

// The two thread wake-ups that a blocking request adds to its round trip.
void PostAndWait(benchmark::State& state) {
  for (auto _ : state) {
    Event ran;
    GlobalDispatch::ExecuteAt(kFirstFileQueue, [&ran] { ran.Set(); });
    ran.Wait();
  }
}
BENCHMARK(PostAndWait)->UseRealTime();

// From start to completion, with one wait on the way.
void Operations(benchmark::State& state) {
  constexpr int kInFlight = 64;
  const auto body = [] {
    Event ran;
    GlobalDispatch::Execute([&ran] { ran.Set(); });
    ran.Wait();
    return Status::Ok();
  };
  while (state.KeepRunningBatch(kInFlight)) {
    WaitGroup batch(kInFlight);
    for (int i = 0; i < kInFlight; ++i) {
      StartOperation({}, body, [&batch](Status) { batch.Done(); });
    }
    batch.Wait();
  }
}
BENCHMARK(Operations)->UseRealTime();

}  // namespace
}  // namespace vorn::fs

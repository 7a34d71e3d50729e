#pragma once

// A program linked with `vorn_refused_starts` has its calls of pthread_create and mmap routed
// through this library's, which refuse while told to: for tests of what the library does when it
// can have no thread or no memory map.

namespace vorn::test {

// While set, every new thread is refused with EAGAIN.
void RefuseThreads(bool refused);

// While set, every memory map is refused.
void RefuseMaps(bool refused);

}  // namespace vorn::test

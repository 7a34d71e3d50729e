#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vorn::fs {

// Tells the processor that this thread spins, waiting for another: the spin then takes less from
// a thread that shares the core, and leaves the loop sooner once the wait is over. Any thread.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace vorn::fs

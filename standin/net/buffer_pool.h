#pragma once

#include <cstddef>
#include <memory>

namespace vorn::standin {

// Uninitialised memory for a payload, which a file may keep for long. Any thread.
//
// Touching fresh memory page by page takes several times as long as receiving the bytes that fill
// it. Large buffers are therefore cut from huge pages, and are reused rather than freed; a
// process that uses many has its next slab of them touched ahead of need, on another thread.
std::shared_ptr<char[]> NewBuffer(size_t size);

}  // namespace vorn::standin

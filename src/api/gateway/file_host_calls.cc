// The host calls of files that read or write one vector, and the gateway's statistics area.

#include <cerrno>
#include <cstddef>

#include "vorn/gateway_tables.h"

namespace vorn::fs {
namespace {

// The process's server statistics block; the gateway's area is its end.
constexpr size_t kServerStatsBytes = 6504;
constexpr size_t kObjectStoreStatsOffset = 6232;

}  // namespace

void ReadFile(uint64_t file, iovec* iov, int /*iovcnt*/, int64_t offset, int64_t* got,
              GatewayDone cb, void* arg) {
  if (iov == nullptr) return cb(arg, EINVAL);
  Read(file, iov->iov_base, iov->iov_len, offset, got, nullptr, cb, arg);
}

void WriteFile(uint64_t file, iovec* iov, int /*iovcnt*/, int64_t offset, int64_t* written,
               bool wait, GatewayDone cb, void* arg) {
  if (iov == nullptr) return cb(arg, EINVAL);
  Write(file, iov->iov_base, iov->iov_len, offset, written, wait, cb, arg);
}

void InitPELKStats(uint64_t* area) {
  static std::byte* const block = new std::byte[kServerStatsBytes]();  // Never freed.
  if (area != nullptr) *area = reinterpret_cast<uint64_t>(block + kObjectStoreStatsOffset);
}

}  // namespace vorn::fs

#include "base/guid.h"

#include <uuid/uuid.h>

#include <cstdlib>
#include <mutex>

#include "base/byte_order.h"

namespace vorn::fs {
namespace {

// The platform's generator also stirs random() and seeds it anew with srandom(), and that state is
// the host's. Meanwhile random() runs on a state of our own, and the host's is put back untouched.
void Generate(uuid_t uuid) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  char own[256] = {};
  char* const hosts = initstate(1, own, sizeof own);
  uuid_generate(uuid);
  setstate(hosts);
}

}  // namespace

std::string GenerateGuidAsString() {
  uuid_t uuid;
  Generate(uuid);
  char text[UUID_STR_LEN];
  uuid_unparse_upper(uuid, text);
  return text;
}

uint64_t GenerateUid_64() {
  uuid_t uuid;
  Generate(uuid);
  return LoadLE<uint64_t>(uuid);
}

}  // namespace vorn::fs

#include "base/guid.h"

#include <uuid/uuid.h>

#include "base/byte_order.h"

namespace vorn::fs {

std::string GenerateGuidAsString() {
  uuid_t uuid;
  uuid_generate(uuid);
  char text[UUID_STR_LEN];
  uuid_unparse_upper(uuid, text);
  return text;
}

uint64_t GenerateUid_64() {
  uuid_t uuid;
  uuid_generate(uuid);
  return LoadLE<uint64_t>(uuid);
}

}  // namespace vorn::fs

/*
 * Holds one row read from request to reply: a filter text is parsed and kept for the request's
 * message, then the reply row is bounds-checked and turned into a VornCResult, which stays here
 * until resetResult or the destructor drops it. A get that is used again either calls resetResult
 * first or has its existing result filled anew by setResult.
 */
#include "table/rows/c_get.h"

#include <new>

#include "base/arena.h"
#include "base/trace.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "table/filter/filter_serializer.h"

namespace vorn::fs {

VornCGet::VornCGet() = default;
VornCGet::VornCGet(std::string_view rowKey) : key(rowKey) {}
VornCGet::~VornCGet() { resetResult(); }

FilterMsg* VornCGet::getFilterMsg() {
  if (filterSerializer == nullptr || filterSerializer->topFilter() == nullptr) return nullptr;
  return filterSerializer->getFilterMsg();
}

void VornCGet::releaseFilterMsg(FilterMsg* filter) {
  if (filter != nullptr && filterSerializer != nullptr) filterSerializer->releaseFilterMsg();
}

void VornCGet::resetResult() {
  if (result == nullptr) return;
  if (resultOwned) {
    delete result;
  } else {
    // The arena keeps the bytes, so nothing is deleted, but the destructor must still run: it
    // gives up the result's hold on its arena chain.
    result->~VornCResult();
  }
  result = nullptr;
  resultOwned = false;
}

Status VornCGet::setResult(const iovec* payload, const GetResponse_Row& row, bool isJson,
                           uint64_t schemaVersion, Arena* arena) {
  // An existing result is filled again in place and keeps its kind, since isJson is read only when
  // an arena result is made. On EINVAL the result stays attached with its names and key set.
  if (result == nullptr) {
    if (arena != nullptr) {
      void* memory = arena->AllocateAligned(sizeof(VornCResult));
      result = new (memory) VornCResult();
      result->isJson = isJson;
    } else {
      result = new VornCResult();
      resultOwned = true;
    }
  }
  result->tableNamespace = tableNamespace;
  result->tableName = tableName;
  result->key = key;
  result->schemaVn = schemaVersion;
  // Without this a second document reply would fail, because extractResult refuses a document
  // result whose rowBuffer is already set.
  if (result->isJson) {
    // A result used again takes the new reply's bytes.
    result->rowBuffer = nullptr;
    result->rowBufferLen = 0;
  }
  const auto* data = payload != nullptr ? static_cast<const char*>(payload->iov_base) : nullptr;
  const size_t size = payload != nullptr ? payload->iov_len : 0;
  uint64_t length = 0;
  for (const FamilyValueIndex& family : row.families()) length += family.cflen();
  // Testing the offset first keeps size - offset from wrapping. With 100 bytes and offset 40,
  // families of 30 and 30 bytes just fit, while 30 and 31 are EINVAL. A row whose families hold no
  // bytes passes without a payload.
  if (length != 0 && (data == nullptr || row.offset() > size || length > size - row.offset())) {
    return Status(EINVAL);
  }
  return result->extractResult(data, row);
}

}  // namespace vorn::fs

namespace vorn::fs {

Status VornCGet::setFilter(const char* text, int32_t length) {
  // The old filter goes before any check, so a failed call never leaves the previous one active.
  filterSerializer.reset();
  // A length of 0 is not refused here; the parser decides about it.
  if (text == nullptr || length < 0) return Status(EINVAL);
  const std::string_view filter(text, static_cast<size_t>(length));
  auto serializer = std::make_unique<FilterSerializer>(filter);
  if (serializer->parseFilter() == nullptr) {
    VORN_ERROR(LibTableApi, "Could not serialize filter string: %s", filter);
    return Status(EINVAL);
  }
  filterSerializer = std::move(serializer);
  return Status::Ok();
}

}  // namespace vorn::fs

/*
 * Serializes an empty document whose update and delete times are both 1 and hands out a view of
 * the bytes. If that fails, the error is logged and the empty string is kept, as the build is not
 * tried again.
 */
#include "table/core/family_delete.h"

#include <string>

#include "base/arena.h"
#include "base/trace.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_writer.h"

namespace vorn::fs {
namespace {

std::string Build() {
  Arena arena;
  Document* document = Document::NewRoot(arena);
  document->times().update_time = {.time = 1, .uniq = 0};
  document->times().delete_time = {.time = 1, .uniq = 0};
  document->SortChildren();
  const Result<std::string_view> bytes =
      SerializeToArena(*document, arena, {.keep_field_times = true});
  if (!bytes.ok()) {
    VORN_ERROR(Client, "Serialize failed for family delete\n");
    return {};
  }
  // Copied, since the arena ends with this function.
  return std::string(*bytes);
}

}  // namespace

std::string_view initJsonCFDeleteBuf() {
  static const std::string* const bytes = new std::string(Build());  // Never destroyed.
  return *bytes;
}

}  // namespace vorn::fs

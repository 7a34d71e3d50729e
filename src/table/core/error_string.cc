/*
 * Builds the text for a failed row request, looking up the family's name in the table's schema
 * when the reply explains a refusal.
 */
#include "table/core/error_string.h"

#include "base/error_text.h"
#include "base/format.h"
#include "proto/dbserver.pb.h"
#include "table/core/table.h"

namespace vorn::fs {
namespace {

const char* ActionText(int action) {
  switch (action) {
    case 1:
      return "READ";
    case 2:
      return "WRITE";
    case 3:
      return "APPEND";
    default:
      return "UNKNOWN";
  }
}

}  // namespace

std::string ErrorString(const Table& table, std::string_view user, int err,
                        const AccessResponse* access) {
  // Without a reply, an err of 0 gives "Success 0". With one, err is ignored and the text shows
  // 13.
  if (access == nullptr) return StrFormat("%s %d", err == 0 ? "Success" : ErrorText(err), err);
  SchemaFamily family;
  // An id that the schema cannot resolve leaves the name empty.
  const std::string family_name =
      table.GetSchemaFamily(access->cfid(), &family).ok() ? family.name() : "";
  return StrFormat("Permission denied(13), action=%s, user=%s, family=%s:%s",
                   ActionText(access->action()), user, family_name, access->qualifier());
}

}  // namespace vorn::fs

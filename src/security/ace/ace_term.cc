/*
 * Turns one term of an access expression into the item that the compiled form holds: names of
 * users and groups become ids, times become seconds and sizes become bytes. checkExpression first
 * runs CheckShape, which guarantees the known letter, the colon and the non-empty value that
 * ConvertValue and its helpers rely on. The finished item is then parsed by AceTokenList, so no
 * item is returned that its own reader would refuse.
 */
#include "security/ace/ace_term.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/strings.h"
#include "security/ace/ace_tokens.h"
#include "security/user_database.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kSecondsPerDay = 86400;

Status RefuseValue(std::string_view term) {
  return RefuseExpression("Value is missing or out of range exp: %s\n", term);
}

std::string_view ValueOf(std::string_view term) { return term.substr(2); }

// The number before the unit, times `factor`. As with atoi, what follows the digits is ignored.
Result<std::string> Scale(std::string_view term, uint64_t factor) {
  std::string_view text = ValueOf(term);
  if (text.starts_with('+')) text.remove_prefix(1);
  const std::optional<uint64_t> number =
      ParseNumber<uint64_t>(text.substr(0, text.find_first_not_of("0123456789")));
  // Comparing with the quotient finds an overflow before the product can wrap. For "s:3k" the
  // number is 3 and the factor 1024, which gives "3072".
  if (!number || *number > std::numeric_limits<uint64_t>::max() / factor) return RefuseValue(term);
  return std::to_string(*number * factor);
}

Result<std::string> ConvertTime(std::string_view term) {
  if (term.ends_with('d')) return Scale(term, kSecondsPerDay);
  if (term.ends_with('s')) return Scale(term, 1);
  return RefuseExpression(term[0] == 'a' ? "Expected 'd' or 's' at the end of atime exp: %s \n"
                                         : "Expected 'd' or 's' at the end of mtime exp: %s \n",
                          term);
}

Result<std::string> ConvertSize(std::string_view term) {
  const size_t power_of_1024 = std::string_view("bkmg").find(term.back());
  if (power_of_1024 == term.npos) {
    return RefuseExpression("Expected 'g' or 'm' or 'k' or 'b' at the end of size exp: %s \n",
                            term);
  }
  // The unit's place in "bkmg" sets the shift: 'b' is at 0 and multiplies by 1, 'm' is at 2 and
  // shifts by 20 bits, a factor of 1048576.
  return Scale(term, uint64_t{1} << (10 * power_of_1024));
}

Result<std::string> ConvertRole(std::string_view term) {
  const std::string_view name = ValueOf(term);
  // Tests the characters only. A name that is too long is refused by the final check in
  // checkExpression.
  const auto bad = std::ranges::find_if_not(name, AceTokenList::IsRoleCharacter);
  if (bad != name.end()) {
    return RefuseExpression(
        "Expected alphanumaric or '-' or '_' only for role names char: %c exp: %s\n", *bad, term);
  }
  return std::string(name);
}

Result<std::string> GetUserId(const std::string& name) {
  const Result<SystemUser> user = FindUserByName(name);
  if (user.ok()) return std::to_string(user->uid);
  SecurityError("Failed to resolve uid for user: %s\n", name);
  return Status(ENOENT);
}

Result<std::string> GetGroupId(const std::string& name) {
  const Result<SystemGroup> group = FindGroupByName(name);
  if (group.ok()) return std::to_string(group->gid);
  SecurityError("Failed to resolve gid for group: %s\n", name);
  return Status(ENOENT);
}

Result<std::string> convertToId(std::string_view term) {
  const std::string value(ValueOf(term));
  // Digits are taken as an id without a lookup, so an account whose name is all digits cannot be
  // given by name.
  if (IsAllDigits(value)) return value;
  return term[0] == 'u' ? GetUserId(value) : GetGroupId(value);
}

Result<std::string> ConvertValue(std::string_view term) {
  switch (term[0]) {
    case 'a':
    case 'm':
      return ConvertTime(term);
    case 's':
      return ConvertSize(term);
    case 'r':
      return ConvertRole(term);
    // Only 'u' and 'g' get here, because CheckShape has refused 'p' and every unknown letter.
    default:
      return convertToId(term);
  }
}

Status CheckShape(std::string_view term) {
  if (std::string_view("ugrpmas").find(term[0]) == term.npos) {
    return RefuseExpression("Expected permission to start with one of 'ugrpms' exp: %s\n", term);
  }
  if (term[0] == 'p') return RefuseExpression("Expected 'p' to be by itself. exp: %s\n", term);
  // The length is tested first, since a term of one letter has no term[1].
  if (term.size() < 2 || term[1] != ':') {
    return RefuseExpression("Expected ':' to follow 'urgmas' exp: %s\n", term);
  }
  if (term.size() == 2) {
    return RefuseExpression(
        "Expected username/groupname/rolename/mtime/atime to follow ':' exp: %s\n", term);
  }
  return Status::Ok();
}

}  // namespace

Result<std::string> checkExpression(std::string_view term) {
  VORN_TRY(CheckShape(term));
  VORN_ASSIGN(const std::string value, ConvertValue(term));

  // The reader has the last word on widths and lengths.
  std::string item = StrFormat(" %c:%s", term[0], value);
  // Catches what the converters let through: "u:4294967295" is all digits, but the reader reserves
  // the highest 32-bit number.
  if (!AceTokenList::IsAceExprValid(item)) return RefuseValue(term);
  return item;
}

}  // namespace vorn::fs

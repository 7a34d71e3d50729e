/*
 * Turns a compiled expression back into infix text for display. The parsed tokens are run on a
 * stack of strings: a term pushes its text, and an operator replaces its operands with the
 * combined text. User and group ids are shown by name where the lookup succeeds, otherwise as
 * numbers.
 */
#include <vector>

#include "base/format.h"
#include "security/ace/ace_tokens.h"
#include "security/ace/ace_utils.h"
#include "security/user_database.h"

namespace vorn::fs {
namespace {

// "u:" and the user's name, or nothing for a uid without one.
std::optional<std::string> GetUsername(uint32_t uid) {
  const Result<SystemUser> user = FindUserById(uid);
  // Any failed lookup counts as no name, and the caller then prints the number, as in "u:1001".
  return user.ok() ? std::optional("u:" + user->name) : std::nullopt;
}

std::optional<std::string> GetGroupname(uint32_t gid) {
  const Result<SystemGroup> group = FindGroupById(gid);
  return group.ok() ? std::optional("g:" + group->name) : std::nullopt;
}

std::string GetTokenStr(const AceToken& term) {
  const auto id = static_cast<uint32_t>(term.value);
  switch (term.type) {
    case 'p':
      return "p";
    case 'r':
      return "r:" + term.name;
    case 'u':
      return GetUsername(id).value_or(StrFormat("u:%u", id));
    case 'g':
      return GetGroupname(id).value_or(StrFormat("g:%u", id));
    default:
      return StrFormat("%c:%lu", term.type, term.value);
  }
}

// A valid list has the operands for every operator, and leaves one.
std::string GetInfixExprFromTokenList(const AceTokenList& list) {
  std::vector<std::string> operands;
  for (const AceToken& token : list.tokens()) {
    if (!AceTokenList::IsOperator(token.type)) {
      operands.push_back(GetTokenStr(token));
    } else if (token.type == '!') {
      // Needs no parentheses of its own, as a combined operand already has them: "!(A | B)".
      operands.back().insert(0, 1, '!');
    } else {
      // The right operand was pushed last, so it comes off first.
      const std::string right = std::move(operands.back());
      operands.pop_back();
      // A B & C | becomes "((A & B) | C)", so & and | never meet on one level.
      operands.back() = StrFormat("(%s %c %s)", operands.back(), token.type, right);
    }
  }
  // An empty list gives an empty string, whereas text that cannot be parsed gives nullopt in
  // ToInfix.
  return operands.empty() ? std::string() : operands.back();
}

}  // namespace

std::optional<std::string> AceUtils::ToInfix(std::string_view compiled) {
  const std::optional<AceTokenList> list = AceTokenList::ParseAceExpr(compiled);
  if (!list) return std::nullopt;
  return GetInfixExprFromTokenList(*list);
}

}  // namespace vorn::fs

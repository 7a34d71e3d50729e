#include <vector>

#include "base/format.h"
#include "security/ace/ace_tokens.h"
#include "security/ace/ace_utils.h"
#include "security/user_database.h"

namespace vorn::fs {
namespace {

template <typename Record>
std::string NameOrNumber(const Result<Record>& record, uint64_t id) {
  return record.ok() ? record->name : std::to_string(id);
}

std::string GetTokenStr(const AceToken& term) {
  const auto id = static_cast<uint32_t>(term.value);
  switch (term.type) {
    case 'p':
      return "p";
    case 'r':
      return "r:" + term.name;
    case 'u':
      return "u:" + NameOrNumber(FindUserById(id), id);
    case 'g':
      return "g:" + NameOrNumber(FindGroupById(id), id);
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
      operands.back().insert(0, 1, '!');
    } else {
      const std::string right = std::move(operands.back());
      operands.pop_back();
      operands.back() = StrFormat("(%s %c %s)", operands.back(), token.type, right);
    }
  }
  return operands.empty() ? std::string() : operands.back();
}

}  // namespace

std::optional<std::string> AceUtils::ToInfix(std::string_view compiled) {
  const std::optional<AceTokenList> list = AceTokenList::ParseAceExpr(compiled);
  if (!list) return std::nullopt;
  return GetInfixExprFromTokenList(*list);
}

}  // namespace vorn::fs

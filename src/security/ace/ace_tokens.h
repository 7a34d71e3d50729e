#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {

// One item of a compiled access-control expression.
struct AceToken {
  char type = 0;       // A term's letter (a, g, m, p, r, s or u), or the operator (!, & or |).
  uint64_t value = 0;  // The id, seconds or bytes; also the number of a role written in digits.
  std::string name;    // A role as it was written.
};

// The items of a valid compiled expression, in postfix order.
class AceTokenList {
 public:
  // Nothing if `compiled` is not valid. An empty text is valid and has no items.
  static std::optional<AceTokenList> ParseAceExpr(std::string_view compiled);
  static bool IsAceExprValid(std::string_view compiled) {
    return ParseAceExpr(compiled).has_value();
  }

  static bool IsOperator(char c) { return c == '!' || c == '&' || c == '|'; }
  static bool IsRoleCharacter(char c);

  const std::vector<AceToken>& tokens() const { return tokens_; }

  // Whether the expression is a plain disjunction, or a plain conjunction.
  bool only_or() const { return !Has('&') && !Has('!'); }
  bool only_and() const { return !Has('|') && !Has('!'); }

 private:
  bool Has(char type) const;

  std::vector<AceToken> tokens_;
};

}  // namespace vorn::fs

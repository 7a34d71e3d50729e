/*
 * Reads a compiled access expression from left to right and checks in the same pass that it is
 * well-formed postfix. ParseAceExpr owns the loop, and TakeToken and its helpers cut each item off
 * the front of one shared view. Item syntax is judged by TakeToken, while the balance of operands
 * and operators is judged by the count that ParseAceExpr keeps.
 */
#include "security/ace/ace_tokens.h"

#include <algorithm>
#include <limits>

#include "base/strings.h"

namespace vorn::fs {
namespace {

// The limits count leading zeros too. A 32-bit number needs at most 10 digits and a 64-bit one 20,
// so there is room for some padding.
constexpr size_t kMaxUintDigits = 15;
constexpr size_t kMaxUlongDigits = 31;
constexpr size_t kMaxRoleLength = 64;

// An "a:" term is not recognised here, so it needs a blank or an operator before it.
bool IsNextTokenStart(std::string_view text) {
  if (text[0] == ' ' || AceTokenList::IsOperator(text[0])) return true;
  // A letter starts a term only if a colon follows, so "r:dogg:20" splits into the role "dog" and
  // the term "g:20".
  return text.substr(1).starts_with(':') && std::string_view("gmrsu").find(text[0]) != text.npos;
}

// Removes and returns what stands before the next item.
std::string_view TakeValue(std::string_view* rest) {
  size_t length = 0;
  while (length < rest->size() && !IsNextTokenStart(rest->substr(length))) ++length;
  const std::string_view value = rest->substr(0, length);
  rest->remove_prefix(length);
  return value;
}

// All ones is no value: readers use it to say that there was none.
template <typename Number>
std::optional<uint64_t> ExtractNumber(std::string_view digits, size_t max_digits) {
  // If parsing fails, the empty result differs from the maximum below and is returned as it is.
  const std::optional<Number> number = ParseNumber<Number>(digits);
  if (digits.size() > max_digits || number == std::numeric_limits<Number>::max()) {
    return std::nullopt;
  }
  return number;
}

std::optional<uint64_t> ExtractUint(std::string_view digits) {
  return ExtractNumber<uint32_t>(digits, kMaxUintDigits);
}

std::optional<uint64_t> ExtractUlong(std::string_view digits) {
  return ExtractNumber<uint64_t>(digits, kMaxUlongDigits);
}

std::optional<AceToken> ReadRole(std::string_view name) {
  const bool valid = !name.empty() && name.size() <= kMaxRoleLength &&
                     std::ranges::all_of(name, AceTokenList::IsRoleCharacter);
  if (!valid) return std::nullopt;
  // The role "1001" also carries the value 1001. A name that is no usable number gets 0 and stays
  // valid.
  return AceToken{'r', ExtractUint(name).value_or(0), std::string(name)};
}

// Removes and returns the item at the front of `rest`.
std::optional<AceToken> TakeToken(std::string_view* rest) {
  // Needs a non-empty `rest`. After a failure the text is partly consumed, so the caller has to
  // give up.
  const char type = rest->front();
  rest->remove_prefix(1);
  if (AceTokenList::IsOperator(type)) return AceToken{type};

  // 'p' is not in this list, which makes it invalid as part of a longer expression.
  if (std::string_view("agmrsu").find(type) == rest->npos || !rest->starts_with(':')) {
    return std::nullopt;
  }
  rest->remove_prefix(1);
  const std::string_view value = TakeValue(rest);
  if (type == 'r') return ReadRole(value);

  const std::optional<uint64_t> number = type == 's' ? ExtractUlong(value) : ExtractUint(value);
  if (!number) return std::nullopt;
  return AceToken{type, *number};
}

size_t OperandCount(char type) {
  if (type == '!') return 1;
  return AceTokenList::IsOperator(type) ? 2 : 0;
}

void SkipBlanks(std::string_view* rest) {
  while (rest->starts_with(' ')) rest->remove_prefix(1);
}

}  // namespace

std::optional<AceTokenList> AceTokenList::ParseAceExpr(std::string_view compiled) {
  AceTokenList list;
  if (compiled.empty()) return list;

  SkipBlanks(&compiled);
  // Leading blanks are gone by now, but "p " with a blank behind it does not match and is refused.
  if (compiled == "p") {
    list.tokens_.push_back({'p'});
    return list;
  }

  // Counts the operands that no operator has used yet. For " u:1001 g:20 g:30 | &" it goes 1, 2,
  // 3, 2, 1.
  size_t pending = 0;
  for (; !compiled.empty(); SkipBlanks(&compiled)) {
    std::optional<AceToken> token = TakeToken(&compiled);
    // Testing the count first keeps the unsigned subtraction below from wrapping, as it would for
    // a leading "&".
    if (!token || pending < OperandCount(token->type)) return std::nullopt;
    pending = pending - OperandCount(token->type) + 1;
    list.tokens_.push_back(*std::move(token));
  }
  // "g:1 g:2" leaves 2 and a text of blanks leaves 0, so both are refused.
  if (pending != 1) return std::nullopt;
  return list;
}

bool AceTokenList::IsRoleCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool AceTokenList::Has(char type) const {
  return std::ranges::find(tokens_, type, &AceToken::type) != tokens_.end();
}

}  // namespace vorn::fs

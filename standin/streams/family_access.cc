/*
 * Decides whether a user may use a right on a column family. Access expressions are in postfix
 * order and are worked out on a stack of truth values, each term being tested against the user's
 * ids. Whatever cannot be parsed denies access.
 */
#include "standin/streams/family_access.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "standin/credentials.h"

namespace vorn::standin {
namespace {

// One term: "p", "u:N" or "g:N"; nothing when it is none of them.
std::optional<bool> Term(std::string_view word, const Credentials& who) {
  if (word == "p") return true;
  if (word.size() < 3 || word[1] != ':') return std::nullopt;
  uint32_t id = 0;
  const auto [end, error] = std::from_chars(word.data() + 2, word.data() + word.size(), id);
  // The number must fill the rest of the word: "g:12x" is no term.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  if (word[0] == 'u') return who.uid == id;
  if (word[0] == 'g') return std::ranges::count(who.gids, id) != 0;
  return std::nullopt;
}

}  // namespace

// For user 5 outside group 7, "u:5 g:7 ! &" stacks true, false, turns the second to true, and ends
// with true.
bool ExpressionAllows(std::string_view expression, const Credentials& who) {
  std::vector<bool> stack;
  size_t at = 0;
  while (at < expression.size()) {
    const size_t space = expression.find(' ', at);
    const std::string_view word = expression.substr(
        at, space == std::string_view::npos ? std::string_view::npos : space - at);
    at = space == std::string_view::npos ? expression.size() : space + 1;
    if (word.empty()) continue;
    if (word == "|" || word == "&") {
      if (stack.size() < 2) return false;
      const bool b = stack.back();
      stack.pop_back();
      const bool a = stack.back();
      stack.back() = word == "|" ? (a || b) : (a && b);
    } else if (word == "!") {
      if (stack.empty()) return false;
      stack.back() = !stack.back();
    } else {
      const std::optional<bool> term = Term(word, who);
      if (!term) return false;
      stack.push_back(*term);
    }
  }
  // Exactly one value must remain, so "p p" and an empty expression are refused.
  return stack.size() == 1 && stack.back();
}

bool FamilyAllows(const fs::ColumnFamilyAttr& family, fs::DBAccessType right,
                  const Credentials& who) {
  for (const fs::AccessControlExpression& ace : family.aces()) {
    // The first entry for the right decides; later ones are not read.
    if (ace.accesstype() == right) return ExpressionAllows(ace.expression(), who);
  }
  return true;
}

}  // namespace vorn::standin

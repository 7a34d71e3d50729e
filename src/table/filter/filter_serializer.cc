#include "table/filter/filter_serializer.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "base/check.h"
#include "base/trace.h"

namespace vorn::fs {
namespace {

// The tokens of the operator stack, with the precedence of each: a lower number binds tighter.
enum class Operator : uint8_t { kLeftParen, kSkip, kWhile, kAnd, kOr };

struct OperatorToken {
  std::string_view text;
  uint32_t precedence;
};

constexpr OperatorToken kOperators[] = {
    {"(", 0}, {"SKIP", 1}, {"WHILE", 1}, {"AND", 2}, {"OR", 3},
};

const OperatorToken& Token(Operator op) { return kOperators[static_cast<size_t>(op)]; }

bool hasHigherPriority(Operator a, Operator b) { return Token(a).precedence < Token(b).precedence; }

using Operands = std::vector<std::unique_ptr<VornCFilter>>;

// One parse: the two stacks over the text, and how many parentheses are open.
struct Parse {
  std::string_view text;
  std::vector<Operator> operators;
  Operands operands;
  uint32_t openParens = 0;
};

bool Blank(char c) { return c == ' '; }

// A binary operator needs ')' or a blank before it; a prefix operator may also start the text or
// follow '('. Both need a blank or '(' after them, so "OR" at the text's end is a filter's name.
bool OperatorAt(std::string_view text, size_t pos, Operator op, bool binary) {
  const std::string_view word = Token(op).text;
  if (pos + word.size() >= text.size() || text.substr(pos, word.size()) != word) return false;
  const char after = text[pos + word.size()];
  if (!Blank(after) && after != '(') return false;
  if (pos == 0) return !binary;
  const char before = text[pos - 1];
  return before == ')' || Blank(before) || (!binary && before == '(');
}

bool checkForOr(std::string_view text, size_t pos) {
  return OperatorAt(text, pos, Operator::kOr, true);
}
bool checkForAnd(std::string_view text, size_t pos) {
  return OperatorAt(text, pos, Operator::kAnd, true);
}
bool checkForSkip(std::string_view text, size_t pos) {
  return OperatorAt(text, pos, Operator::kSkip, false);
}
bool checkForWhile(std::string_view text, size_t pos) {
  return OperatorAt(text, pos, Operator::kWhile, false);
}

std::optional<Operator> OperatorStartingAt(std::string_view text, size_t pos) {
  if (checkForOr(text, pos)) return Operator::kOr;
  if (checkForAnd(text, pos)) return Operator::kAnd;
  if (checkForSkip(text, pos)) return Operator::kSkip;
  if (checkForWhile(text, pos)) return Operator::kWhile;
  return std::nullopt;
}

std::unique_ptr<VornCFilter> TakeOperand(Parse& parse) {
  if (parse.operands.empty()) return nullptr;
  std::unique_ptr<VornCFilter> top = std::move(parse.operands.back());
  parse.operands.pop_back();
  return top;
}

// Refuses nesting deeper than the walks of a tree may go.
bool TooDeep(uint32_t depth) {
  if (depth <= VornCFilter::kMaxDepth) return false;
  VORN_ERROR(LibTableApi, "Filter nested deeper than %d levels", VornCFilter::kMaxDepth);
  return true;
}

bool PushNode(Parse& parse, std::unique_ptr<VornCFilter> node) {
  if (TooDeep(node->depth())) return false;
  parse.operands.push_back(std::move(node));
  return true;
}

// A run of the same binary operator on the stack becomes one list, its children in text order.
bool PopList(Parse& parse, Operator op, const char* missing) {
  Operands children;
  while (!parse.operators.empty() && parse.operators.back() == op) {
    std::unique_ptr<VornCFilter> operand = TakeOperand(parse);
    if (operand == nullptr) break;
    children.push_back(std::move(operand));
    parse.operators.pop_back();
  }
  std::unique_ptr<VornCFilter> first = TakeOperand(parse);
  if (first == nullptr) {
    VORN_ERROR(LibTableApi, missing);
    return false;
  }
  children.push_back(std::move(first));
  std::reverse(children.begin(), children.end());
  return PushNode(
      parse, std::make_unique<FilterList>(op == Operator::kAnd ? FilterList::kAnd : FilterList::kOr,
                                          std::move(children)));
}

template <typename Wrapper>
bool PopWrapper(Parse& parse, const char* missing) {
  parse.operators.pop_back();
  std::unique_ptr<VornCFilter> inner = TakeOperand(parse);
  if (inner == nullptr) {
    VORN_ERROR(LibTableApi, missing);
    return false;
  }
  return PushNode(parse, std::make_unique<Wrapper>(std::move(inner)));
}

// Applies the operator on top of the stack, which puts its result on the operand stack.
bool popArguments(Parse& parse) {
  switch (parse.operators.back()) {
    case Operator::kLeftParen:  // never closed: what it holds stands alone
      parse.operators.pop_back();
      --parse.openParens;
      if (parse.operands.empty()) {
        VORN_ERROR(LibTableApi, "Incorrect Filter String");
        return false;
      }
      return true;
    case Operator::kOr:
      return PopList(parse, Operator::kOr,
                     "Incorrect input string - an OR needs two filters - last one");
    case Operator::kAnd:
      return PopList(parse, Operator::kAnd,
                     "Incorrect input string - an AND needs two filters - last one");
    case Operator::kSkip:
      return PopWrapper<SkipFilter>(parse, "Incorrect input string - a SKIP wraps a filter");
    case Operator::kWhile:
      return PopWrapper<WhileFilter>(parse, "Incorrect input string - a WHILE wraps a filter");
  }
  VORN_ERROR(LibTableApi, "Incorrect arguments on operStack");
  return false;
}

// Applies the stacked operators that bind tighter than the incoming one; one of equal precedence
// stays, which is what gathers a run of ANDs or ORs into one list.
bool reduce(Parse& parse, Operator incoming) {
  while (!parse.operators.empty() && parse.operators.back() != Operator::kLeftParen &&
         hasHigherPriority(parse.operators.back(), incoming)) {
    if (!popArguments(parse)) return false;
  }
  return true;
}

bool OpenParen(Parse& parse) {
  if (TooDeep(parse.openParens + 1)) return false;
  ++parse.openParens;
  parse.operators.push_back(Operator::kLeftParen);
  return true;
}

bool CloseParen(Parse& parse) {
  if (parse.operators.empty()) return false;
  while (parse.operators.back() != Operator::kLeftParen) {
    if (!popArguments(parse)) return false;
    if (parse.operators.empty()) {
      VORN_ERROR(LibTableApi, "Mismatched parenthesis");
      return false;
    }
  }
  parse.operators.pop_back();
  --parse.openParens;
  return true;
}

// Reads the token at `pos` and leaves `pos` on its last character.
bool ReadToken(Parse& parse, size_t& pos) {
  const char c = parse.text[pos];
  if (c == ' ' || c == '\t') return true;
  if (c == '(') return OpenParen(parse);
  if (const std::optional<Operator> op = OperatorStartingAt(parse.text, pos)) {
    if (!reduce(parse, *op)) return false;
    parse.operators.push_back(*op);
    pos += Token(*op).text.size() - 1;
    return true;
  }
  if (c == ')') return CloseParen(parse);
  std::unique_ptr<VornCFilter> filter =
      VornCFilter::extractFilter(parse.text, static_cast<uint32_t>(pos));
  if (filter == nullptr) {
    VORN_ERROR(LibTableApi, "Error extracting filter %d", pos);
    return false;
  }
  pos += filter->filterLen() - 1;
  parse.operands.push_back(std::move(filter));
  return true;
}

bool ReadAll(Parse& parse) {
  for (size_t pos = 0; pos < parse.text.size(); ++pos) {
    if (!ReadToken(parse, pos)) return false;
  }
  while (!parse.operators.empty()) {
    if (!popArguments(parse)) return false;
  }
  return true;
}

// Filters written side by side without an operator: all but the top one are dropped.
void DropLeftOvers(Operands& leftOvers) {
  VORN_ERROR(LibTableApi, "Stack still has %d - ", leftOvers.size());
  for (size_t i = 0; i < leftOvers.size(); ++i) {
    VORN_ERROR(LibTableApi, " %d: %s", i, leftOvers[leftOvers.size() - 1 - i]->name());
  }
  leftOvers.clear();
}

}  // namespace

FilterMsg* FilterSerializer::parseFilter() {
  Parse parse{.text = text_};
  if (text_.size() > std::numeric_limits<uint32_t>::max()) {
    VORN_ERROR(LibTableApi, "Error extracting filter %d", std::numeric_limits<uint32_t>::max());
    return nullptr;
  }
  if (!ReadAll(parse) || parse.operands.empty()) return nullptr;
  topFilter_ = std::move(parse.operands.back());
  parse.operands.pop_back();
  FilterMsg* message = topFilter_->getFilterMsg();
  if (!parse.operands.empty()) DropLeftOvers(parse.operands);
  return message;
}

FilterMsg* FilterSerializer::getFilterMsg() {
  VORN_CHECK(topFilter_ != nullptr);
  return topFilter_->getFilterMsg();
}

void FilterSerializer::releaseFilterMsg() {
  if (topFilter_ != nullptr) topFilter_->releaseFilterMsg();
}

}  // namespace vorn::fs

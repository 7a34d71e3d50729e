/*
 * Compiles an infix access expression to postfix, where operators follow their operands. Take
 * collects characters into term_ until an operator or parenthesis ends it; EndTerm then has it
 * checked and writes it out at once, while operators wait in their level. With terms A, B and C,
 * "A & !(B | C)" comes out in the order A B C | ! &. has_operand_ tells whether an operand or an
 * operator may come next. The state is not reset, so each expression needs a new AceCompiler.
 */
#include <vector>

#include "base/strings.h"
#include "security/ace/ace_term.h"
#include "security/ace/ace_tokens.h"
#include "security/ace/ace_utils.h"

namespace vorn::fs {
namespace {

// A shunting yard that takes the infix text one character at a time.
class AceCompiler {
 public:
  Result<std::string> Compile(std::string_view infix) {
    for (index_ = 0; index_ < infix.size(); ++index_) VORN_TRY(Take(infix[index_]));
    // No operator follows the last term, so it is ended here.
    VORN_TRY(EndTerm());
    // Also refuses text that is blank or ends in an operator, as in "A &".
    if (!has_operand_)
      return RefuseExpression("Expression ended with operator index: %d\n", index_);
    if (levels_.size() > 1) return RefuseExpression("Mismatched parentheses index: %d\n", index_);
    WriteOperators();
    return compiled_;
  }

 private:
  // One level of parentheses.
  struct Level {
    char joined_by = 0;     // The one of & and | that this level uses, once it has used one.
    std::string operators;  // Those that still wait for their operands, innermost last.
  };

  Status Take(char c) {
    // Whitespace is dropped without ending a term, so one split by a space is joined again.
    if (kWhitespace.find(c) != kWhitespace.npos) return Status::Ok();
    if (c != '(' && c != ')' && !AceTokenList::IsOperator(c)) return ExtendTerm(c);

    VORN_TRY(EndTerm());
    if (c == '(') return Open();
    if (c == ')') return Close();
    return c == '!' ? Negate() : Combine(c);
  }

  Status ExtendTerm(char c) {
    // Only a closing parenthesis leaves this set here, as in "(A) B"; an operator would have
    // cleared it.
    if (has_operand_) {
      return RefuseExpression("Expected operator and got expression instead index %d\n", index_);
    }
    term_ += c;
    return Status::Ok();
  }

  Status EndTerm() {
    if (term_.empty()) return Status::Ok();
    const Result<std::string> item = checkExpression(term_);
    if (!item.ok()) {
      SecurityError("checkExpression failed\n");
      return item.status();
    }
    compiled_ += *item;
    term_.clear();
    has_operand_ = true;
    return Status::Ok();
  }

  Status Open() {
    if (has_operand_) {
      return RefuseExpression("Expected parentheses to follow operator index: %d\n", index_);
    }
    levels_.emplace_back();
    return Status::Ok();
  }

  Status Close() {
    if (!has_operand_) {
      return RefuseExpression("Expected expression to proceed end parentheses index: %d\n", index_);
    }
    // The outermost level must stay, since every later step uses levels_.back().
    if (levels_.size() == 1) return RefuseExpression("Mismatched parenthesies index: %d\n", index_);
    WriteOperators();
    // has_operand_ stays true, so the whole group now serves as one operand of the outer level.
    levels_.pop_back();
    return Status::Ok();
  }

  Status Negate() {
    if (has_operand_) {
      return RefuseExpression("Expected 'not' to proceed expression index:%d\n", index_);
    }
    levels_.back().operators += '!';
    // Waits until its operand is complete, which may be a whole group; the next & or | or the end
    // of the level writes it.
    return Status::Ok();
  }

  Status Combine(char op) {
    if (!has_operand_) {
      return RefuseExpression("Expected expression, operator \" %c \" was given\n", op);
    }
    Level& level = levels_.back();
    // "A & B | C" is refused, but "(A & B) | C" passes, as the inner level has its own joined_by.
    if (level.joined_by != 0 && level.joined_by != op) {
      return RefuseExpression(
          "Cannot combine & and | without using parenthesies ( ) index: %d op: %c\n", index_, op);
    }
    level.joined_by = op;

    // As & and | never share a level, all that waits here binds at least as tightly.
    WriteOperators();
    level.operators += op;
    has_operand_ = false;
    return Status::Ok();
  }

  void WriteOperators() {
    // Last in, first out: a waiting "&!" is written as ! and then &, so the negation applies to
    // the right operand alone.
    for (std::string& waiting = levels_.back().operators; !waiting.empty(); waiting.pop_back()) {
      compiled_ += ' ';
      compiled_ += waiting.back();
    }
  }

  size_t index_ = 0;
  std::string term_;
  bool has_operand_ = false;  // A term or a closing parenthesis has just been completed.
  // Starts with one level, for what stands outside all parentheses.
  std::vector<Level> levels_{1};
  std::string compiled_;
};

}  // namespace

Result<std::string> AceUtils::ToPostFix(std::string_view infix) {
  // Tells a view without data from an empty string, which gets a message of its own.
  if (infix.data() == nullptr) return RefuseExpression("Invalid inFix/postFix expression\n");
  if (infix.empty()) return RefuseExpression("Invalid inFix string\n");
  if (infix == "p") return std::string(infix);
  return AceCompiler().Compile(infix);
}

}  // namespace vorn::fs

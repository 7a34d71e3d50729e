/*
 * Translates access expressions from infix text to the stored postfix form and back, and checks
 * the messages for refused input. Accepted text goes through ToPostFix, and the expected postfix
 * is then rendered by ToInfix, so the two directions are checked independently. Refusals are told
 * apart by errno and by a piece of what is printed to stderr. The stored form is also fed straight
 * to its reader, and a closing test mutates both forms to see that the two sides agree.
 */
#include "security/ace/ace_tokens.h"
#include "security/ace/ace_utils.h"
#include "security/sample_data.h"
#include "support/stream_capture.h"

namespace vorn::test {
namespace {

using namespace fs;

// The ids 70001 to 70003 are taken to have no name.
TEST(Ace, CompilesAndRenders) {
  // Each row holds the input, its postfix and the rendering of that postfix. Units are resolved on
  // compiling: 2d becomes 2 * 86400 = 172800 and 3m becomes 3 * 1048576 = 3145728. Leading zeros
  // of an id survive in the postfix and vanish on rendering, as u:0070001 shows, while role names
  // keep theirs.
  const std::array<std::string, 3> cases[] = {
      {"p", "p", "p"},
      {"u:70001 & (g:70002 | g:70003)", " u:70001 g:70002 g:70003 | &",
       "(u:70001 & (g:70002 | g:70003))"},
      {"\tu: root&g:root ", " u:0 g:0 &", "(u:root & g:root)"},
      {"u:0070001", " u:0070001", "u:70001"},
      {"r:a|r:B-_|r:007", " r:a r:B-_ | r:007 |", "((r:a | r:B-_) | r:007)"},
      {"!!r:a & !r:b", " r:a ! ! r:b ! &", "(!!r:a & !r:b)"},
      {"!(r:a & r:b) | (r:c | r:d)", " r:a r:b & ! r:c r:d | |", "(!(r:a & r:b) | (r:c | r:d))"},
      {"a:2d & m:30s", " a:172800 m:30 &", "(a:172800 & m:30)"},
      {"s:5b | s:1k", " s:5 s:1024 |", "(s:5 | s:1024)"},
      {"s:3m | s:8g", " s:3145728 s:8589934592 |", "(s:3145728 | s:8589934592)"},
  };
  for (const auto& [infix, compiled, rendered] : cases) {
    EXPECT_EQ(AceUtils::ToPostFix(infix).value_or("?"), compiled);
    EXPECT_EQ(AceUtils::ToInfix(compiled), rendered);
  }
  // A well-formed name that cannot be resolved gives ENOENT, whereas the malformed input of the
  // next test gives EINVAL.
  EXPECT_EQ(AceUtils::ToPostFix("u:no-such-user").code(), ENOENT);
  EXPECT_EQ(AceUtils::ToPostFix("g:no-such-group").code(), ENOENT);
}

TEST(Ace, RefusesAndExplains) {
  // Several rows sit just past a limit: 50000d is 4320000000 seconds and exceeds 32 bits,
  // 17179869184g is 2^34 * 2^30 = 2^64, and u:4294967296 is 2^32. Parentheses round a single
  // operand do not permit mixing & and |.
  const std::pair<std::string, const char*> cases[] = {
      {"", "Invalid inFix string"},
      {"peter", "'p' to be by itself"},
      {"p & u:1", "'p' to be by itself"},
      {" p", "'p' to be by itself"},
      {"u:1 & u:2 | u:3", "Cannot combine & and |"},
      {"u:1 & (u:2) | u:3", "Cannot combine & and |"},
      {"()", "proceed end parentheses"},
      {"(u:1", "Mismatched parentheses"},
      {"u:1)", "Mismatched parenthesies"},
      {"u:1 &", "ended with operator"},
      {"| u:1", "operator \" | \" was given"},
      {"u:1 !u:2", "Expected 'not'"},
      {"(u:1)u:2", "got expression instead"},
      {"u:1(", "parentheses to follow operator"},
      {"x:1", "start with one of"},
      {"u1", "Expected ':'"},
      {"u:", "to follow ':'"},
      {"a:5", "end of atime"},
      {"m:5", "end of mtime"},
      {"s:5", "end of size"},
      {"r:x.y", "role names char: . exp: r:x.y"},
      {"r:" + std::string(65, 'x'), "out of range"},
      {"a:xd", "out of range"},
      {"s:abck", "out of range"},
      {"a:-1s", "out of range"},
      {"a:50000d", "out of range"},
      {"s:17179869184g", "out of range"},
      {"u:4294967296", "out of range"},
  };
  for (const auto& [infix, explanation] : cases) {
    EXPECT_THAT(
        Captured(stderr, [&] { EXPECT_EQ(AceUtils::ToPostFix(infix).code(), EINVAL) << infix; }),
        testing::HasSubstr(explanation));
  }
  // An argument made from {} gets another message than the empty string in the table, and here the
  // whole output is compared.
  EXPECT_EQ(Captured(stderr, [] { AceUtils::ToPostFix({}).status().IgnoreError(); }),
            "Invalid inFix/postFix expression\n");
}

TEST(Ace, ReaderKnowsTheStoredForm) {
  // Spaces may be missing or repeated, and an empty expression is valid. The last entry differs
  // from a refused one below by a single leading zero, so the number of digits is limited, not
  // just the value.
  for (const char* valid :
       {"", " p", "u:1u:2&", "r:ar:b|!", "  u:1   a:2 & ", "u:000000000000001"}) {
    EXPECT_TRUE(AceTokenList::IsAceExprValid(valid)) << valid;
  }
  // The refusals cover operators short of operands, operands left over, signs, tabs, bytes outside
  // ASCII and infix parentheses. Note that u:1a:2& fails although u:1u:2& above is read.
  for (const char* invalid :
       {" &", " !", " u:1 &", " u:1 u:2", " u:", " r:", " x:1", "pp", "p p |", "u:1a:2&",
        "u:1\tu:2&", "u:-1", "u:4294967296", "u:0000000000000001", "r:\xe9", "(u:1)"}) {
    EXPECT_EQ(AceUtils::ToInfix(invalid), std::nullopt) << invalid;
  }

  // A negation clears both flags, so an expression counts as purely "or" or purely "and" only
  // without one.
  const AceTokenList any = *AceTokenList::ParseAceExpr(" u:1 g:2 |");
  const AceTokenList negated = *AceTokenList::ParseAceExpr(" u:1 !");
  EXPECT_TRUE(any.only_or() && !any.only_and());
  EXPECT_FALSE(negated.only_or() || negated.only_and());
}

TEST(Ace, WhateverCompilesCanBeReadBack) {
  constexpr std::string_view kAlphabet = "()!&|: 09agmprsudk-\xff";
  // The fixed seed gives the same sequence in each run, so a failing round can be repeated.
  std::minstd_rand random(1);
  Captured(stderr, [&] {
    for (int round = 0; round < 3000; ++round) {
      const std::string infix = Mutated("!(r:x & a:2d) | (s:1k | !m:4s)", kAlphabet, random);
      const Result<std::string> compiled = AceUtils::ToPostFix(infix);
      // Most edits may break the syntax, and a refusal is a fine outcome. The promise tested is
      // that accepted text yields postfix the reader takes.
      if (!compiled.ok()) continue;
      EXPECT_TRUE(AceUtils::ToInfix(*compiled)) << infix;
      // The result is dropped on purpose: damaged postfix may be refused or read, but the call has
      // to return.
      AceUtils::ToInfix(Mutated(*compiled, kAlphabet, random));
    }
  });
}

}  // namespace
}  // namespace vorn::test

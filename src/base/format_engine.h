#pragma once

// The three steps of formatting: parse, bind, render. StrFormat runs them together; the trace log
// binds when a line is logged and renders when it is written out.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/format.h"

namespace vorn::fs {

// One "%..." of a format.
struct Conversion {
  static constexpr int kAbsent = -1;
  static constexpr int kFromArgument = -2;  // Written as '*'.

  bool TakesText() const { return letter == 's'; }
  bool TakesReal() const { return std::string_view("fFeEgG").find(letter) != std::string::npos; }

  std::string_view flags;
  int width = kAbsent;
  int precision = kAbsent;
  bool wide = false;       // Has a 64-bit length modifier.
  bool opensPair = false;  // Is the first half of "%s(%d)".
  char letter = 0;
};

class FormatParser {
 public:
  explicit FormatParser(std::string_view format) : rest_(format) {}

  // Moves to the next conversion, appending the text before it to `literals` unless that is null.
  std::optional<Conversion> Next(std::string* literals = nullptr);

  // Whether something passed so far began with '%' and was no conversion, such as "%n".
  bool sawRefused() const { return sawRefused_; }

 private:
  std::string_view rest_;
  bool sawRefused_ = false;
};

// Hands out a call's arguments, conversion by conversion.
class ArgumentBinder {
 public:
  explicit ArgumentBinder(std::span<const FormatArg> args) : rest_(args) {}

  // Replaces each '*' of the conversion by the next argument.
  void BindStars(Conversion* conversion);

  // The conversion's value as a kInteger, a kReal or a kText of at most `maxText` characters. A
  // text lasts until the next call.
  FormatArg Bind(const Conversion& conversion, size_t maxText = std::string::npos);

 private:
  FormatArg Take();
  FormatArg BindStatus(const Conversion& conversion);
  FormatArg BindFid(const Conversion& conversion);

  std::span<const FormatArg> rest_;
  size_t fidPart_ = 0;  // How many numbers of the Fid in front are used up.
  std::string fidText_;
};

// Appends a value that Bind returned.
void RenderConversion(std::string* out, const Conversion& conversion, const FormatArg& value);

void RenderFormat(std::string* out, std::string_view format, std::span<const FormatArg> args);

}  // namespace vorn::fs

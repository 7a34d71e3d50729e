/*
 * Renders the whole text into a string through RenderFormat; stream output then goes out in a
 * single fwrite.
 */
#include "base/format.h"

#include "base/format_engine.h"

namespace vorn::fs {

void AppendFormatted(std::string* out, std::string_view format, FormatArgs args) {
  RenderFormat(out, format, {args.begin(), args.size()});
}

void PrintFormatted(FILE* stream, std::string_view format, FormatArgs args) {
  std::string text;
  AppendFormatted(&text, format, args);
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace vorn::fs

/*
 * Turns a printf-style format and typed arguments into text, letting the argument's own type
 * rather than the format decide how it is read. RenderFormat drives the loop: the parser copies
 * literal text and yields a conversion, the binder picks and converts its value, and the renderer
 * appends that. The binder consumes arguments from the front, so a conversion's stars must be
 * bound before its value. Conversion flags are views into the format and a bound text may point
 * into the binder, so both must outlive the rendering.
 */
#include "base/format_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/error_text.h"

namespace vorn::fs {
namespace {

using Type = FormatArg::Type;

// Widths and precisions can come from a file, so they must not decide how much memory is used.
constexpr int kMaxWidth = 1 << 16;

// When the whole text matches, the search gives npos and substr takes everything; an empty run
// leaves the text as it was.
std::string_view TakeRun(std::string_view* text, std::string_view alphabet) {
  const std::string_view run = text->substr(0, text->find_first_not_of(alphabet));
  text->remove_prefix(run.size());
  return run;
}

// Without digits, or with more than an int can hold, from_chars leaves `count` at `absent`. A
// readable but large count is capped, so "70000" gives 65536.
int TakeCount(std::string_view* text, int absent) {
  if (!TakeRun(text, "*").empty()) return Conversion::kFromArgument;
  const std::string_view digits = TakeRun(text, "0123456789");
  int count = absent;
  std::from_chars(digits.data(), digits.data() + digits.size(), count);
  return std::min(count, kMaxWidth);
}

// Reads what follows a '%'. Leaves `text` alone unless it is a conversion.
std::optional<Conversion> TakeConversion(std::string_view* text) {
  // Work on a copy, so that a refused conversion such as "%5n" leaves the caller's text where it
  // was and can be printed literally.
  std::string_view rest = *text;
  Conversion conversion;
  conversion.flags = TakeRun(&rest, "-+ #0");
  conversion.width = TakeCount(&rest, Conversion::kAbsent);
  // A dot without digits means precision 0, as in printf, whereas no dot at all leaves the
  // precision absent.
  if (!TakeRun(&rest, ".").empty()) conversion.precision = TakeCount(&rest, 0);
  // "h" and "hh" do not count as wide, since AppendInteger treats them like a plain 32-bit
  // conversion.
  conversion.wide = TakeRun(&rest, "hlLqjzt").find_first_not_of('h') != std::string::npos;
  if (rest.empty() || std::string_view("diuxXocpsfFeEgG").find(rest[0]) == std::string::npos) {
    return std::nullopt;
  }

  conversion.letter = rest[0];
  conversion.opensPair = rest.starts_with("s(%");
  *text = rest.substr(1);
  return conversion;
}

void AppendPadded(std::string* out, const Conversion& conversion, std::string_view text) {
  // An absent width is -1 and must become 0 before it turns unsigned. Taking the smaller size
  // below then keeps the subtraction from wrapping: width 5 and "abc" give 2 spaces, width 2 gives
  // none.
  const size_t width = std::max(conversion.width, 0);
  const size_t padding = width - std::min(width, text.size());
  const bool leftAligned = conversion.flags.find('-') != std::string::npos;
  if (!leftAligned) out->append(padding, ' ');
  out->append(text);
  if (leftAligned) out->append(padding, ' ');
}

// Lets the C library lay out a number, under a format that is known to fit the value's type.
template <typename T>
void AppendNumber(std::string* out, const Conversion& conversion, std::string_view type, T value) {
  // Width and precision travel as arguments: flags "-" and type "ld" make "%-*.*ld". `type` must
  // match T, because snprintf reads the value by it. A negative precision counts as omitted, so
  // kAbsent can be passed on, but a negative width would mean left alignment and is raised to 0.
  const std::string format = std::string("%").append(conversion.flags).append("*.*").append(type);
  const auto print = [&](char* buffer, size_t size) -> size_t {
    const int width = std::max(conversion.width, 0);
    return std::max(
        0, std::snprintf(buffer, size, format.c_str(), width, conversion.precision, value));
  };

  char small[32];
  const size_t size = print(small, sizeof(small));
  // The size excludes the terminator, so 31 characters still fit here. For 32 or more, the output
  // grows by exactly that size and the number is printed again in place, with the terminator
  // landing on the string's own.
  if (size < sizeof(small)) {
    out->append(small, size);
    return;
  }
  out->resize(out->size() + size);
  print(out->data() + out->size() - size, size + 1);
}

void AppendInteger(std::string* out, const Conversion& conversion, uint64_t word) {
  // A 32-bit conversion reads the low half, as printf would, unless that loses digits.
  const auto value = static_cast<int64_t>(word);
  // For "%d", the word 0xffffffff is in range and prints as -1; 5000000000 is out of range and
  // keeps all its digits. For "%u", a word holding -1 prints as 4294967295.
  const bool lowHalf = !conversion.wide && value >= INT32_MIN && value <= int64_t{UINT32_MAX};
  const char type[] = {'l', conversion.letter, '\0'};
  switch (conversion.letter) {
    case 'c':
      return AppendPadded(out, conversion, std::string(1, static_cast<char>(word)));
    case 'p':
      return AppendPadded(out, conversion, word == 0 ? "(nil)" : StrFormat("%#lx", word));
    case 's':
      // Integers do reach "%s", for example a number passed for it or a Fid that is already partly
      // used up.
      return AppendPadded(out, conversion, std::to_string(value));
    case 'd':
    case 'i':
      return AppendNumber(out, conversion, type, lowHalf ? static_cast<int32_t>(value) : value);
    default:
      return AppendNumber(out, conversion, type, lowHalf ? static_cast<uint32_t>(word) : word);
  }
}

std::string_view CutText(const FormatArg& arg, size_t limit) {
  // A kText carries its size, while other text ends at a null character. With a limit, strnlen
  // looks no further than that, so "%.4s" works on four characters without a terminator.
  if (arg.type == Type::kText) return {arg.chars, std::min(arg.size, limit)};
  const char* chars = arg.chars != nullptr ? arg.chars : "(nil)";
  return {chars, limit == std::string::npos ? std::strlen(chars) : strnlen(chars, limit)};
}

}  // namespace

std::optional<Conversion> FormatParser::Next(std::string* literals) {
  while (true) {
    const std::string_view literal = rest_.substr(0, rest_.find('%'));
    if (literals != nullptr) literals->append(literal);
    rest_.remove_prefix(literal.size());
    if (rest_.empty()) return std::nullopt;

    // Past the '%' there are three cases. A conversion is returned; "%%" loses its second sign and
    // yields one '%'; anything else yields '%' and its remaining characters come out as literal
    // text in the next round, so "%n" prints as "%n".
    rest_.remove_prefix(1);
    if (std::optional<Conversion> conversion = TakeConversion(&rest_)) return conversion;
    if (rest_.starts_with('%')) {
      rest_.remove_prefix(1);
    } else {
      sawRefused_ = true;
    }
    if (literals != nullptr) literals->push_back('%');
  }
}

void ArgumentBinder::BindStars(Conversion* conversion) {
  // Width comes before precision, the order in which printf takes them. An argument that is no
  // integer, or is missing, counts as -1, and negative values end up absent, so a negative width
  // does not align left.
  for (int* count : {&conversion->width, &conversion->precision}) {
    if (*count != Conversion::kFromArgument) continue;
    const FormatArg arg = Take();
    const int64_t value = arg.type == Type::kInteger ? static_cast<int64_t>(arg.word) : -1;
    const int limit = count == &conversion->width ? kMaxWidth : INT32_MAX;
    *count = static_cast<int>(std::clamp<int64_t>(value, Conversion::kAbsent, limit));
  }
}

FormatArg ArgumentBinder::Bind(const Conversion& conversion, size_t maxText) {
  // With no arguments left, pretend a text is next, so that Take supplies "(missing)" and nothing
  // reads the front of an empty span.
  const Type next = rest_.empty() ? Type::kText : rest_.front().type;
  const FormatArg arg = next == Type::kStatus ? BindStatus(conversion)
                        : next == Type::kFid  ? BindFid(conversion)
                                              : Take();
  // From here the value is fitted to the conversion, so that the renderer never hands snprintf a
  // type that the letter does not expect. An integer under "%f" becomes a double, read as signed;
  // a real under "%d" is rounded, 2.5 to 3.
  if (arg.type == Type::kInteger) {
    return conversion.TakesReal() ? static_cast<double>(static_cast<int64_t>(arg.word)) : arg;
  }
  if (arg.type == Type::kReal) return conversion.TakesReal() ? arg : std::llround(arg.real);
  if (conversion.letter == 'p') return static_cast<const void*>(arg.chars);

  // Precision shortens text under "%s" alone; under a number's letter it means digits, so a text
  // bound there keeps its length.
  if (conversion.TakesText() && conversion.precision >= 0) {
    maxText = std::min<size_t>(maxText, conversion.precision);
  }
  return CutText(arg, maxText);
}

FormatArg ArgumentBinder::Take() {
  if (rest_.empty()) return "(missing)";
  const FormatArg arg = rest_.front();
  rest_ = rest_.subspan(1);
  return arg;
}

FormatArg ArgumentBinder::BindStatus(const Conversion& conversion) {
  const auto code = static_cast<int>(rest_.front().word);
  const bool givenTwice = rest_.size() > 1 && rest_[1].type == Type::kStatus;
  // One status can serve both halves of "%s(%d)": the first half leaves it in front and the second
  // takes it. If the next argument is a status too, the caller passed one for each half, so the
  // first is taken at once.
  if (!conversion.opensPair || givenTwice) Take();
  return conversion.TakesText() ? FormatArg(ErrorText(code)) : FormatArg(code);
}

FormatArg ArgumentBinder::BindFid(const Conversion& conversion) {
  const auto& fid = rest_.front().fid;
  // "%s" on an untouched Fid writes it whole. Otherwise the Fid stays in front while successive
  // conversions take one number each, so "%u.%u.%u" spells a single Fid, and it is taken once the
  // index wraps to 0.
  if (conversion.TakesText() && fidPart_ == 0) {
    fidText_ = StrFormat("%u.%u.%u", fid[0], fid[1], fid[2]);
    Take();
    return fidText_;
  }

  const uint32_t number = fid[fidPart_];
  fidPart_ = (fidPart_ + 1) % std::size(fid);
  if (fidPart_ == 0) Take();
  return number;
}

void RenderConversion(std::string* out, const Conversion& conversion, const FormatArg& value) {
  if (value.type == Type::kText) {
    AppendPadded(out, conversion, {value.chars, value.size});
  } else if (value.type == Type::kReal) {
    // A double needs no length modifier, so the letter alone is the type. Bind returns a real only
    // for a letter that takes one.
    AppendNumber(out, conversion, {&conversion.letter, 1}, value.real);
  } else {
    AppendInteger(out, conversion, value.word);
  }
}

void RenderFormat(std::string* out, std::string_view format, std::span<const FormatArg> args) {
  FormatParser parser(format);
  ArgumentBinder binder(args);
  while (std::optional<Conversion> conversion = parser.Next(out)) {
    binder.BindStars(&*conversion);
    RenderConversion(out, *conversion, binder.Bind(*conversion));
  }
}

}  // namespace vorn::fs

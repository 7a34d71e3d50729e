/*
 * Packs the arguments of a log line into a compact entry and turns such an entry back into text.
 * EntryBuilder follows the format's conversions, puts strings into fixed slots and integers into
 * 64-bit words, and records their pattern as a kind and a text mask. DecodeArguments uses that
 * pattern to restore the argument order for PrintData and FormatMatches. Writer and reader must
 * agree on the slot size, as no string length is stored.
 */
#include "base/trace/entry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "base/byte_order.h"
#include "base/clock.h"
#include "base/format_engine.h"

namespace vorn::fs {
namespace {

constexpr size_t kWordSize = sizeof(uint64_t);
constexpr size_t kMaxIntegers = 17;
constexpr size_t kTextSlots = 4;

// The arguments of a kind that has strings.
struct Shape {
  // Bit i stands for argument i. Two leading strings give 0b11; one string after two integers
  // gives 0b100.
  uint32_t TextMask(size_t integers) const {
    return ((1u << texts) - 1) << (textsFirst ? 0 : integers);
  }
  bool Allows(size_t integers) const { return integers >= minIntegers && integers <= maxIntegers; }

  uint8_t kind;
  size_t texts;
  bool textsFirst;
  size_t minIntegers;
  size_t maxIntegers;
};

// Kinds 1 to 17 mean that many integers and no string, so these begin above them. The rows with
// integers first require at least one, since without any their masks would equal those of kinds 24
// and 25.
constexpr Shape kShapes[] = {
    {24, 1, true, 0, kMaxIntegers},
    {25, 2, true, 0, kMaxIntegers},
    {26, 4, true, 0, 0},
    {27, 3, true, 0, 0},
    {28, 1, false, 1, kMaxIntegers},
    {29, 2, false, 1, kMaxIntegers},
};

uint8_t KindOf(uint32_t textMask, size_t integers) {
  if (textMask == 0 && integers >= 1 && integers <= kMaxIntegers) return integers;
  for (const Shape& shape : kShapes) {
    if (shape.Allows(integers) && shape.TextMask(integers) == textMask) return shape.kind;
  }
  // Other patterns, such as string, integer, string, are told apart by the mask in the head alone.
  return Entry::kMixedKind;
}

// Which of the entry's arguments are strings, if its kind is one that has arguments.
std::optional<uint32_t> TextMaskOf(const Entry& head, size_t slotSize) {
  if (head.kind == Entry::kMixedKind) return head.textMask;
  if (head.kind <= kMaxIntegers && head.kind == head.wordCount) return 0;
  for (const Shape& shape : kShapes) {
    // With slots of 64 bytes, kind 24 and 10 words leave 10 - 8 = 2 integers. Too few words wrap
    // to a huge count, which Allows refuses.
    const size_t integers = head.wordCount - shape.texts * slotSize / kWordSize;
    if (shape.kind == head.kind && shape.Allows(integers)) return shape.TextMask(integers);
  }
  return std::nullopt;
}

std::string_view SlotText(std::string_view slot) { return slot.substr(0, slot.find('\0')); }

std::optional<std::vector<FormatArg>> DecodeArguments(const EntryView& entry, size_t slotSize) {
  if (entry.head.kind == Entry::kTextKind) return std::vector<FormatArg>{SlotText(entry.arguments)};

  const std::optional<uint32_t> textMask = TextMaskOf(entry.head, slotSize);
  const size_t textBytes = std::popcount(textMask.value_or(0)) * slotSize;
  if (!textMask || textBytes > entry.arguments.size()) return std::nullopt;

  std::string_view texts = entry.arguments.substr(0, textBytes);
  std::string_view integers = entry.arguments.substr(textBytes);
  std::vector<FormatArg> args;
  // All strings are stored before all integers, and the mask merges them again: 0b101 with one
  // integer gives string, integer, string. Once the mask is used up, the remaining integers
  // follow.
  for (uint32_t mask = *textMask; mask != 0 || !integers.empty(); mask >>= 1) {
    if (mask & 1) {
      args.emplace_back(SlotText(texts.substr(0, slotSize)));
      texts.remove_prefix(slotSize);
    } else if (!integers.empty()) {
      args.emplace_back(LoadLE<uint64_t>(integers.data()));
      integers.remove_prefix(kWordSize);
    }
  }
  return args;
}

}  // namespace

TraceTime TraceTime::Now() {
  const int64_t micros = Clock::WallMicros();
  return {micros / std::micro::den, static_cast<uint32_t>(micros % std::micro::den)};
}

EntryBuilder::EntryBuilder(const Entry& head, size_t slotSize, size_t maxWords)
    : head_(head),
      slotSize_(slotSize),
      maxBytes_(std::min(maxWords, Entry::kMaxWords) * kWordSize) {}

void EntryBuilder::AddArguments(std::span<const FormatArg> args) {
  if (args.empty()) return;

  FormatParser parser(head_.format);
  ArgumentBinder binder(args);
  while (const std::optional<Conversion> written = parser.Next()) {
    Conversion conversion = *written;
    binder.BindStars(&conversion);
    // Star widths and precisions are stored ahead of their value, the order in which FormatMatches
    // expects them. `written` still shows which were stars after BindStars has filled in
    // `conversion`.
    if (written->width == Conversion::kFromArgument) Add(conversion.width);
    if (written->precision == Conversion::kFromArgument) Add(conversion.precision);

    // An entry has no place for a real number but as text.
    FormatArg value = binder.Bind(conversion, slotSize_ - 1);
    // Declared outside the branch because `value` may refer to it until Add has copied the
    // characters.
    std::string digits;
    if (value.type == FormatArg::Type::kReal) {
      RenderConversion(&digits, conversion, value);
      value = digits;
    }
    // Going on after a value that does not fit would pair later values with the wrong conversions.
    if (!Add(value)) break;
  }

  // The integers wait in their own array because their place, behind the last slot, is known only
  // now.
  std::memcpy(bytes_.data() + textBytes_, integers_.data(), integerCount_ * kWordSize);
  head_.wordCount = textBytes_ / kWordSize + integerCount_;
  head_.kind = KindOf(head_.textMask, integerCount_);
}

void EntryBuilder::AddText(std::string_view text) {
  AddSlot(text, std::min(kTextSlots * slotSize_, maxBytes_));
  head_.wordCount = textBytes_ / kWordSize;
  head_.kind = Entry::kTextKind;
}

bool EntryBuilder::Add(const FormatArg& value) {
  const bool isText = value.type == FormatArg::Type::kText;
  // Counts the waiting integers too, so that the final copy stays within maxBytes_.
  const size_t used = textBytes_ + integerCount_ * kWordSize;
  if (argumentCount_ == kMaxArguments || used + (isText ? slotSize_ : kWordSize) > maxBytes_) {
    return false;
  }

  if (isText) {
    AddSlot({value.chars, value.size}, slotSize_);
    head_.textMask |= 1u << argumentCount_;
  } else {
    integers_[integerCount_++] = value.word;
  }
  ++argumentCount_;
  return true;
}

void EntryBuilder::AddSlot(std::string_view text, size_t size) {
  char* slot = bytes_.data() + textBytes_;
  // `size` must be at least 1. One byte or more is left for zeros, which is how SlotText finds the
  // end, and clearing the rest leaves no stale bytes in the entry.
  const size_t copied = text.copy(slot, size - 1);
  std::memset(slot + copied, 0, size - copied);
  textBytes_ += size;
}

void PrintData(std::string* out, const EntryView& entry, size_t slotSize) {
  // A plain entry's format is appended as it stands; an entry that cannot be decoded adds nothing.
  if (entry.head.kind == Entry::kPlainKind) {
    out->append(entry.head.format);
  } else if (const auto args = DecodeArguments(entry, slotSize)) {
    RenderFormat(out, entry.head.format, *args);
  }
}

bool FormatMatches(const EntryView& entry, size_t slotSize) {
  const auto args = DecodeArguments(entry, slotSize);
  if (entry.head.kind == Entry::kPlainKind || !args) return true;  // No conversion is rendered.

  std::vector<bool> wantsText;
  FormatParser parser(entry.head.format);
  while (const std::optional<Conversion> conversion = parser.Next()) {
    for (const int count : {conversion->width, conversion->precision}) {
      if (count == Conversion::kFromArgument) wantsText.push_back(false);
    }
    // Real numbers count as text here because AddArguments stores them rendered.
    wantsText.push_back(conversion->TakesText() || conversion->TakesReal());
  }
  const auto isText = [](const FormatArg& arg) { return arg.type == FormatArg::Type::kText; };
  // The comparison also fails when the format wants more or fewer arguments than the entry holds.
  return !parser.sawRefused() && std::ranges::equal(wantsText, *args, {}, {}, isText);
}

}  // namespace vorn::fs

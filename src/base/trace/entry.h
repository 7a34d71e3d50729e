#pragma once

// A logged line before it becomes text. Buffer images are read back from files, so the layout is
// fixed; docs/trace.md describes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/trace/modules.h"

namespace vorn::fs {

struct TraceTime {
  static TraceTime Now();

  int64_t seconds = 0;
  uint32_t micros = 0;
};

// The head of an entry. The argument words follow it: the string slots, then the integers.
struct Entry {
  static constexpr size_t kMaxWords = UINT8_MAX;

  // Kinds 1 to 17 are that many integers, 24 to 29 strings before or behind integers.
  static constexpr uint8_t kPlainKind = 0;   // The format is the text.
  static constexpr uint8_t kTextKind = 30;   // One string over four slots.
  static constexpr uint8_t kMixedKind = 64;  // Any order, given by `textMask`.

  size_t Size() const { return sizeof(Entry) + wordCount * sizeof(uint64_t); }
  TraceTime Time() const { return {seconds, micros}; }

  TraceLevel level;
  Module moduleId;
  uint8_t wordCount;
  uint8_t kind;
  uint16_t fileId;
  uint16_t line;
  uint32_t next;      // The offset behind this entry.
  uint32_t previous;  // The offset of the one before it; 0 for the first.
  int64_t seconds;
  uint32_t micros;
  uint32_t textMask;  // Bit i: argument i is a string.
  uint64_t id;
  const char* format;
};
static_assert(sizeof(Entry) == 48);

struct EntryView {
  Entry head;
  std::string_view arguments;  // The words, as bytes.
};

// An entry being made, on the stack and outside any lock.
class EntryBuilder {
 public:
  // A string takes `slotSize` bytes, a multiple of 8. Arguments beyond `maxWords` are left out.
  EntryBuilder(const Entry& head, size_t slotSize, size_t maxWords);

  void AddArguments(std::span<const FormatArg> args);

  // Makes an entry of Entry::kTextKind.
  void AddText(std::string_view text);

  EntryView view() const { return {head_, {bytes_.data(), head_.wordCount * sizeof(uint64_t)}}; }

 private:
  static constexpr size_t kMaxArguments = 32;

  bool Add(const FormatArg& value);
  void AddSlot(std::string_view text, size_t size);

  Entry head_;
  const size_t slotSize_;
  const size_t maxBytes_;
  std::array<char, Entry::kMaxWords * sizeof(uint64_t)> bytes_;
  std::array<uint64_t, kMaxArguments> integers_;
  size_t textBytes_ = 0;
  size_t integerCount_ = 0;
  size_t argumentCount_ = 0;
};

// Appends the entry's message; nothing if its kind and word count make no sense together.
void PrintData(std::string* out, const EntryView& entry, size_t slotSize);

// Whether the format has exactly the entry's arguments, and nothing like "%n".
bool FormatMatches(const EntryView& entry, size_t slotSize);

}  // namespace vorn::fs

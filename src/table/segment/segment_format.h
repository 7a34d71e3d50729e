#pragma once

// The fixed numbers of a segment file, which the table servers read.

#include <array>
#include <cstdint>

namespace vorn::fs {

inline constexpr uint32_t kSpillMagic = 0x4C495053;  // "SPIL" on disk
inline constexpr uint32_t kSpillHeaderLength = 12;
inline constexpr uint32_t kMaxSpillMapEntryLength = 2016;
// Header plus the largest map entry, reserved whatever the entry's real size.
inline constexpr uint32_t kSpillReservedMeta = kSpillHeaderLength + kMaxSpillMapEntryLength;
inline constexpr uint32_t kSpillDataStart = 0x80000;  // family data, when the metadata fits below
inline constexpr uint32_t kSpillDataAlignment = 0x10000;
inline constexpr uint32_t kSpillMetaAlignment = 0x2000;
inline constexpr uint32_t kSpillReuseDataLimit = 0x400000;
inline constexpr uint32_t kKeyIndexBlockSize = 8192;
inline constexpr uint32_t kSpillSizeShift = 8;  // the map entry's size in the third header word
inline constexpr uint32_t kSpillSizeMask = 0xFFFF00;
inline constexpr uint32_t kSpillNumberMask = 0xFF;
inline constexpr uint32_t kReplacedContainerId = 0xFFFFFFFF;

inline constexpr int kKeyEntryFormat0 = 0;
inline constexpr int kKeyEntryFormat1 = 1;
inline constexpr int kKeyEntryFormat2 = 2;

inline constexpr int kMaxRowValues = 64;
inline constexpr int kMaxSpillFamilies = 256;
inline constexpr uint32_t kMaxInlineBytes = 160;
inline constexpr uint32_t kMaxSmallValue = 32;

// Extension records of stored map entries carry the entry's index with this bit.
inline constexpr uint32_t kSpillExtensionBit = 0x80000000;

// The head of a format-2 key entry, as it lies in the file: word 0, then one triple per value.
struct SpillKeyEntryDesc {
  static constexpr uint32_t kCountMask = 0x3FF;        // word 0 bits 0-9
  static constexpr uint32_t kInlineShift = 10;         // word 0 bits 10-19
  static constexpr uint32_t kFamilyMask = 0x3FFFFFFF;  // w bits 0-29
  static constexpr uint32_t kRowIndexBit = 1u << 30;
  static constexpr uint32_t kInlineBit = 1u << 31;
  static constexpr uint32_t kHeadLength = 4;
  static constexpr uint32_t kTripleLength = 12;

  struct FamilyValue {
    uint32_t w = 0;
    uint32_t offset = 0;
    uint32_t length = 0;

    int32_t familyId() const { return static_cast<int32_t>(w & kFamilyMask); }
    bool isInline() const { return (w & kInlineBit) != 0; }
    bool hasRowIndex() const { return (w & kRowIndexBit) != 0; }
  };

  uint32_t count() const { return word0 & kCountMask; }
  uint32_t inlineLength() const { return (word0 >> kInlineShift) & kCountMask; }
  void setCount(uint32_t n) { word0 = (word0 & ~kCountMask) | (n & kCountMask); }
  void setInlineLength(uint32_t n) {
    word0 = (word0 & ~(kCountMask << kInlineShift)) | ((n & kCountMask) << kInlineShift);
  }
  // The bytes of word 0 and the triples in use.
  uint32_t headLength() const { return kHeadLength + kTripleLength * count(); }

  uint32_t word0 = 0;
  std::array<FamilyValue, kMaxRowValues> values{};
};
static_assert(sizeof(SpillKeyEntryDesc) == 772);

}  // namespace vorn::fs

/*
 * Converts a magnitude from base 2^32 to base 10^9. Convert splits the words, converts both parts
 * and joins them as high * power + low, while pieces of at most kSweepWords go to
 * SweepDecimalGroups. The table of powers belongs to one DecimalGroups call and grows as levels
 * are needed. The limb arithmetic expects limbs below 10^9, lowest first.
 */
#include "rowfmt/doc/decimal_digits.h"

#include <utility>

namespace vorn::fs {
namespace {

using Limbs = DecimalLimbs;
using Span = std::span<const uint32_t>;

constexpr uint32_t kBase = 1000000000;
constexpr int kWordBits = 32;
// Below these sizes the plain ways are the faster ones.
constexpr size_t kSweepWords = 64;
constexpr size_t kSchoolbookLimbs = 32;

Span Trimmed(Span limbs) {
  while (!limbs.empty() && limbs.back() == 0) limbs = limbs.first(limbs.size() - 1);
  return limbs;
}

void Trim(Limbs& limbs) {
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

// out += a * kBase^shift
void AddShifted(Limbs& out, Span a, size_t shift) {
  // `a` must not point into `out`, which may reallocate here or when a carry runs off the end:
  // 999999999 plus 1 leaves limb 0 at zero and appends a limb 1.
  if (out.size() < shift + a.size()) out.resize(shift + a.size(), 0);
  uint32_t carry = 0;
  for (size_t i = 0; i < a.size() || carry != 0; ++i) {
    if (shift + i == out.size()) out.push_back(0);
    const uint32_t sum = out[shift + i] + (i < a.size() ? a[i] : 0) + carry;  // Below 2^31.
    carry = sum >= kBase ? 1 : 0;
    out[shift + i] = sum - carry * kBase;
  }
}

// a -= b, where a is at least b.
void Subtract(Limbs& a, Span b) {
  uint32_t borrow = 0;
  for (size_t i = 0; i < a.size() && (i < b.size() || borrow != 0); ++i) {
    const uint32_t taken = (i < b.size() ? b[i] : 0) + borrow;
    borrow = a[i] < taken ? 1 : 0;
    // A borrow is worth one base: taking 1 from the limbs {0, 1} gives 999999999, then 0, which
    // Trim drops.
    a[i] = a[i] + borrow * kBase - taken;
  }
  Trim(a);
}

Limbs Sum(Span a, Span b) {
  Limbs sum(a.begin(), a.end());
  AddShifted(sum, b, 0);
  return sum;
}

Limbs Schoolbook(Span a, Span b) {
  Limbs out(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      const uint64_t cell = out[i + j] + uint64_t{a[i]} * b[j] + carry;  // Below 10^18 + 10^9.
      out[i + j] = static_cast<uint32_t>(cell % kBase);
      carry = cell / kBase;
    }
    out[i + b.size()] = static_cast<uint32_t>(carry);  // No row has reached it yet.
  }
  Trim(out);
  return out;
}

// By halves: three products of half the length in place of four.
Limbs Multiply(Span a, Span b) {
  a = Trimmed(a);
  b = Trimmed(b);
  if (a.size() < b.size()) std::swap(a, b);
  if (b.empty()) return {};
  // From here on both operands have at least 32 limbs, so the halves and their sums are shorter
  // than `a` and the recursion ends.
  if (b.size() < kSchoolbookLimbs) return Schoolbook(a, b);
  const size_t half = a.size() / 2;
  // `b` has no upper half to split off, so only `a` is halved. Past this branch b.first(half) is
  // within range.
  if (b.size() <= half) {
    Limbs out = Multiply(a.first(half), b);
    AddShifted(out, Multiply(a.subspan(half), b), half);
    Trim(out);
    return out;
  }
  const Span a0 = a.first(half), a1 = a.subspan(half);
  const Span b0 = b.first(half), b1 = b.subspan(half);
  Limbs out = Multiply(a0, b0);
  const Limbs high = Multiply(a1, b1);
  // The product of the sums less the low and high products leaves a0*b1 + a1*b0. With 2, 3 and 5,
  // 4 as halves that is 45 - 10 - 12 = 23. Both subtractions must precede the additions, which
  // change `out`.
  Limbs middle = Multiply(Sum(a0, a1), Sum(b0, b1));
  Subtract(middle, out);
  Subtract(middle, high);
  AddShifted(out, middle, half);
  AddShifted(out, high, 2 * half);
  Trim(out);
  return out;
}

// 2^32 to the power kSweepWords * 2^level, in decimal; each level the square of the one below.
const Limbs& PowerOfTwo(size_t level, std::vector<Limbs>& powers) {
  if (powers.empty()) {
    std::vector<uint32_t> one(kSweepWords + 1, 0);
    one.back() = 1;
    // The sweep is called directly because Convert would split these 65 words and ask for this
    // same power again without end.
    powers.push_back(SweepDecimalGroups(one));
  }
  while (powers.size() <= level) powers.push_back(Multiply(powers.back(), powers.back()));
  // The reference holds only until the table grows, so Convert finishes both recursive calls
  // before asking for it.
  return powers[level];
}

Limbs Convert(Span words, std::vector<Limbs>& powers) {
  words = Trimmed(words);
  if (words.size() <= kSweepWords) return SweepDecimalGroups(words);
  size_t split = kSweepWords;
  size_t level = 0;
  // Finds the largest split below the length: 200 words give 128 at level 1, leaving 72 for the
  // high part, which is never longer than the low one.
  for (; split * 2 < words.size(); split *= 2) ++level;
  const Limbs high = Convert(words.subspan(split), powers);
  const Limbs low = Convert(words.first(split), powers);
  Limbs out = Multiply(high, PowerOfTwo(level, powers));
  AddShifted(out, low, 0);
  Trim(out);
  return out;
}

}  // namespace

DecimalLimbs DecimalGroups(std::span<const uint32_t> words) {
  std::vector<Limbs> powers;
  return Convert(words, powers);
}

DecimalLimbs SweepDecimalGroups(std::span<const uint32_t> words) {
  std::vector<uint32_t> rest(words.begin(), words.end());
  while (!rest.empty() && rest.back() == 0) rest.pop_back();
  Limbs groups;
  groups.reserve(rest.size() * kWordBits / 29 + 1);  // A group holds more than 29 bits.
  while (!rest.empty()) {
    uint64_t remainder = 0;
    for (auto word = rest.rbegin(); word != rest.rend(); ++word) {
      // The remainder is below 10^9, so the quotient fits in one word. For the words {0, 1}, which
      // are 2^32, the first sweep leaves 4 and yields the group 294967296; the second yields 4.
      const uint64_t both = remainder << kWordBits | *word;
      *word = static_cast<uint32_t>(both / kBase);
      remainder = both % kBase;
    }
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
    groups.push_back(static_cast<uint32_t>(remainder));
  }
  return groups;
}

}  // namespace vorn::fs

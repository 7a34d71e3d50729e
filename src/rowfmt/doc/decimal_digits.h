#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorn::fs {

// A magnitude's decimal digits in groups of nine: base 10^9 limbs, the lowest first, without
// leading zero limbs (none for zero). `words` is the magnitude in base 2^32, the lowest first.
using DecimalLimbs = std::vector<uint32_t>;

// Splits a long magnitude in halves, converts each and joins them with a power of 2^32 held in
// decimal, multiplying by halves too; so a stored decimal of megabytes takes seconds, not hours.
DecimalLimbs DecimalGroups(std::span<const uint32_t> words);

// Divides by 10^9 until nothing is left: time in the square of the length. What the former uses
// for short magnitudes.
DecimalLimbs SweepDecimalGroups(std::span<const uint32_t> words);

}  // namespace vorn::fs

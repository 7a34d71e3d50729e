#pragma once

namespace vorn::fs {

// Puts the tier layer's road under the reads of data that has moved to a tier. The library does
// so when it is loaded; a program that links the layers on their own calls it before reading.
void InstallTierReads();

}  // namespace vorn::fs

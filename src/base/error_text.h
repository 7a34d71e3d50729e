#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

// The text of a status code of either sign. Never null. A text for an unknown code lasts until
// the calling thread's next call; all others are static.
const char* ErrorText(int code);
inline const char* ErrorText(Status status) { return ErrorText(status.code()); }

// ErrorText, plus the extended error that table administration calls can return.
const char* ExtendedErrorText(int code);

// Makes arbitrary bytes fit for a log line: unprintable bytes and the backslash become \xNN, no
// bytes at all "(nil)". Cuts at a whole character or escape, terminates `out` and returns it.
char* DumpPrintableString(const char* data, size_t length, char* out, size_t outSize);
char* DumpPrintableString(std::string_view bytes, char* out, size_t outSize);

// The same as a string of fewer than `outSize` characters.
std::string DumpPrintableString(std::string_view bytes, size_t outSize = 128);

}  // namespace vorn::fs

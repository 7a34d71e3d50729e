/*
 * Turns status codes into text and raw bytes into printable text. Codes are looked up by magnitude
 * in a local table first and then in the C library, so the table's wording wins where both know a
 * code. The byte dumpers all end in the one that takes a pointer and a length.
 */
#include "base/error_text.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/status_codes.h"

namespace vorn::fs {
namespace {

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kOwnTexts[] = {
    {0, "Success"},
    {ESTALE, "Stale File handle"},
    {kErrCrossCluster, "Path has symlinks to another cluster"},
    {kErrInvalidRegionSize, "Invalid region size, needs to be at least 256MB"},
    {kErrNoTicket, "No ticket to communicate with the server"},
    {kErrInvalidTicket, "Invalid ticket used to communicate with the server"},
    {kErrTieredFile, "Tiered file"},
    {kErrDataTiered, "Tiered file"},
    {kErrTierOverwrite, "Overwrites at given offset during tier read"},
    // The errors of the object-store index go by the names of their enumerators.
    {33001, "MSIErrStart"},
    {33002, "MSIErrRowMarkedForPurge"},
    {33003, "MSIErrDuplicateOp"},
    {33004, "MSIErrOpNotPermitted"},
    {33005, "MSIErrAccessDenied"},
    {33006, "MSIErrRetryTagUpdate"},
    {33007, "MSIErrRetryS3BucketVnOp"},
    {33008, "MSIErrInvalidVersionId"},
    {33009, "MSIErrMissingInput"},
};

constexpr char kExtErrTaggingNotAllowedStr[] = "Tagging not allowed for security policy";

}  // namespace

const char* ErrorText(int code) {
  // A code of -ESTALE finds the entry for ESTALE. INT_MIN has no positive counterpart, and
  // std::abs of it would be undefined.
  const int magnitude = code == INT_MIN ? code : std::abs(code);
  for (const CodeText& entry : kOwnTexts) {
    if (entry.code == magnitude) return entry.text;
  }
  // Per thread, because strerror_r may build its text here and the pointer outlives this call.
  thread_local char unknown[64];
  return strerror_r(magnitude, unknown, sizeof(unknown));
}

const char* ExtendedErrorText(int code) {
  return code == kErrTaggingNotAllowed ? kExtErrTaggingNotAllowedStr : ErrorText(code);
}

char* DumpPrintableString(const char* data, size_t length, char* out, size_t outSize) {
  if (outSize == 0) return out;
  if (data == nullptr || length == 0) {
    std::snprintf(out, outSize, "(nil)");
    return out;
  }

  size_t used = 0;
  // Unsigned, since std::isprint is undefined for negative values other than EOF.
  for (const unsigned char byte : std::string_view(data, length)) {
    char piece[sizeof("\\xff")];
    const bool plain = std::isprint(byte) && byte != '\\';
    const size_t size = std::snprintf(piece, sizeof(piece), plain ? "%c" : "\\x%02x", byte);
    // Keeps one byte for the terminator. With outSize 6, "ab" followed by byte 0x01 stops at "ab",
    // because 2 + 4 leaves no room for it.
    if (used + size >= outSize) break;
    std::memcpy(out + used, piece, size);
    used += size;
  }
  out[used] = '\0';
  return out;
}

char* DumpPrintableString(std::string_view bytes, char* out, size_t outSize) {
  return DumpPrintableString(bytes.data(), bytes.size(), out, outSize);
}

std::string DumpPrintableString(std::string_view bytes, size_t outSize) {
  std::string text(outSize, '\0');
  // A zero byte in the input was written as \x00, so strlen finds the terminator and not the data.
  text.resize(std::strlen(DumpPrintableString(bytes, text.data(), outSize)));
  return text;
}

}  // namespace vorn::fs

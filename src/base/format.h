#pragma once

// printf formats, rendered by the arguments' real types, so that no pairing of a format with
// arguments is unsafe:
//
//   - Integers, enumerators and pointers of any width suit any of %d %u %x %o %c %p, whatever the
//     length modifier.
//   - %s takes C strings (null shows as "(nil)"), strings, views and anything with a ToString().
//   - A Fid or FidMsg fills one %s, or the three numbers of "%llu.%llu.%llu".
//   - A Status shows its text for %s and its code for %d, and fills both halves of "%s(%d)".
//   - A conversion without an argument shows "(missing)"; %n and unknown ones stand as written.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/status.h"

namespace vorn::fs {

// One argument of a format. Borrows its text, so it must not outlive the call it is made for.
struct FormatArg {
  enum class Type : uint8_t { kInteger, kReal, kCString, kText, kStatus, kFid };

  template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T> FormatArg(T value)
      : type(Type::kInteger), word(static_cast<uint64_t>(value)) {}

  template <typename T>
  requires(!std::is_same_v<std::remove_const_t<T>, char>) FormatArg(T* pointer)
      : FormatArg(reinterpret_cast<uintptr_t>(pointer)) {}

  FormatArg(std::nullptr_t) : FormatArg(static_cast<const char*>(nullptr)) {}
  FormatArg(double value) : type(Type::kReal), real(value) {}
  FormatArg(const char* value) : type(Type::kCString), chars(value) {}
  FormatArg(std::string_view value) : type(Type::kText), chars(value.data()), size(value.size()) {}
  FormatArg(const std::string& value) : FormatArg(std::string_view(value)) {}
  FormatArg(Status status) : type(Type::kStatus), word(static_cast<uint64_t>(status.code())) {}

  template <typename T>
  requires requires(const T& fid) { fid.cinum(); }
  FormatArg(const T& fid) : type(Type::kFid), fid{fid.cid(), fid.cinum(), fid.uniq()} {}

  template <typename T>
  requires std::integral<decltype(T::cinum)> FormatArg(const T& fid)
      : type(Type::kFid), fid{fid.cid, fid.cinum, fid.uniq} {}

  // `storage` is a temporary of the caller's, which lives to the end of the call.
  template <typename T>
  requires requires(const T& value) {
    value.ToString();
  } &&(!requires { &T::cinum; })FormatArg(const T& value, std::string&& storage = {})
      : FormatArg(storage = value.ToString()) {
  }

  Type type;
  union {
    uint64_t word;  // Signed values are sign-extended.
    double real;
    const char* chars;
    uint32_t fid[3];
  };
  size_t size = 0;  // Of kText.
};

using FormatArgs = std::initializer_list<FormatArg>;

void AppendFormatted(std::string* out, std::string_view format, FormatArgs args);
void PrintFormatted(FILE* stream, std::string_view format, FormatArgs args);

template <typename... Args>
void StrAppendFormat(std::string* out, std::string_view format, const Args&... args) {
  AppendFormatted(out, format, {args...});
}

template <typename... Args>
std::string StrFormat(std::string_view format, const Args&... args) {
  std::string out;
  AppendFormatted(&out, format, {args...});
  return out;
}

// fprintf, in a single write to the stream.
template <typename... Args>
void PrintFormat(FILE* stream, std::string_view format, const Args&... args) {
  PrintFormatted(stream, format, {args...});
}

}  // namespace vorn::fs

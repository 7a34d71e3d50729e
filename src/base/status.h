#pragma once

#include <cerrno>
#include <optional>
#include <type_traits>
#include <utility>

namespace vorn::fs {

// The outcome of an operation: success, or one positive code, which is an errno value or one of
// the system's own. Only a front door negates a code or stores it in errno.
class [[nodiscard]] Status {
 public:
  constexpr Status() = default;

  // Peers and older entries report some codes negated; a Status holds the magnitude.
  constexpr explicit Status(int code) : code_(Magnitude(code)) {}

  static constexpr Status Ok() { return Status(); }

  // The failure of the system call that has just returned.
  static Status FromErrno() { return Status(errno != 0 ? errno : EIO); }

  constexpr bool ok() const { return code_ == 0; }
  constexpr int code() const { return code_; }

  // Says, where it is called, that a failure makes no difference.
  constexpr void IgnoreError() const {}

  constexpr bool operator==(const Status&) const = default;
  constexpr bool operator==(int code) const { return code_ == code; }

 private:
  static constexpr int Magnitude(int code) {
    constexpr int kLargest = 0x7fffffff;
    return code >= 0 ? code : (code < -kLargest ? kLargest : -code);
  }

  int code_ = 0;
};

// A value, or the failure that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  // `failure` must not be success.
  Result(Status failure) : status_(failure.ok() ? Status(EINVAL) : failure) {}

  template <typename U = T>
  requires(std::is_convertible_v<U, T> && !std::is_same_v<std::remove_cvref_t<U>, Status> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>)  //
      Result(U&& value)
      : value_(std::in_place, std::forward<U>(value)) {}

  bool ok() const { return status_.ok(); }
  Status status() const { return status_; }
  int code() const { return status_.code(); }

  // These require ok().
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return *std::move(value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  T value_or(T fallback) const& { return value_.value_or(std::move(fallback)); }
  T value_or(T fallback) && { return std::move(value_).value_or(std::move(fallback)); }

 private:
  Status status_;
  std::optional<T> value_;
};

constexpr Status StatusOf(Status status) { return status; }

template <typename T>
Status StatusOf(const Result<T>& result) {
  return result.status();
}

}  // namespace vorn::fs

// Returns from the calling function if `expression`, a Status or a Result, is a failure.
#define VORN_TRY(...)                                                         \
  do {                                                                        \
    const ::vorn::fs::Status vorn_status = ::vorn::fs::StatusOf(__VA_ARGS__); \
    if (!vorn_status.ok()) return vorn_status;                                \
  } while (false)

// Gives `target` the value of a Result, or returns its failure: VORN_ASSIGN(auto fd, Open(path));
#define VORN_ASSIGN(target, ...) \
  VORN_ASSIGN_VIA(VORN_CONCAT(vorn_result_, __LINE__), target, __VA_ARGS__)

#define VORN_ASSIGN_VIA(result, target, ...) \
  auto result = (__VA_ARGS__);               \
  if (!result.ok()) return result.status();  \
  target = *std::move(result)

#define VORN_CONCAT(a, b) VORN_CONCAT_EXPANDED(a, b)
#define VORN_CONCAT_EXPANDED(a, b) a##b

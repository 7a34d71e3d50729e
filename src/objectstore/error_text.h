#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "base/status.h"
#include "base/trace.h"
#include "objectstore/admin_texts.h"

namespace vorn::fs {

// Replaces the caller's error text, if it gave one, by at most AdminTexts::kErrorTextMax bytes.
template <typename... Args>
void SetErrorText(std::string* error_text, std::string_view format, const Args&... args) {
  if (error_text == nullptr) return;
  *error_text = StrFormat(format, args...);
  if (error_text->size() > AdminTexts::kErrorTextMax) error_text->resize(AdminTexts::kErrorTextMax);
}

// Gives the reason to the error text and to the trace alike, and returns `status`.
template <typename... Args>
Status Failed(std::string* error_text, Status status, std::string_view format,
              const Args&... args) {
  const std::string text = StrFormat(format, args...);
  SetErrorText(error_text, "%s", text);
  VORN_ERROR(Client, "%s", text);
  return status;
}

}  // namespace vorn::fs

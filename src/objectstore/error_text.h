#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "objectstore/admin_texts.h"

namespace vorn::fs {

// Replaces the caller's error text, if it gave one, by at most AdminTexts::kErrorTextMax bytes.
template <typename... Args>
void SetErrorText(std::string* error_text, std::string_view format, const Args&... args) {
  if (error_text == nullptr) return;
  *error_text = StrFormat(format, args...);
  if (error_text->size() > AdminTexts::kErrorTextMax) error_text->resize(AdminTexts::kErrorTextMax);
}

}  // namespace vorn::fs

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/status.h"

// A field path is names separated by dots, with array positions in brackets: a.b[3].c. Nothing can
// be quoted. Empty brackets stand for every element.

namespace vorn::fs {

// The decimal number with which `text` begins, read as atoi would.
uint32_t StringToNum(std::string_view text);

// What follows a component of a path.
enum class JsonFieldNameParserFieldType { kNothing = 0, kName = 1, kIndex = 2 };

struct PathComponent {
  std::string_view text;  // A name, or the digits of an index. Points into the path.
  bool is_index = false;
  JsonFieldNameParserFieldType next = JsonFieldNameParserFieldType::kNothing;

  bool IsLast() const { return next == JsonFieldNameParserFieldType::kNothing; }
  bool IndexFollows() const { return next == JsonFieldNameParserFieldType::kIndex; }
  bool IsEmptyIndex() const { return is_index && text.empty(); }
};

// Walks a path, which it does not copy. A malformed path gives EINVAL when the walk gets to the
// fault. The empty path has one component, the empty name.
class JsonFieldNameParser {
 public:
  explicit JsonFieldNameParser(std::string_view path)
      : path_(path), rest_(path), more_(!path.empty()) {}

  void Reset() { *this = JsonFieldNameParser(path_); }

  Result<PathComponent> GetNextField();

  // The component that GetNextField would return, which stays until that or ConsumePeekField.
  Result<PathComponent> PeekNextField();
  void ConsumePeekField() { peeked_.reset(); }

  bool HasMoreFields() const { return peeked_ || more_; }

  std::string_view whole() const { return path_; }

 private:
  Result<PathComponent> ParseName();
  Result<PathComponent> ParseIndex();

  // Completes `component` by the separator at `end` of rest_, and moves past both.
  Result<PathComponent> Finish(PathComponent component, size_t end);

  std::string_view path_;
  std::string_view rest_;
  bool more_;
  bool in_index_ = false;
  std::optional<PathComponent> peeked_;
};

class JsonFieldNameComparator {
 public:
  struct Coverage {
    bool included = false;
    int order = 0;  // Of the two paths, when not included.
  };

  // Negative, 0 or positive. Indexes compare by value and the empty one last; a path sorts before
  // those below it, and a name before an index.
  static Result<int> Compare(std::string_view left, std::string_view right);

  // Whether `path` is `covering` or lies below it. Here indexes compare as text.
  static Result<Coverage> CanIncludeField(std::string_view path, std::string_view covering);
};

}  // namespace vorn::fs

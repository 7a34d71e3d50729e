#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

// The arguments of a volume command, which a CLDB node runs as a command line. Every value is
// checked where it is added, so that no name, path or label from a caller or a reply can add an
// option or move a path.

namespace vorn::fs {

// A value built and finished by one thread; it owns its text.
class VolumeCommand {
 public:
  // Adds " -option value"; the first option gets no leading blank.
  VolumeCommand& Add(std::string_view option, std::string_view value);
  VolumeCommand& Add(std::string_view option, int value);
  VolumeCommand& AddBool(std::string_view option, bool value);  // "true" or "false".

  // Adds text as it stands; for the fixed parts of a command.
  VolumeCommand& AddFixed(std::string_view text);

  // The command line, or EINVAL for a value refused above or a text of `capacity` bytes or more
  // (room for the terminator of a caller's buffer). The reason goes to the error text.
  Result<std::string> Finish(size_t capacity, std::string* error_text) const;

  // A value that may stand in a command line: not empty, not an option, and without blanks,
  // quotes, backslashes, control characters or ; & | $ ` < > ( ).
  static bool IsPlainValue(std::string_view value);

  // A plain value that is also one path component: no "/", and not "." or "..".
  static bool IsPlainComponent(std::string_view value);

  // "-name %s -path %s -json".
  static Result<std::string> MountArgs(std::string_view name, std::string_view path,
                                       std::string* error_text);
  // "-name %s -force true -json".
  static Result<std::string> RemoveArgs(std::string_view name, std::string* error_text);

 private:
  std::string text_;
  bool refused_ = false;
};

}  // namespace vorn::fs

#include "objectstore/volume_command.h"

#include <algorithm>

#include "base/trace.h"
#include "objectstore/error_text.h"

namespace vorn::fs {
namespace {

constexpr std::string_view kRefusedValue = "Invalid value for volume command";
constexpr std::string_view kShellCharacters = ";&|$`<>()\"'\\";

bool IsRefusedChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' || byte == 0x7f || kShellCharacters.find(c) != std::string_view::npos;
}

}  // namespace

bool VolumeCommand::IsPlainValue(std::string_view value) {
  return !value.empty() && value.front() != '-' && std::ranges::none_of(value, IsRefusedChar);
}

bool VolumeCommand::IsPlainComponent(std::string_view value) {
  return IsPlainValue(value) && value.find('/') == std::string_view::npos && value != "." &&
         value != "..";
}

VolumeCommand& VolumeCommand::Add(std::string_view option, std::string_view value) {
  if (!IsPlainValue(value)) {
    VORN_ERROR(Client, "%s: refused value for %s", kRefusedValue, option);
    refused_ = true;
  }
  if (!text_.empty()) text_ += ' ';
  text_.append(option).append(" ").append(value);
  return *this;
}

VolumeCommand& VolumeCommand::Add(std::string_view option, int value) {
  return Add(option, std::to_string(value));
}

VolumeCommand& VolumeCommand::AddBool(std::string_view option, bool value) {
  return Add(option, std::string_view(value ? "true" : "false"));
}

VolumeCommand& VolumeCommand::AddFixed(std::string_view text) {
  text_.append(text);
  return *this;
}

Result<std::string> VolumeCommand::Finish(size_t capacity, std::string* error_text) const {
  if (refused_) {
    SetErrorText(error_text, "%s", kRefusedValue);
    return Status(EINVAL);
  }
  if (text_.size() >= capacity) {
    SetErrorText(error_text, "volume command of %u bytes does not fit %u", text_.size(), capacity);
    return Status(EINVAL);
  }
  return text_;
}

Result<std::string> VolumeCommand::MountArgs(std::string_view name, std::string_view path,
                                             std::string* error_text) {
  return VolumeCommand()
      .Add("-name", name)
      .Add("-path", path)
      .AddFixed(" -json")
      .Finish(SIZE_MAX, error_text);
}

Result<std::string> VolumeCommand::RemoveArgs(std::string_view name, std::string* error_text) {
  return VolumeCommand()
      .Add("-name", name)
      .AddBool("-force", true)
      .AddFixed(" -json")
      .Finish(SIZE_MAX, error_text);
}

}  // namespace vorn::fs

/*
 * Converts file ids between the struct, the protobuf message and the dotted text form, such as
 * "1.2.3", where exactly three parts must parse as 32-bit numbers.
 */
#include "base/fid.h"

#include "base/format.h"
#include "base/strings.h"
#include "proto/common.pb.h"

namespace vorn::fs {

Fid Fid::From(const FidMsg& message) { return {message.cid(), message.cinum(), message.uniq()}; }

std::optional<Fid> Fid::Parse(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, '.');
  if (parts.size() != 3) return std::nullopt;

  const auto cid = ParseNumber<uint32_t>(parts[0]);
  const auto cinum = ParseNumber<uint32_t>(parts[1]);
  const auto uniq = ParseNumber<uint32_t>(parts[2]);
  if (!cid || !cinum || !uniq) return std::nullopt;
  return Fid{*cid, *cinum, *uniq};
}

void Fid::CopyTo(FidMsg* message) const {
  message->set_cid(cid);
  message->set_cinum(cinum);
  message->set_uniq(uniq);
}

FidMsg Fid::ToMsg() const {
  FidMsg message;
  CopyTo(&message);
  return message;
}

// This does not recurse: FormatArg takes a type with a cinum member by its three numbers and
// excludes it from the ToString() overload.
std::string Fid::ToString() const { return StrFormat("%s", *this); }

}  // namespace vorn::fs

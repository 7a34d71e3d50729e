#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/status.h"
#include "rowfmt/doc/time_descriptor.h"

namespace vorn::fs {

class Arena;
class CfIdPathMap;
class Inode;
class JsonRecord;

// One family's share of a document: its id and its stored bytes (compressed when the family asks
// for it). The bytes lie in the caller's arena or in a reply.
struct PerCFRowCol {
  uint32_t cfId = 0;
  std::string_view rowCol;
};

// Splits a document into the shares of a JSON table's column families, and merges them back. Each
// call reads one snapshot of the table's schema, so a refresh meanwhile cannot mix two. What it
// makes lives in the caller's arena. Argument and lookup errors are also told on standard output.
class JsonCoDec {
 public:
  // One share per family whose part of the document holds something, in ascending family id;
  // none for an empty document. EINVAL without a document or without the table's maps.
  static Result<std::span<PerCFRowCol>> encode(Arena& arena, Inode& table, JsonRecord& record);

  // Merges the shares into the record's document, which must not have one yet. A family that the
  // schema does not know makes it read the schema once more, and is EINVAL after that.
  static Status decode(Arena& arena, Inode& table, std::span<const PerCFRowCol> shares,
                       JsonRecord& record);

  // The same against a map of family paths; `refTime` stands in for stamps not set, when the
  // shares carry no time of their own. EINVAL without shares; ENOENT for a family that `paths`
  // does not know.
  static Status decode(Arena& arena, const CfIdPathMap& paths, std::span<const PerCFRowCol> shares,
                       JsonRecord& record, uint64_t refTime);
};

}  // namespace vorn::fs

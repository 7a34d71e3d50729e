#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/rowcol_compressor.h"

// A JSON table stores a document as one document per column family. A family holds the subtree at
// its path; the default family, whose path is empty, holds the rest.

namespace vorn::fs {

// The one key of the root that wraps a family's subtree.
inline constexpr std::string_view kdummyKeyName = "v";

inline bool isDefaultPath(std::string_view path) { return path.empty(); }

struct FamilyPath {
  int32_t id = 0;
  std::string_view path;
  uint32_t compression_type = kNoRowColCompression;  // Only passed on.
};

// One family's share of a document.
struct SerFamInfo {
  enum class State {
    kNotFound = 1,
    kFound = 2,
    kBlocked = 3,  // The path runs through a scalar, so whatever the family held is deleted.
  };

  FamilyPath family;
  State state = State::kNotFound;
  const DocKeyValue* subtree = nullptr;  // The field at the path, if that is not the default one.
  std::string_view buffer;               // Empty if there is nothing to store.
};

// Serialises each family's share into `arena`, with every time as inherited. The subtrees are taken
// out of `document`, in the order of `families`: list a.b before a to keep the two apart.
Result<std::vector<SerFamInfo>> getPerFamilySerBuffers(Arena& arena, Document& document,
                                                       std::span<const FamilyPath> families);

// Whether `field` is the subtree of a family. The search starts at, and on a hit updates, `hint`.
bool isFamilyRoot(std::span<const SerFamInfo> families, const DocKeyValue& field, size_t* hint);

}  // namespace vorn::fs

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/status.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/reduce/field_path_tree.h"

// Reads parts of a large, uncompressed document by way of its row index.

namespace vorn::fs {

class RowIndexEntry;
class RowIndexHeader;

// A slice of a stored document that begins at a row-index entry, or at the document's first byte.
struct PartialReadInfo {
  std::string_view bytes;
  uint32_t start_offset = 0;
  const RowIndexEntry* entry = nullptr;  // With `key`, needed unless `start_offset` is 0.
  std::string_view key;
  std::string_view second_key;  // Only traced.
  const RowIndexHeader* header = nullptr;
  bool use_previous_bytes = false;  // Those of the slice before, in place of `bytes`.
};

// A root that holds the path down to the entry's field and there the fields of the slice, up to the
// end of that map or of the slice. A field that the slice cuts is left out; a cut map or array
// keeps its complete children. The result points into the slice's bytes and key.
Result<Document*> ParseDocFromPartialRowCol(Arena& arena, const PartialReadInfo& slice);

struct PartialDecodeOptions {
  std::span<const ProjectedPath> projection;    // Path i is what slice i was read for.
  std::optional<TimeAndUniq> default_row_time;  // Becomes the result's row time.
  bool keep_field_order = false;
};

// Parses the slices and merges them under the projection. Null if the document is deleted.
Result<Document*> DecodePartialJsonDocFromBuffer(Arena& arena,
                                                 std::span<const PartialReadInfo> slices,
                                                 const PartialDecodeOptions& options);

}  // namespace vorn::fs

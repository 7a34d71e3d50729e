#pragma once

#include <cstdint>

#include "base/status.h"
#include "table/put/row_objects.h"

namespace vorn::fs {

class CompressedRow;
class RowColEncoder;
class RowPages;

// The longest row that a request may carry, and one byte more than the largest encoded-size
// bound a row may have.
inline constexpr uint64_t kMaxRowBytes = 2'147'483'647;

// What a row takes in a put buffer, from what its object states: one byte per family and seven
// per cell of framing, and the row's size.
uint64_t EncodedSizeBound(ApiCommonPut& put);

// Whether a row of this kind with no cells is left out of a request: only kinds that need cells.
bool IsEmptyRow(ApiCommonPut& put);

// Encodes one row's cells through `enc`. With `rec`, the row's record in a put request, its
// families go there as family-value indexes and `families` is not used; without it they go to
// `families`. A whole-row delete encodes nothing and only marks the record, with its time unless
// the table holds documents. Then, unless the row is asynchronous or buffered, the row's hold on
// the caller's object is given up.
Status ParseRow(ApiCommonPut* put, CompressedRow* rec, FamilySink* families, RowColEncoder* enc,
                uint64_t start, const uint64_t* written, bool isJson);

// The same, keeping the hold.
Status ParseRowNoReleaseRef(ApiCommonPut* put, CompressedRow* rec, FamilySink* families,
                            RowColEncoder* enc, uint64_t start, const uint64_t* written,
                            bool isJson);

// Writes one row behind what `pages` holds: its key and then its cells, through `enc`, whose sink
// must append to `pages`. Fills the record's lengths, checksum and table uuid; the row's own
// encoding fills the rest. `release` gives up the row's hold as ParseRow does.
Status EncodeRowRecord(ApiCommonPut& put, CompressedRow& rec, RowColEncoder& enc, RowPages& pages,
                       bool isJson, bool release);

// Appends a pre-encoded row's bytes and its record; the checksum is computed here only when the
// producer left it 0.
void CopyPreEncodedRow(const PreEncodedRow& row, CompressedRow& rec, RowPages& pages);

}  // namespace vorn::fs

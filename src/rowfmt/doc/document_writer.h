#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/status.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/doc/document.h"

// Turns documents into bytes, in time linear in their size.
//
// Sizing sorts the maps by key and sets a root's has-deletes bit. No size outlives a call, so a
// document may be changed freely between calls. A root that is not decoded is written from its
// stored bytes; if these have no row time, behind a fresh header.
//
// EINVAL, with nothing written, for what the byte form cannot hold: a value without a type, an
// explicit time without a parent time, nesting beyond kMaxDocumentDepth, 4 GiB or more. A document
// that failed to decode gives that error.

namespace vorn::fs {

class RowIndexInfo;
struct SerFamInfo;

struct SerializeOptions {
  bool keep_field_times = false;         // Else every time is written as the parent's.
  RowIndexInfo* row_index = nullptr;     // To be filled.
  std::span<const SerFamInfo> families;  // Their root fields are left out.
};

Result<uint32_t> GetRowColSerializedSize(Document& document, const SerializeOptions& options = {});

Status RowColSerialize(Document& document, ByteWriter& writer,
                       const SerializeOptions& options = {});

// Leaves out the subtrees of `families`, and writes every time as the parent's.
Status RowColSerializeWithMultiCF(Document& document, ByteWriter& writer,
                                  std::span<const SerFamInfo> families);

// The bytes are allocated in `arena`.
Result<std::string_view> SerializeToArena(Document& document, Arena& arena,
                                          const SerializeOptions& options = {});

}  // namespace vorn::fs

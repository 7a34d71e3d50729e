/*
 * Decodes slices of a stored document into small trees and merges those trees into one. A slice
 * either begins at byte zero and reads the document's own header, or begins further in and has its
 * enclosing maps rebuilt from its key and row-index entry. Either way a SliceTarget names the map
 * that the slice's fields are parsed into. DecodePartialJsonDocFromBuffer parses the slices in
 * order, because one may borrow the bytes of the one before, and then hands the trees to the
 * reducer together with the projection. Nodes come from the caller's arena.
 */
#include "rowfmt/partial_document.h"

#include <vector>

#include "base/arena.h"
#include "base/strings.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/diagnostics.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/row_index.h"
#include "rowfmt/reduce/json_reducer.h"

namespace vorn::fs {
namespace {

// The map that a slice's fields go into.
struct SliceTarget {
  Document* map;
  // The base for resolving times one level down: the row time at the root, and the update time of
  // the map itself below it.
  TimeAndUniq parent_time;
  // Steps from the root down to `map`; 0 is the root itself.
  int depth = 0;
};

// The index has the times as the writer held them; a full parse would resolve them.
TimeDescriptor Resolved(const TimeDescriptor& times, TimeAndUniq parent) {
  return {ResolveTime(times.create_time, parent), ResolveTime(times.update_time, parent),
          ResolveTime(times.delete_time, parent)};
}

// For a slice from the first byte. The row time that the root has so far goes into the parse and
// is then replaced by the one in the header. Compressed documents are refused, since the fields
// are read straight from the slice's bytes.
Result<SliceTarget> ReadOwnHeader(Document& root, ByteReader& reader) {
  VORN_ASSIGN(const DocHeader header, ParseDocHeader(reader, root.root_times().row_time));
  if (header.root_times.compressed) return Status(EINVAL);
  root.root_times() = header.root_times;
  root.times() = header.times;
  return SliceTarget{&root, header.root_times.row_time};
}

// Rebuilds the maps above the slice's first field. The last step of the key names that field, so
// only the steps before it become maps: a key of three steps gives two nested maps and a target
// depth of 2.
Result<SliceTarget> BuildEnclosingMaps(Document& root, const PartialReadInfo& slice) {
  const std::vector<std::string_view> path = Split(slice.key, kRowIndexSeparator);
  // The loop reads node infos up to index path.size() - 1, so an entry with fewer of them than
  // steps would be read past its end. For an empty path, size() - 1 wraps to a huge number and
  // fails the depth test.
  if (slice.entry == nullptr || std::cmp_less(slice.entry->nodeinfos_size(), path.size()) ||
      path.size() - 1 > kMaxDocumentDepth) {
    return Status(EINVAL);
  }

  SliceTarget target{&root, root.root_times().row_time};
  root.times() = Resolved(root.times(), target.parent_time);
  for (const std::string_view key : std::span(path).first(path.size() - 1)) {
    Document* inner = Document::NewNested(root.arena(), DocType::kMap);
    // `depth` is still that of the parent here, so the first map made takes node info 1 and the
    // next takes 2.
    inner->times() =
        Resolved(TimesOf(slice.entry->nodeinfos(target.depth + 1)), target.parent_time);
    auto* holder = root.arena().New<DocKeyValue>(DocKeyValue{.key = key, .times = inner->times()});
    holder->SetDocument(inner);
    target.map->fields().Append(holder);
    // A lone field is in order by definition, so the list can be marked right after the append.
    target.map->fields().MarkSorted();
    if (traceRowIndex) {
      PrintDiagnostic(" Child key=%s, len=%d so=%d sz=%d ut=%lu - levelKey=%s\n", slice.key,
                      key.size(), key.data() - slice.key.data(), slice.key.size(),
                      inner->times().update_time.time, key);
    }
    // The new map's update time is already resolved, so it can be the base for the level below.
    target = {inner, inner->times().update_time, target.depth + 1};
  }
  return target;
}

// Runs after the parse, even a failed one, so the position shows how far the reader came and the
// field list what was filled in.
void TraceTarget(const SliceTarget& target, const PartialReadInfo& slice,
                 const ByteReader& reader) {
  PrintDiagnostic("anc %d %d %d %d %d %d %d\n", target.depth, getNumLevels(slice.key),
                  slice.entry != nullptr ? slice.entry->nodeinfos_size() : 0, slice.key.size(),
                  slice.start_offset, reader.position(), slice.bytes.size());
  PrintDiagnostic(" curdoc %p up=%lu\n", target.map, target.parent_time.time);
  for (uint32_t i = 0; i < target.map->fields().size(); ++i) {
    const DocKeyValue& field = *target.map->fields()[i];
    std::string line = StrFormat("%d - childType %d, ", i, field.value.GetType());
    PrintDiagnostic("%s\n", line.append(field.key));
  }
}

void TraceSlice(std::span<const PartialReadInfo> slices, size_t i,
                std::span<const ProjectedPath> projection) {
  const PartialReadInfo& slice = slices[i];
  const bool has_previous = i > 0 && i <= projection.size();
  std::string line =
      StrFormat(" iter: %d %p %d %d - ", i, &slice, slice.use_previous_bytes, slice.bytes.size());
  line.append(convertToComparable(has_previous ? projection[i - 1].path : ""));
  line.append(" : ").append(slice.key).append(",").append(slice.second_key);
  PrintDiagnostic("%s\n", line);
  if (slice.use_previous_bytes) PrintDiagnostic(" using prev: %d\n", i - 1);
}

Result<std::vector<Document*>> ParseSlices(Arena& arena, std::span<const PartialReadInfo> slices,
                                           std::span<const ProjectedPath> projection) {
  // The first slice has none before it to borrow from.
  if (!slices.empty() && slices.front().use_previous_bytes) return Status(EINVAL);

  std::vector<Document*> documents;
  std::string_view bytes;
  for (size_t i = 0; i < slices.size(); ++i) {
    if (traceRowIndex) TraceSlice(slices, i, projection);
    PartialReadInfo slice = slices[i];
    if (slice.use_previous_bytes) slice.bytes = bytes;
    // Remembers the bytes in effect, own or borrowed, so a run of slices can share one buffer: if
    // slices 1 and 2 both borrow, slice 2 gets those of slice 0 by way of slice 1.
    bytes = slice.bytes;

    VORN_ASSIGN(Document * document, ParseDocFromPartialRowCol(arena, slice));
    documents.push_back(document);
    if (traceRowIndex) {
      PrintDiagnostic(" %d: doc %p numChild = %d\n", i, document, document->fields().size());
    }
  }
  return documents;
}

}  // namespace

Result<Document*> ParseDocFromPartialRowCol(Arena& arena, const PartialReadInfo& slice) {
  Document* root = Document::NewRoot(arena);
  // Comes first, because both ways of finding the target start from the row time that the root has
  // by then.
  if (slice.header != nullptr) ParseFromRowIndexHeader(*root, *slice.header);

  ByteReader reader(slice.bytes, /*partial=*/true);
  VORN_ASSIGN(const SliceTarget target, slice.start_offset == 0 ? ReadOwnHeader(*root, reader)
                                                                : BuildEnclosingMaps(*root, slice));
  const Status status = ParseSliceFields(*target.map, reader, root->root_times().row_time,
                                         target.parent_time, target.depth);
  if (traceRowIndex) TraceTarget(target, slice, reader);
  // The fields went into the innermost map, but the caller gets the root, which holds the whole
  // path to it.
  if (status.ok()) return root;
  // Unlike the traces, this is reported whether or not traceRowIndex is set.
  PrintDiagnostic("Failed to parse the partial document 2 %d.\n", status.code());
  return status;
}

Result<Document*> DecodePartialJsonDocFromBuffer(Arena& arena,
                                                 std::span<const PartialReadInfo> slices,
                                                 const PartialDecodeOptions& options) {
  VORN_ASSIGN(std::vector<Document*> documents, ParseSlices(arena, slices, options.projection));

  JsonRCRV2 reducer({.projection = {options.projection.begin(), options.projection.end()},
                     .positional_arrays = true,
                     .keep_empty = true,
                     .keep_field_order = options.keep_field_order});
  const Result<Document*> merged = reducer.Reduce(arena, documents);
  // An error is reported and returned, null passes through untouched, and a document takes the
  // default row time if the caller gave one.
  if (!merged.ok()) {
    PrintDiagnostic("Failed to reduce %d docs, err %u\n", slices.size(), merged.code());
  } else if (*merged != nullptr && options.default_row_time) {
    (*merged)->root_times().row_time = *options.default_row_time;
  }
  return merged;
}

}  // namespace vorn::fs

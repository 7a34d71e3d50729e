/*
 * Merges the versions of a document at its root and delivers the result. RootMerge::Run builds the
 * projection tree, drops expired versions, applies whole-document deletes and then gives back
 * nothing, a root that carries just a delete, or what LevelMerger makes of the fields. Expiry
 * comes before the deletes, so an expired version contributes neither values nor a delete time.
 * JsonRCRV2 adds decoding, traces, the row meta and the endDoc hook, and its overloads without
 * hooks use endDoc to catch the result.
 */
#include "rowfmt/reduce/json_reducer.h"

#include <algorithm>
#include <vector>

#include "rowfmt/diagnostics.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/document_text.h"
#include "rowfmt/numbers.h"
#include "rowfmt/reduce/level_merger.h"

namespace vorn::fs {
namespace {

constexpr size_t kTraceTextCapacity = 64 * 1024;

template <typename... Args>
void Trace(std::string_view format, const Args&... args) {
  if (enableReducerTracesV2) PrintDiagnostic(format, args...);
}

std::string TextOf(Document* document) {
  BoundedText text(kTraceTextCapacity);
  // A null document gives an empty text, so it still shows up in the trace under its index.
  if (document != nullptr) ToString(*document, /*with_times=*/true, text);
  return text.str();
}

void PrintInputs(const JsonReduceOptions& options, std::span<Document* const> documents) {
  for (size_t i = 0; i < options.projection.size(); ++i) {
    const std::string_view path = options.projection[i].path;
    PrintDiagnostic("Reducer Projection Field #%d, %.*s\n", i, path.size(), path);
  }
  PrintDiagnostic("Reduce keepDeletes_ %u\n", options.keep_deletes);
  PrintDiagnostic("Reducer input numdocs %u\n", documents.size());
  for (size_t i = 0; i < documents.size(); ++i) {
    PrintDiagnostic("Reducer DOC #%d\n %s\n", i, TextOf(documents[i]));
  }
}

void PrintResult(Document* merged) {
  if (merged == nullptr) return PrintDiagnostic("Reducer output is NULL\n");
  PrintDiagnostic("REDUCED DOC %s\n", TextOf(merged));
}

// The least update time that is alive. Each live version can lower it, and so revive others.
int64_t OldestLiveTime(std::span<Document* const> documents, int64_t oldest, int32_t ttl) {
  // Versions after the current one meet the lowered bound in the same pass; only those already
  // skipped call for a new start. With a bound of 100 and a ttl of 30, a version updated and
  // created at 80 is skipped, then one updated at 120 and created at 105 lowers the bound to 75.
  // The second pass finds the first version alive, and its creation lowers the bound to 50. The
  // bound falls with each restart, so the recursion ends.
  bool passed_expired = false;
  for (size_t i = 0; i < documents.size(); ++i) {
    if (documents[i] == nullptr) continue;
    const int64_t updated = documents[i]->times().update_time.time;
    const int64_t created = documents[i]->times().create_time.time;
    Trace("doc index %u, updatetime %llx, createtime %llx\n", i, updated, created);
    if (updated < oldest) {
      Trace("skipping doc at index %u\n", i);
      passed_expired = true;
    } else if (created != 0 && WrappingSub(created, ttl) < oldest) {
      oldest = WrappingSub(created, ttl);
      if (passed_expired) return OldestLiveTime(documents, oldest, ttl);
    }
  }
  return oldest;
}

void PreprocessDocsForTTLExpiry(const JsonReduceOptions& options, std::span<Document*> documents) {
  const int64_t floor = std::max(options.ttl_floor, options.min_time);
  if (floor < 1) return;
  Trace("PreprocessDocsForTTLExpiry: numdocs %u, minTs %llx, ttl %llx\n", documents.size(), floor,
        options.ttl);
  const int64_t oldest = OldestLiveTime(documents, floor, options.ttl);
  Trace("PreprocessDocsForTTLExpiry: calculated mints %llx\n", oldest);

  for (size_t i = 0; i < documents.size(); ++i) {
    if (documents[i] == nullptr || documents[i]->times().update_time.time >= oldest) continue;
    Trace("Skipping doc index %u, updatetime %llx\n", i, documents[i]->times().update_time.time);
    documents[i] = nullptr;
  }
}

// One call of Reduce, at the root.
class RootMerge {
 public:
  RootMerge(const JsonReduceOptions& options, const ReduceHooks& hooks, Arena& arena)
      : options_(options), hooks_(hooks), arena_(arena), merger_(options, hooks, arena) {}

  Result<Document*> Run(std::span<Document*> documents) {
    for (const ProjectedPath& path : options_.projection) {
      // A malformed path fails the merge before a document is changed or a hook is called.
      VORN_TRY(tree_.Insert(path));
    }
    PreprocessDocsForTTLExpiry(options_, documents);
    VORN_TRY(SelectInputs(documents));
    WidenTimeRange();
    // Called even if nothing is left of the document, so that a merge that succeeds has both a
    // startDoc and an endDoc.
    hooks_.Call(&JsonRCRV2Callbacks::startDoc, times_);

    const int64_t deleted = times_.delete_time.time;
    // Either there was no version or a later delete removed them all. With keep_deletes, a delete
    // newer than purge_time still yields a root, without fields, to carry it.
    if (inputs_.empty()) {
      const bool keep = options_.keep_deletes && times_.delete_time.IsValid();
      if (!keep || deleted <= options_.purge_time) return nullptr;
      // The versions were all updated before the delete, which makes the delete the document's
      // last change.
      times_.update_time = times_.delete_time;
      return NewRoot();
    }
    // Versions are left, but none has a creation. A root like the one made above gets here when it
    // is an input itself: its update time equals its delete time, so SelectInputs keeps it.
    if (!times_.create_time.IsValid() &&
        (!options_.keep_deletes || deleted < options_.purge_time)) {
      return nullptr;
    }
    return MergeInputs();
  }

 private:
  // Keeps the versions that no later delete of the whole document has removed.
  Status SelectInputs(std::span<Document* const> documents) {
    std::ranges::copy_if(documents, std::back_inserter(inputs_), std::identity());
    // Read before the deletes are applied, so the root that stands for a deleted array is still an
    // array.
    if (!inputs_.empty() && inputs_.front()->IsArray()) type_ = DocType::kArray;
    for (Document* input : inputs_) {
      VORN_TRY(input->decode_status());
      times_.update_time = std::max(times_.update_time, input->times().update_time);
      times_.delete_time = std::max(times_.delete_time, input->times().delete_time);
    }

    // Needs the newest delete of all versions, hence a pass of its own after the loop. With a
    // delete at 50, a version updated at 40 goes, while those updated at 50 and 60 stay.
    std::erase_if(inputs_,
                  [&](Document* input) { return input->times().update_time < times_.delete_time; });
    // Looks at the remaining versions only: a document that was deleted and made again gets its
    // new creation time, not the one from before the delete.
    for (Document* input : inputs_) {
      const TimeAndUniq created = input->times().create_time;
      if (!created.IsValid()) continue;
      if (!times_.create_time.IsValid() || created < times_.create_time)
        times_.create_time = created;
    }
    return Status::Ok();
  }

  void WidenTimeRange() const {
    if (options_.time_range == nullptr || !times_.update_time.IsValid()) return;
    Trace("REDUCER adding time to cellTSRange %llx-%llx\n", times_.create_time.time,
          times_.update_time.time);
    options_.time_range->Widen(times_.update_time.time);
    if (times_.create_time.IsValid()) options_.time_range->Widen(times_.create_time.time);
  }

  Document* NewRoot() const {
    Document* root = Document::NewRoot(arena_, type_);
    root->root_times().row_time = times_.update_time;
    root->times() = times_;
    return root;
  }

  bool InputsHaveDeletes() const {
    return std::ranges::any_of(inputs_,
                               [](Document* input) { return input->root_times().has_deletes; });
  }

  Result<Document*> MergeInputs() {
    const LevelInputs level{inputs_, times_.delete_time,
                            options_.projection.empty() ? nullptr : &tree_.root()};
    // CanHandBack does not look for delete markers. Without keep_deletes, an input that has some
    // must go through the merge, which leaves them out.
    if (merger_.CanHandBack(level) && (options_.keep_deletes || !InputsHaveDeletes())) {
      return inputs_.front();
    }

    VORN_ASSIGN(Document * root, merger_.ReduceDoc(level, *NewRoot()));
    if (root == nullptr) return nullptr;
    // Can be set although no marker is left in the result: it is enough that an input had the
    // flag, even if purge_time removed its markers.
    root->root_times().has_deletes =
        options_.keep_deletes && (InputsHaveDeletes() || merger_.made_delete_marker());
    root->marks() = {.selected_by_position = merger_.selected_by_position(),
                     .inputs_had_deletes = options_.mark_deletes && InputsHaveDeletes()};
    return root;
  }

  const JsonReduceOptions& options_;
  const ReduceHooks& hooks_;
  Arena& arena_;
  LevelMerger merger_;
  FPTreeV2 tree_;
  std::vector<Document*> inputs_;
  DocType type_ = DocType::kMap;
  TimeDescriptor times_;  // The oldest creation, the newest update and the newest delete.
};

RowMeta MetaOf(Document* merged) {
  if (merged == nullptr) return {};
  const TimeDescriptor& times = merged->times();
  // A delete time beside a creation does not count as a delete, since the document lives on.
  return {.has_delete = times.delete_time.IsValid() && !times.create_time.IsValid(),
          .has_delete_markers = merged->root_times().has_deletes};
}

// Runs `reduce` with hooks that only take the result.
template <typename Reduce>
Result<Document*> TakeResult(Reduce reduce) {
  Document* merged = nullptr;
  // Accepting unchanged inputs lets a single version come back as it is, unless the options bring
  // callbacks of their own.
  const JsonRCRV2Callbacks copyMergedDoc{.endDoc = [&](Document* result) { merged = result; },
                                         .accepts_unchanged = true};
  VORN_TRY(Status(reduce(&copyMergedDoc)));
  return merged;
}

}  // namespace

int JsonRCRV2::Reduce(Arena& arena, std::span<Document*> documents, RowMeta* meta,
                      const JsonRCRV2Callbacks* callbacks) {
  // Has to come before the merge, which sets expired entries of `documents` to null.
  if (printJsonDocs) PrintInputs(options_, documents);
  const ReduceHooks hooks(options_.callbacks, callbacks);
  const Result<Document*> merged = RootMerge(options_, hooks, arena).Run(documents);
  // On failure `meta` keeps its old content and endDoc is not called.
  if (!merged.ok()) return merged.code();

  if (printJsonDocs) PrintResult(*merged);
  if (meta != nullptr) *meta = MetaOf(*merged);
  hooks.Call(&JsonRCRV2Callbacks::endDoc, *merged);
  return 0;
}

int JsonRCRV2::ReduceJson(Arena& arena, std::span<const ReducerInput> inputs,
                          const JsonRCRV2Callbacks* callbacks) {
  std::vector<Document*> documents;
  for (const ReducerInput& input : inputs) {
    ParseOptions options;
    // Without a time of its own, the input is decoded with the parser's default options.
    if (input.time.is_set) options.default_row_time = {input.time.entry_time, input.time.uniq};
    const Result<Document*> document = DecodeJsonDocFromBuffer(arena, input.bytes, options);
    if (!document.ok()) {
      PrintDiagnostic("Failed to decode the document from rowcol, err %u\n", document.code());
      return document.code();
    }
    documents.push_back(*document);
  }
  return Reduce(arena, documents, nullptr, callbacks);
}

Result<Document*> JsonRCRV2::Reduce(Arena& arena, std::span<Document*> documents, RowMeta* meta) {
  return TakeResult([&](auto* hooks) { return Reduce(arena, documents, meta, hooks); });
}

Result<Document*> JsonRCRV2::ReduceJson(Arena& arena, std::span<const ReducerInput> inputs) {
  return TakeResult([&](auto* hooks) { return ReduceJson(arena, inputs, hooks); });
}

}  // namespace vorn::fs

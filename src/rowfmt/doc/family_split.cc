/*
 * Cuts a document into one serialised buffer per column family, in two passes. The first walks
 * each family's path, empties the slot it leads to and keeps the field in the family's info. Only
 * then does the second serialise, so the default family's root has already lost the subtrees found
 * when it is written. The other families get a small root wrapped around their subtree.
 */
#include "rowfmt/doc/family_split.h"

#include "base/arena.h"
#include "rowfmt/diagnostics.h"
#include "rowfmt/doc/document_writer.h"

namespace vorn::fs {
namespace {

using State = SerFamInfo::State;

// Takes the family's subtree out of the document.
Result<SerFamInfo> setUpFamilyInfo(const FamilyPath& family, Document& document) {
  if (isDefaultPath(family.path)) return SerFamInfo{family, State::kFound};

  JsonFieldNameParser parser(family.path);
  for (Document* level = &document;;) {
    VORN_TRY(level->EnsureFullyDecoded());
    const Result<PathComponent> component = parser.GetNextField();
    if (!component.ok()) {
      return RefuseInput("Parse failed for path=%s with err=%d\n", family.path, component.code());
    }

    const int position = level->FindElement(component->text);
    const DocKeyValue* field = level->GetKeyValueAtIndex(position);
    // Also the outcome for a.b listed after a, as the slot of a is empty by then.
    if (field == nullptr) return SerFamInfo{family, State::kNotFound};
    if (component->IsLast()) {
      level->fields().Remove(position);
      return SerFamInfo{family, State::kFound, field};
    }
    // With the path a.b and a document where a is 5, the walk stops here, and the family later
    // gets a buffer with a null in place of its subtree.
    if (!field->value.IsDocument()) return SerFamInfo{family, State::kBlocked};
    level = field->value.GetDocument();
  }
}

// A root that replaces what the family holds with `subtree` or, without one, with nothing.
Document* Wrap(Arena& arena, const DocKeyValue* subtree) {
  Document* wrapper = Document::NewRoot(arena);
  wrapper->times() = {.update_time = kInheritedTime, .delete_time = kInheritedTime};

  auto* field = arena.New<DocKeyValue>();
  field->key = kdummyKeyName;
  if (subtree != nullptr) {
    wrapper->times().create_time = kInheritedTime;
    field->value = subtree->value;
    field->times = {.create_time = kInheritedTime, .update_time = kInheritedTime};
  } else {
    field->value = DocValue::Null();
    field->times = wrapper->times();
  }
  wrapper->AppendElement(field, /*set_order=*/true);
  return wrapper;
}

// Null if there is nothing to store.
Document* ShareOf(const SerFamInfo& info, Document& document, Arena& arena) {
  if (info.state == State::kNotFound) return nullptr;
  if (!isDefaultPath(info.family.path)) return Wrap(arena, info.subtree);
  // Counts live fields, not slots: a document whose one field went to another family has size 1
  // but live count 0, and gives no buffer.
  return document.fields().live_count() != 0 ? &document : nullptr;
}

}  // namespace

Result<std::vector<SerFamInfo>> getPerFamilySerBuffers(Arena& arena, Document& document,
                                                       std::span<const FamilyPath> families) {
  VORN_TRY(document.EnsureFullyDecoded());
  std::vector<SerFamInfo> infos;
  for (const FamilyPath& family : families) {
    VORN_ASSIGN(infos.emplace_back(), setUpFamilyInfo(family, document));
  }

  for (SerFamInfo& info : infos) {
    Document* share = ShareOf(info, document, arena);
    if (share == nullptr) continue;
    VORN_ASSIGN(info.buffer, SerializeToArena(*share, arena, {.families = infos}));
  }
  return infos;
}

// Compares addresses, not keys, and wraps round: with three families and a hint of 2 it tries 2,
// 0, 1.
bool isFamilyRoot(std::span<const SerFamInfo> families, const DocKeyValue& field, size_t* hint) {
  for (size_t step = 0; step < families.size(); ++step) {
    const size_t i = (*hint + step) % families.size();
    if (families[i].subtree != &field) continue;
    *hint = i;
    return true;
  }
  return false;
}

}  // namespace vorn::fs

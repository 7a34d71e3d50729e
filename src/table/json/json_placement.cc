/*
 * Rebuilds one document from the shares that a row's column families hold. MergeFamilyShares
 * parses the default family's share straight into the root, then parses each other share on its
 * own and hands its value to appendCFKV, which walks the family's path and makes the missing
 * levels. Two passes over the joined tree follow: fixReferenceTime replaces placeholder stamps,
 * then fixUpdateTime carries update times from the family paths up to the root. Both path walks
 * step with getChildKV, which uses up one component of the caller's parser per call.
 */
#include "table/json/json_placement.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/arena.h"
#include "rowfmt/byte_reader.h"
#include "rowfmt/doc/doc_key_value.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/family_split.h"
#include "table/core/cf_id_path_map.h"
#include "table/json/json_codec.h"

namespace vorn::fs {
namespace {

// A field that a deletion hides: deleted as last updated, and not created again after.
bool IsDeleted(const TimeDescriptor& times) {
  // With equal uniq parts, delete 5 and update 5 hide the field when create is 3, but not when
  // create is 5, since the update must be strictly newer. Delete 5 with update 7 does not hide it
  // either, because something was written after the deletion.
  return times.delete_time.IsValid() && times.delete_time == times.update_time &&
         (!times.create_time.IsValid() || times.update_time > times.create_time);
}

void Settle(TimeAndUniq& stamp, TimeAndUniq own) {
  if (stamp == kInheritedTime) stamp = own;
}

// The three stamps of a parsed share, its placeholders settled by the share's own time.
TimeDescriptor SettledTimes(Document& share, uint64_t refTime) {
  // A copy: the share's own stamps stay as parsed, so the caller has to store the result where it
  // belongs.
  TimeDescriptor times = share.times();
  TimeAndUniq own = share.root_times().row_time;
  // A share without a row time borrows refTime but keeps its uniq: {0, 7} with refTime 900 turns
  // its placeholders into {900, 7}. If the time is still below 2 after this, the placeholders
  // stay.
  if (own.time == 0) own = {.time = static_cast<int64_t>(refTime), .uniq = own.uniq};
  if (own.time >= 2) {
    Settle(times.create_time, own);
    Settle(times.update_time, own);
    Settle(times.delete_time, own);
  }
  return times;
}

Status ParseShare(Document& into, const PerCFRowCol& share, size_t position) {
  ByteReader reader(share.rowCol);
  const Status parsed = ParseFromRowCol(into, reader);
  if (!parsed.ok()) {
    std::printf("cf %d doc parse failed for id=%d with %d.\n", static_cast<int>(position),
                static_cast<int>(share.cfId), parsed.code());
  }
  return parsed;
}

// A new map or array inside `parent`, named by `component`, with the times of the enclosing
// document as the placement asks.
DocKeyValue* MakeLevel(Arena& arena, bool isNew, Document* parent, const PathComponent& component) {
  // The kind depends on what comes next in the path: a level that an index follows must be an
  // array, because getChildKV looks up by number only in arrays.
  Document* level =
      Document::NewNested(arena, component.IndexFollows() ? DocType::kArray : DocType::kMap);
  TimeDescriptor times;
  if (isNew) {
    times.update_time = parent->times().update_time;
    times.delete_time = parent->times().delete_time;
  } else {
    times.create_time = parent->times().create_time;
    times.update_time = parent->times().update_time;
  }
  level->times() = times;
  auto* field = arena.New<DocKeyValue>();
  field->SetKeyValue(arena, arena.Copy(component.text), parent->IsArray(),
                     DocValue::OfDocument(level));
  // Field and level both carry the stamps, as they are read in different places: IsDeleted looks
  // at the field's, while a further level made below copies from the document's.
  field->times = times;
  parent->AppendElement(field, /*set_order=*/true);
  return field;
}

}  // namespace

DocKeyValue* getChildKV(Document* document, JsonFieldNameParser& path, int* position,
                        PathComponent* component) {
  *position = -1;
  const Result<PathComponent> next = path.GetNextField();
  if (!next.ok()) {
    std::printf("Failed to parse the fieldname %.*s\n", static_cast<int>(path.whole().size()),
                path.whole().data());
    *position = kComponentUnreadable;
    return nullptr;
  }
  *component = *next;
  if (!document->EnsureFullyDecoded().ok()) return nullptr;
  *position = document->IsArray() ? document->FindElement(StringToNum(next->text))
                                  : document->FindElement(next->text);
  return document->GetKeyValueAtIndex(*position);
}

Status appendCFKV(Arena& arena, bool isNew, Document* document, JsonFieldNameParser& path,
                  DocKeyValue* field) {
  if (document == nullptr || field == nullptr) return Status(EINVAL);
  // One level of the path at a time, so that depth costs no stack.
  for (int depth = 0; depth <= kMaxDocumentDepth; ++depth) {
    int position = -1;
    PathComponent component;
    DocKeyValue* child = getChildKV(document, path, &position, &component);
    if (position == kComponentUnreadable) return Status(EINVAL);
    // Tested before IsLast, so that a deletion of the target itself blocks the placement as well
    // as one further up. The family's value is then dropped.
    if (child != nullptr && IsDeleted(child->times)) return Status::Ok();
    if (component.IsLast()) {
      // A map may already stand here because the default share had it or because a family with a
      // deeper path was placed first. Say one family put b inside a, and now the family of a
      // itself brings a map: its elements join the existing map, where a replacement would lose b.
      const bool mergeMaps = child != nullptr && field->value.GetType() == DocType::kMap &&
                             child->value.GetType() == DocType::kMap;
      if (mergeMaps) {
        Document* into = child->value.GetDocument();
        Document* from = field->value.GetDocument();
        VORN_TRY(into->EnsureFullyDecoded());
        VORN_TRY(from->EnsureFullyDecoded());
        for (DocKeyValue* element : from->fields().slots()) {
          if (element != nullptr) into->AppendElement(element, /*set_order=*/true);
        }
        return Status::Ok();
      }
      if (child != nullptr) document->fields().Remove(static_cast<uint32_t>(position));
      // The value was stored under the family's dummy key, or has no key yet, so it takes the
      // path's last name here. The name is copied into the arena and does not depend on the path's
      // storage.
      field->SetKeyValue(arena, arena.Copy(component.text), document->IsArray(), field->value);
      document->AppendElement(field, /*set_order=*/true);
      return Status::Ok();
    }
    if (child != nullptr && child->value.IsDocument()) {
      document = child->value.GetDocument();
      continue;
    }
    // A null, or a value that a path cannot run through, gives way to the new level.
    if (child != nullptr) document->fields().Remove(static_cast<uint32_t>(position));
    document = MakeLevel(arena, isNew, document, component)->value.GetDocument();
  }
  // The loop takes at most kMaxDocumentDepth + 1 components; a longer path ends here, and the
  // levels made so far stay in the document.
  return Status(EINVAL);
}

void fixReferenceTime(Document* document, const TimeAndUniq& reference) {
  if (reference.time <= 1) return;
  Settle(document->root_times().row_time, reference);
  // A work list in place of recursion, so nesting costs no call stack. The order of visits does
  // not matter, since each stamp is settled by itself.
  std::vector<Document*> pending = {document};
  while (!pending.empty()) {
    Document* level = pending.back();
    pending.pop_back();
    Settle(level->times().create_time, reference);
    Settle(level->times().update_time, reference);
    Settle(level->times().delete_time, reference);
    // A level that fails to decode has had its own stamps settled, but its fields are passed over
    // and the walk goes on with the others.
    if (!level->EnsureFullyDecoded().ok()) continue;
    for (DocKeyValue* field : level->fields().slots()) {
      if (field == nullptr) continue;
      Settle(field->times.create_time, reference);
      Settle(field->times.update_time, reference);
      Settle(field->times.delete_time, reference);
      if (field->value.IsDocument()) pending.push_back(field->value.GetDocument());
    }
  }
}

const TimeAndUniq* fixUpdateTime(Document* document, std::string_view path) {
  // The fields along the path, outermost first.
  std::vector<DocKeyValue*> chain;
  JsonFieldNameParser parser(path);
  Document* level = document;
  for (;;) {
    int position = -1;
    PathComponent component;
    DocKeyValue* field = getChildKV(level, parser, &position, &component);
    if (field == nullptr) return nullptr;
    chain.push_back(field);
    if (component.IsLast()) break;
    if (!field->value.IsDocument()) return nullptr;
    level = field->value.GetDocument();
  }
  // Nothing is changed until the whole path has been found. With update times root 5, outer 9 and
  // inner 7, the outer field keeps 9 and the root rises to 9; with inner 12, all three end at 12.
  TimeAndUniq below = chain.back()->times.update_time;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->times.update_time = std::max((*it)->times.update_time, below);
    below = (*it)->times.update_time;
  }
  document->times().update_time = std::max(document->times().update_time, below);
  return &document->times().update_time;
}

Result<Document*> MergeFamilyShares(Arena& arena, const CfIdPathMap& paths,
                                    std::span<const PerCFRowCol> shares, uint64_t refTime) {
  Document* root = Document::NewRoot(arena);
  bool hadDefault = false;
  // The default family's share is the root itself, so it is read before the others are placed.
  for (size_t i = 0; i < shares.size(); ++i) {
    if (!isDefaultPath(*paths.Lookup(static_cast<int>(shares[i].cfId)))) continue;
    VORN_TRY(ParseShare(*root, shares[i], i));
    root->times() = SettledTimes(*root, refTime);
    hadDefault = true;
    break;
  }
  for (size_t i = 0; i < shares.size(); ++i) {
    const std::string& path = *paths.Lookup(static_cast<int>(shares[i].cfId));
    if (isDefaultPath(path)) continue;
    Document* share = Document::NewRoot(arena);
    VORN_TRY(ParseShare(*share, shares[i], i));
    const TimeDescriptor times = SettledTimes(*share, refTime);
    // A non-default family keeps its value under the dummy key. Without that key a null stands in,
    // carrying only the share's update and delete times, so that a deletion of the whole family
    // value still shows in the joined document.
    DocKeyValue* value = share->GetKeyValueAtIndex(share->FindElement(kdummyKeyName));
    const bool isNew = value == nullptr;
    if (isNew) {
      value = arena.New<DocKeyValue>();
      value->value = DocValue::Null();
      value->times.delete_time = times.delete_time;
      value->times.update_time = times.update_time;
    } else {
      value->times = times;
    }
    JsonFieldNameParser parser(path);
    VORN_TRY(appendCFKV(arena, isNew, root, parser, value));
  }
  // This has to come before the update times are carried up. Take an outer field stamped {1, 0},
  // an inner one updated at 500, and refTime 900: settled first, the outer field counts as 900,
  // and so does the root if it is older. In the other order it would be raised to 500 and no
  // longer be recognised as a placeholder.
  fixReferenceTime(root, {.time = static_cast<int64_t>(refTime), .uniq = 0});
  for (const PerCFRowCol& share : shares) {
    const std::string& path = *paths.Lookup(static_cast<int>(share.cfId));
    if (isDefaultPath(path)) continue;
    const TimeAndUniq* updated = fixUpdateTime(root, path);
    if (updated == nullptr || hadDefault) continue;
    const TimeAndUniq u = *updated;
    if (root->times().create_time == u) root->times().create_time = {};
    if (root->times().update_time == u) root->times().delete_time = {};
  }
  return root;
}

}  // namespace vorn::fs

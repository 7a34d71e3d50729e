/*
 * Builds conditions from the inside out, each layer serialized into the next. A value becomes a
 * one-field document, the document becomes a comparator, the comparator goes into a filter's
 * message, and that message ends as the state bytes of a FilterMsg beside its type id. Finished
 * FilterMsgs can then be nested in a list, which is wrapped in the same way. Nothing is shared
 * between calls.
 */
#include "table/json/json_conditions.h"

#include <string>

#include "base/arena.h"
#include "proto/dbfilters.pb.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_writer.h"

namespace vorn::fs {
namespace {

// Clearing first keeps fields of an earlier use of `out` from surviving in the new filter.
void Wrap(uint32_t typeId, const google::protobuf::MessageLite& state, FilterMsg* out) {
  out->Clear();
  out->set_id(TypeIdText(typeId));
  out->set_serializedstate(state.SerializeAsString());
}

void FillCompare(CompareOp op, const Comparator& comparator, FilterComparatorProto* compare) {
  // The cast carries the number over unchanged, so CompareOp must keep the same values as the
  // wire's enum.
  compare->set_compareop(static_cast<CompareOpProto>(op));
  compare->mutable_comparator()->set_name(TypeIdText(comparator.typeId));
  compare->mutable_comparator()->set_serializedcomparator(comparator.serialized);
}

}  // namespace

Result<std::string_view> ConditionValueDocument(Arena& arena, DocValue value) {
  Document* document = Document::NewRoot(arena);
  VORN_TRY(document->set(kConditionValueField, value));
  return SerializeToArena(*document, arena);
}

Comparator NullComparator() {
  return {.typeId = kNullComparatorTypeId, .serialized = NullComparatorProto().SerializeAsString()};
}

Comparator DocumentValueComparator(std::string_view document) {
  BinaryComparatorProto binary;
  // The message takes its own copy of the document's bytes.
  binary.set_comparable(std::string(document));
  return {.typeId = kDocumentValueComparatorTypeId, .serialized = binary.SerializeAsString()};
}

void BuildRowFilter(CompareOp op, const Comparator& comparator, FilterMsg* out) {
  RowFilterProto filter;
  FillCompare(op, comparator, filter.mutable_filtercomparator());
  Wrap(kRowFilterTypeId, filter, out);
}

void BuildConditionFilter(int32_t familyId, std::string_view fieldPath, CompareOp op,
                          const Comparator& comparator, FilterMsg* out) {
  ConditionFilterProto filter;
  filter.set_familyid(familyId);
  filter.set_fieldpath(std::string(fieldPath));
  FillCompare(op, comparator, filter.mutable_filtercomparator());
  Wrap(kConditionFilterTypeId, filter, out);
}

void BuildFilterList(uint32_t op, std::span<const FilterMsg* const> filters, FilterMsg* out) {
  FilterListProto list;
  list.set_operator_(static_cast<FilterListProto::OperatorProto>(op));
  // Children are copied before `out` is cleared in Wrap, so `out` may itself be one of `filters`.
  for (const FilterMsg* filter : filters) *list.add_filters() = *filter;
  Wrap(kFilterListTypeId, list, out);
}

}  // namespace vorn::fs

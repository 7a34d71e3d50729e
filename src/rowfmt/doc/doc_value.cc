/*
 * Builds, compares and copies typed values, choosing the member of the payload by the type tag.
 * CompareTo needs types that match or are both numeric. Equals and StronglyEquals take other pairs
 * too, and both recurse into nested documents through Document.
 */
#include "rowfmt/doc/doc_value.h"

#include <cmath>

#include "base/arena.h"
#include "base/check.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/numbers.h"

namespace vorn::fs {

DocValue DocValue::OfDecimal(Arena& arena, const DecimalValue& value) {
  return {DocType::kDecimal, {.decimal = arena.New<DecimalValue>(value)}};
}

DocValue DocValue::OfDocument(Document* document) {
  return {document->IsArray() ? DocType::kArray : DocType::kMap, {.document = document}};
}

double DocValue::DoubleValue() const {
  if (IsInteger()) return static_cast<double>(payload_.integer);
  return type_ == DocType::kFloat ? payload_.single : payload_.real;
}

bool DocValue::IsComparableTo(const DocValue& other) const {
  return IsComparable() && (type_ == other.type_ || (IsNumber() && other.IsNumber()));
}

int DocValue::CompareNumber(const DocValue& other) const {
  // Integers are compared as int64, because double has 53 bits of precision: 9007199254740993 and
  // 9007199254740992 would come out equal.
  if (IsInteger() && other.IsInteger()) return ThreeWay(INT64Value(), other.INT64Value());
  return ThreeWay(DoubleValue(), other.DoubleValue());
}

int DocValue::CompareTo(const DocValue& other) const {
  VORN_DCHECK(IsComparableTo(other));
  if (IsNumber()) return CompareNumber(other);
  if (HasBytes()) return GetBytes().compare(other.GetBytes());
  if (type_ == DocType::kDecimal)
    return Decimal(GetDecimal()).CompareTo(Decimal(other.GetDecimal()));
  // Booleans and temporal types are left, and both use the integer payload.
  return ThreeWay(INT64Value(), other.INT64Value());
}

bool DocValue::Equals(const DocValue& other) const {
  if (IsNumber() && other.IsNumber()) {
    // CompareNumber gives 0 when a NaN takes part, so NaN against 1.0 passes the first test and is
    // refused by the second.
    return CompareNumber(other) == 0 &&
           std::isnan(DoubleValue()) == std::isnan(other.DoubleValue());
  }
  if (type_ != other.type_) return false;
  if (IsDocument()) return GetDocument()->Equals(*other.GetDocument());
  // Two nulls have no order but count as equal.
  return !IsComparable() || CompareTo(other) == 0;
}

bool DocValue::StronglyEquals(const DocValue& other) const {
  if (type_ != other.type_) return false;
  return IsDocument() ? GetDocument()->StronglyEquals(*other.GetDocument()) : Equals(other);
}

DocValue DocValue::CopyToArena(Arena& arena) const {
  DocValue copy = *this;
  if (HasBytes()) {
    copy.payload_.bytes = arena.Copy(GetBytes()).data();
  } else if (IsDocument()) {
    copy.payload_.document = GetDocument()->CopyToArena(arena);
  } else if (type_ == DocType::kDecimal) {
    auto* decimal = arena.New<DecimalValue>(GetDecimal());
    // The new record still refers to the unscaled bytes of the source until they are copied too.
    decimal->unscaled = arena.Copy(decimal->unscaled);
    copy.payload_.decimal = decimal;
  }
  return copy;
}

}  // namespace vorn::fs

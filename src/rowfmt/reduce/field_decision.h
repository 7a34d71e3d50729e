#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "rowfmt/doc/doc_key_value.h"

namespace vorn::fs {

// One input's version of a field.
struct FieldVersion {
  const DocKeyValue* field;
  size_t input;
};

// What the versions of one field come to, before anything inside a map or an array is looked at.
struct FieldDecision {
  std::span<const FieldVersion> versions;
  TimeAndUniq parent_delete_time;

  DocType type = DocType::kUnknown;

  // The oldest creation that is not deleted, the winning update, and the latest delete. A change of
  // type counts as a delete of what was there.
  TimeDescriptor times;

  // The version that has the create time; null if the field was only updated or deleted.
  const FieldVersion* creator = nullptr;

  // What the field's value comes from: one scalar, maps or arrays to merge, or nothing.
  std::vector<const DocKeyValue*> collected;
};

// `versions` is in input order, and must outlive the result.
FieldDecision DecideField(std::span<const FieldVersion> versions, TimeAndUniq parent_delete_time);

}  // namespace vorn::fs

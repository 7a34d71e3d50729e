#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "table/put/row_objects.h"

namespace vorn::fs {

struct DBTimeRange;

// A family's name shared by the families of many results, and by the cache of names that looks
// them up: immutable, and freed with its last holder.
using SharedStringRef = std::shared_ptr<const std::string>;

// A new array of `len` bytes copied from src + pos, freed with delete[]; null when `src` is null
// or `pos` is past `len`.
char* duplicateBuffer(const uint8_t* src, uint64_t len, uint64_t pos);
// A new array of the `len` bytes and a terminating zero; null when `src` is null.
char* duplicateString(const char* src, uint64_t len);

// The view of one cell that a result hands out. Without `copy` its strings point into the
// family's memory and live as long as the result; with it they are the view's own copies, each
// replacing the one before.
struct VornCCell {
  std::string_view key;
  std::string_view family;
  std::string_view qualifier;
  std::string_view value;
  uint32_t familyId = 0;
  int64_t timestamp = 0;
  bool copy = false;

  void setKey(std::string_view bytes) { key = Keep(bytes, keyCopy_); }
  void setFamily(std::string_view bytes) { family = Keep(bytes, familyCopy_); }
  void setQualifier(std::string_view bytes) { qualifier = Keep(bytes, qualifierCopy_); }
  void setValue(std::string_view bytes) { value = Keep(bytes, valueCopy_); }

 private:
  std::string_view Keep(std::string_view bytes, std::string& copy_of) {
    if (!copy) return bytes;
    copy_of.assign(bytes);
    return copy_of;
  }

  std::string keyCopy_, familyCopy_, qualifierCopy_, valueCopy_;
};

// One cell of a mutation, of a row constraint or of a result. Its bytes are its own copies when
// `copyValue` is set, else they point into the caller's or the reply's memory.
class VornCKeyValue : public ApiCommonKeyValue {
 public:
  explicit VornCKeyValue(bool copy = false) : copyValue(copy) {}
  ~VornCKeyValue() override = default;

  // Only cells that own their bytes may be updated: EINVAL for the others.
  void updateValue(const std::string& v) override;
  Status checkedUpdateValue(std::string_view v);

  // With `copyValue`, a copy (nothing for null); else the pointer.
  void setQualifier(const uint8_t* q, uint64_t len);
  void setValue(const uint8_t* v, uint64_t len);

  std::string_view qualifierBytes() const { return {qualifier, qualifierLen}; }
  // An integer cell's 8 bytes, in the machine's order, or the value.
  std::string_view valueBytes() const;

  static bool isLatestTimeStamp(int64_t ts) { return ts == INT64_MAX; }

  // Writes the cell as a mutation of kind `kind` asks; with `range`, widens it to the cell's
  // time unless that is the latest.
  Status readKeyValue(int index, RowColEncoder* enc, DBTimeRange* range, uint8_t kind) const;

  void debugPrint() const;

  const char* qualifier = nullptr;
  uint64_t qualifierLen = 0;
  const char* value = nullptr;
  uint64_t valueLen = 0;
  int64_t intValue = 0;
  bool isIntValue = false;
  int64_t timestamp = INT64_MAX;  // The latest version.
  bool isFirstVersion = true;
  bool isLastVersion = true;
  bool isDelete = false;
  uint32_t resultDelete = 0;
  uint32_t resultDeleteExact = 0;
  const bool copyValue;

 private:
  // The bytes of a cell that copies them, made with its first copy: a cell that points into its
  // caller's bytes stays small, and so does its block, which the thread that destroys its
  // mutation (often not the one that made it) gives back without the allocator's lock.
  struct Owned {
    std::string qualifier;
    std::string value;
  };
  Owned& owned();

  std::unique_ptr<Owned> owned_;
  mutable char intBytes_[8] = {};
};

// The order of a mutation's cells: qualifiers byte-wise, a proper prefix first; one qualifier's
// cells newest first.
bool sortKeyValueFunc(const VornCKeyValue* a, const VornCKeyValue* b);

}  // namespace vorn::fs

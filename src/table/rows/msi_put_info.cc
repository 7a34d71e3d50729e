// What the cells of an index put or delete mean for the object index.

#include <cerrno>
#include <cstdlib>

#include "base/byte_order.h"
#include "proto/msicommon.pb.h"
#include "table/rows/c_put.h"

namespace vorn::fs {
namespace {

// The row operation code of an index delete.
inline constexpr uint8_t kIndexDeleteCode = put_kind::kRowDeleteAsync;

// The columns whose put only sets one bit.
struct BitColumn {
  // A pointer to the getter, because the column names are read from the MSIDefaults message at run
  // time.
  const std::string& (MSIDefaults::*name)() const;
  uint64_t bit;
};
constexpr BitColumn kPutBits[] = {
    {&MSIDefaults::columnkeyinprogress, MPTAddInProgress},
    {&MSIDefaults::columnkeyisdeletemarker, MPTAddDeleteMarker},
    {&MSIDefaults::columnkeyispurgemarker, MPTMarkedForPurge},
    {&MSIDefaults::columnkeyacl, MPTUpdateAcl},
    {&MSIDefaults::columnkeyetag, MPTETagUpdate},
    {&MSIDefaults::columnkeymultipartcomplete, MPTMultiPartMarkComplete},
};

// The sizes and times of the index columns are 8 bytes, most significant first.
inline constexpr size_t kNumberBytes = 8;

// Reads 8 bytes whatever the length of `value`, so the length has to be tested first. The bytes 00
// 00 00 00 00 00 01 00 give 256.
uint64_t NumberOf(std::string_view value) { return LoadBE<uint64_t>(value.data()); }

}  // namespace

// In a row that is an index delete each cell counts as deleted, whatever its own flag says.
bool MSIPutInfo::IsDeleteCell(bool isDelete) const { return isDelete || kind == kIndexDeleteCode; }

bool MSIPutInfo::IsObjLockField(std::string_view qualifier) const {
  return qualifier == defaults->columnkeyobjlockmode() ||
         qualifier == defaults->columnkeyobjlockretention() ||
         qualifier == defaults->columnkeyobjlocklegalhold();
}

// Starts from the row's present action bits, so those of earlier cells are kept and new ones are
// added to them. A column without a meaning for the index is no error: it leaves rowInfo as it was
// and gives Ok.
Status MSIPutInfo::AddCell(std::string_view /*family*/, std::string_view qualifier,
                           std::string_view value, int64_t /*timestamp*/, bool isDelete,
                           bool* consumed) {
  *consumed = false;
  uint64_t actions = rowInfo->actions();
  bool recorded = false;
  if (IsDeleteCell(isDelete)) {
    recorded = AddDeleteCell(qualifier, &actions);
  } else {
    VORN_ASSIGN(recorded, AddPutCell(qualifier, value, &actions, consumed));
  }
  if (recorded) rowInfo->set_actions(actions);
  return Status::Ok();
}

// Returns whether the cell was recorded. The delete of a column other than the in-progress mark
// and the object lock ones changes nothing.
bool MSIPutInfo::AddDeleteCell(std::string_view qualifier, uint64_t* actions) {
  if (qualifier == defaults->columnkeyinprogress()) {
    *actions |= MPTClearInProgress;
    return true;
  }
  if (!IsObjLockField(qualifier)) return false;
  SetObjectLockActions(qualifier, {}, true, actions);
  return true;
}

// Columns whose value matters are tested one by one, and those that only set a bit are looked up
// in kPutBits at the end. True means recorded, which also holds for the size and the object part:
// they set a field of rowInfo and no action bit.
Result<bool> MSIPutInfo::AddPutCell(std::string_view qualifier, std::string_view value,
                                    uint64_t* actions, bool* consumed) {
  if (qualifier == defaults->columnkeysize()) {
    if (value.size() < kNumberBytes) return Status(EINVAL);
    rowInfo->set_size(NumberOf(value));
    return true;
  }
  if (qualifier == defaults->columnkeytagversion()) {
    // The length must stay below kTagVersionRoom, because TakeTagVersion puts a terminating zero
    // behind the text in a buffer of that size.
    if (value.empty() || value.size() >= kTagVersionRoom) return Status(EINVAL);
    *actions |= MPTUpdateTags;
    TakeTagVersion(value);
    return true;
  }
  if (IsObjLockField(qualifier)) {
    // Tested here because SetObjectLockActions would pass over a short time without an error.
    if (qualifier == defaults->columnkeyobjlockretention() && value.size() < kNumberBytes) {
      return Status(EINVAL);
    }
    SetObjectLockActions(qualifier, value, false, actions);
    return true;
  }
  if (qualifier == defaults->columnkeyobjectpart()) {
    rowInfo->set_isobjpart(true);
    return true;
  }
  // The only column that sets `consumed`; for the others it keeps the false from AddCell.
  if (qualifier == defaults->columnkeybypassgovernance()) {
    *actions |= MPTByPassGovernance;
    *consumed = true;
    return true;
  }
  for (const BitColumn& column : kPutBits) {
    if (qualifier == (defaults->*column.name)()) {
      *actions |= column.bit;
      return true;
    }
  }
  return false;
}

void MSIPutInfo::SetObjectLockActions(std::string_view qualifier, std::string_view value,
                                      bool isDelete, uint64_t* actions) {
  const bool mode = qualifier == defaults->columnkeyobjlockmode();
  const bool retention = qualifier == defaults->columnkeyobjlockretention();
  const bool hold = qualifier == defaults->columnkeyobjlocklegalhold();
  // A deleted cell is passed with an empty value, so its column alone decides.
  if (isDelete) {
    if (retention) *actions |= MPTObjLockDisableRetention;
    if (hold) *actions |= MPTObjLockDisableLegalHold;
    return;
  }
  if (retention && value.size() >= kNumberBytes) {
    *actions |= MPTObjLockSetRetentionTime;
    rowInfo->set_retentiontime(NumberOf(value));
  } else if (mode && value == defaults->columnvaluecompliance()) {
    *actions |= MPTObjLockEnableCompliance;
  } else if (mode && value == defaults->columnvaluegovernance()) {
    *actions |= MPTObjLockEnableGovernance;
  } else if (hold) {
    *actions |= MPTObjLockEnableLegalHold;
  }
}

// The server applies a tag change without a new version only while the row still holds the tag
// version before the one given.
void MSIPutInfo::TakeTagVersion(std::string_view value) {
  // strtoll needs terminated text, which a string_view does not promise. Given "7" the result is
  // "6"; "1", "0" or text without digits gives an empty string.
  char text[kTagVersionRoom];
  value.copy(text, value.size());
  text[value.size()] = '\0';
  const long long given = std::strtoll(text, nullptr, 10);
  tagVersion = given < 2 ? std::string() : std::to_string(given - 1);
}

}  // namespace vorn::fs

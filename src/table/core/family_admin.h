#pragma once

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class TableClient;
class ColumnFamilyAttr;
class ColumnFamilyScanResponse;
class ExtendedError;
struct FamilyTexts;

// A table's column families. A change that succeeds reads the table's schema into its inode again,
// so that the client's requests after it see the new families at once; that reading never fails
// the change. The inode is held for it and let go without a flush, so that a failed background put
// stays recorded for the application.
//
// Waits; any thread or fiber. A null name, here and below, is EINVAL with nothing sent.
class FamilyAdmin {
 public:
  // The most families that a table may have.
  static constexpr int64_t kMaxFamilies = 64;

  explicit FamilyAdmin(TableClient& tables) : tables_(tables) {}

  // Adds the family `name` with the attributes given, whatever name they hold. EINVAL when the
  // table has all the families it may have. A refusal with an extended code gives that code, and
  // the extended error to `eerror` if one is given.
  Status CreateColumnFamily(const Fid& table, const char* name, const ColumnFamilyAttr& attr,
                            ExtendedError* eerror = nullptr);

  // Changes the family `name` as the attributes say; `operation` (a SecurityPolicyOperation, 0 to
  // 3) says what their policy tags do to the family's. EINVAL with nothing sent for another
  // operation. Extended codes as for the create.
  Status ModifyColumnFamily(const Fid& table, const char* name, const ColumnFamilyAttr& attr,
                            int operation, ExtendedError* eerror = nullptr);

  Status DeleteColumnFamily(const Fid& table, const char* name);

  // The families of the table (ColumnFamilyScanProc), into the caller's reply. A reply that lists
  // them only in their short form gets the full form too, so that callers read one.
  Status ListColumnFamily(const Fid& table, bool want_aces, bool want_basic_stats,
                          ColumnFamilyScanResponse* reply);

 private:
  // Says so, and reads the table's schema again.
  void Succeeded(const Fid& table, const char* name, const FamilyTexts& texts);

  TableClient& tables_;
};

}  // namespace vorn::fs

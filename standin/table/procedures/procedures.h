#pragma once

#include <cstdint>
#include <functional>

#include "standin/fileserver/context.h"
#include "standin/fileserver/procedures/procedures.h"
#include "standin/streams/family_access.h"
#include "standin/table/shared.h"

namespace vorn::fs {
class CompressedRow;
class ExtendedError;
class Key;
class SecurityPolicyIds;
}  // namespace vorn::fs

namespace vorn::standin::table {

using fileserver::Kind;

// One request to the table service. Beside the file servers' checks it finds tables and tablets.
class Context : public fileserver::Context {
 public:
  Context(Shared& shared, Call& call, Kind kind)
      : fileserver::Context(shared.files, call, kind), tables(shared) {}

  // EINVAL for a file that is not a table, ESTALE for a table that has gone.
  Status CheckTable(const fs::FidMsg& table) const;

  // The table, changed by `change` under the store's lock.
  template <typename Function>
  Status WithTable(const fs::FidMsg& table, Function change) {
    VORN_TRY(CheckTable(table));
    return tables.store.With(Fid::From(table), change);
  }

  // The tablet and its table, after the server was found to hold the tablet's container.
  template <typename Function>
  Status WithTablet(const fs::FidMsg& tablet, Function change) {
    VORN_TRY(CheckServes(tablet.cid()));
    return tables.store.WithTablet(Fid::From(tablet), change);
  }

  // EACCES with the extended error of a refused tag when `tags` names a policy that may not be
  // tagged.
  Status CheckTags(const fs::SecurityPolicyIds& tags, fs::ExtendedError* refusal) const;

  Shared& tables;
};

using Procedures = fileserver::ProcedureTable<Shared, Context>;

// Applies a change of security-policy tags as `operation` says: add, set or remove.
void ApplyTags(const fs::SecurityPolicyIds& given, int operation, fs::SecurityPolicyIds* tags);

// Whether the table's rows must travel encrypted on a secure connection.
bool IsProtected(const Context& context, const TableRecord& table);

// Whether the table's file asks for its rows to travel encrypted on a secure connection.
bool WireSecured(const Context& context, const Fid& table);

// The request's payload in the clear: as it came without a key, else decrypted with the key after
// its length was found to be `length`. EBADMSG when it does not decrypt.
Result<std::string> PlainPayload(const Context& context, const fs::Key* key, uint32_t length);

// Checks a row of a payload against its descriptor: its families, lengths and checksum. 0, or
// EINVAL for a row that does not match.
int CheckRow(const TableRecord& table, const fs::CompressedRow& row, std::string_view block);

// Checks a row of a payload against its descriptor and stores it, or deletes the row: 0, EINVAL
// for a row that does not match, ERANGE for one of another tablet, which is not stored.
int StoreRow(TableRecord& table, Tablet& tablet, const fs::CompressedRow& row,
             std::string_view block);

// A row of a payload as far as it can be read without its table, so that a put does this before
// it takes the store's lock: its key and the bytes of each family, or EINVAL when its lengths or
// checksum do not match its descriptor.
struct RowBytes {
  int status = 0;
  TabletRows::Entry entry;          // Holds the key.
  std::vector<StoredBlock> blocks;  // One for each entry of the row's `cfindex`, yet untimed.
};
RowBytes ReadRowBytes(const fs::CompressedRow& row, std::string_view block);

// StoreRow of a row read out, which takes its bytes.
int StoreRowBytes(TableRecord& table, Tablet& tablet, const fs::CompressedRow& row,
                  RowBytes& bytes);

// The family that a row of a put or an update writes.
inline int32_t WrittenFamily(const fs::FamilyValueIndex& family) { return family.cfid(); }

// MayUseFamilies for a stream's table.
template <typename Range, typename Projection>
bool MayUseStreamFamilies(const TableRecord& table, const Range& used, Projection cfid_of,
                          fs::DBAccessType right, const Credentials& who) {
  for (const auto& one : used) {
    const int32_t cfid = std::invoke(cfid_of, one);
    for (const fs::ColumnFamilyAttr& family : table.families) {
      if (family.schfamily().familyid() == cfid && !FamilyAllows(family, right, who)) return false;
    }
  }
  return true;
}

// Whether the families that `used` names, each by the id that `cfid_of` gives, let the user in
// for `right`: a stream's families by their entries, those of other tables always. Inline, since
// every row that a get, scan or put of other tables takes asks it.
template <typename Range, typename Projection>
inline bool MayUseFamilies(const TableRecord& table, const Range& used, Projection cfid_of,
                           fs::DBAccessType right, const Credentials& who) {
  return !table.attr.isstream() || MayUseStreamFamilies(table, used, cfid_of, right, who);
}

// One scan of a tablet's rows into `plain`: from the start key up to the end key, the prefetch size
// or the row limit. `nextkey` is where the next fetch starts: the next row, or the tablet's end
// when the range goes on beyond it. A filter whose page is full ends the scan; one that counts rows
// goes back with its counts. A row of a stream's family that the user may not read ends it with
// EACCES. `min_stamp_on_rows` keeps or skips a stream's rows whole by the time of the row.
Status ScanTablet(const TableRecord& table, const Tablet& tablet, const fs::ScanRequest& request,
                  bool min_stamp_on_rows, const Credentials& who, std::string* plain,
                  fs::ScanResponse* reply);

// Deletes a whole row: up to now with `time` 0, which leaves nothing, else up to `time`. Every
// family of a binary row then gets a delete up to that time, which versions of later times
// outlive; a document's versions all go.
void DeleteRow(TableRecord& table, Tablet& tablet, const std::string& key, int64_t time);

void AddCreateProcedures(Procedures& procedures);
void AddLookupProcedures(Procedures& procedures);
void AddSchemaProcedures(Procedures& procedures);
void AddFamilyProcedures(Procedures& procedures);
void AddTabletProcedures(Procedures& procedures);
void AddImportProcedures(Procedures& procedures);
void AddReplicaProcedures(Procedures& procedures);
void AddRowProcedures(Procedures& procedures);
void AddScanProcedures(Procedures& procedures);
void AddRowUpdateProcedures(Procedures& procedures);
void AddIndexRowProcedures(Procedures& procedures);  // Of program 39.

}  // namespace vorn::standin::table

#pragma once

#include <cstdint>

#include "standin/fileserver/context.h"
#include "standin/fileserver/procedures/procedures.h"
#include "standin/table/shared.h"

namespace vorn::fs {
class ExtendedError;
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

void AddCreateProcedures(Procedures& procedures);
void AddLookupProcedures(Procedures& procedures);
void AddSchemaProcedures(Procedures& procedures);
void AddFamilyProcedures(Procedures& procedures);
void AddTabletProcedures(Procedures& procedures);
void AddImportProcedures(Procedures& procedures);
void AddReplicaProcedures(Procedures& procedures);
void AddRowProcedures(Procedures& procedures);

}  // namespace vorn::standin::table

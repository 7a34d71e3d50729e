// Column families: made, changed and removed. Ids start at 1 and are never given twice.

#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "standin/table/new_table.h"
#include "standin/table/procedures/procedures.h"

namespace vorn::standin::table {
namespace {

// E2BIG for the family after the last that a table may have.
Status CreateFamily(Context& context, const fs::ColumnFamilyCreateRequest& request,
                    fs::ColumnFamilyCreateResponse* reply) {
  const fs::ColumnFamilyAttr& given = request.cfattr();
  VORN_TRY(context.CheckTags(given.schfamily().securitypolicyidtags(), reply->mutable_eerror()));
  // Asking for the error field above created it, so it is cleared again for a reply that succeeds.
  reply->clear_eerror();
  const std::string& name = given.schfamily().name();
  // The request names the family twice, and the two must agree.
  if (name.empty() || name != request.schfamily().name()) return Status(EINVAL);
  return context.WithTable(request.table(), [&](TableRecord& table) {
    if (table.Family(name) != nullptr) return Status(EEXIST);
    if (table.families.size() >= kMostPerTable) return Status(E2BIG);
    // The id is taken only after the checks, so a refused create uses none up.
    table.families.push_back(NewFamily(given, name, table.next_family_id++));
    Changed(table);
    return Status::Ok();
  });
}

// The family keeps its id; its name changes only when the attributes give another.
Status ModifyFamily(Context& context, const fs::ColumnFamilyModifyRequest& request,
                    fs::ColumnFamilyModifyResponse* reply) {
  const fs::ColumnFamilyAttr& change = request.cfattr();
  VORN_TRY(context.CheckTags(change.schfamily().securitypolicyidtags(), reply->mutable_eerror()));
  reply->clear_eerror();
  return context.WithTable(request.table(), [&](TableRecord& table) {
    fs::ColumnFamilyAttr* found = table.Family(request.cfname());
    if (found == nullptr) return Status(ENOENT);
    const std::string& rename = change.schfamily().name();
    // Giving the family its present name is no clash. The checks all come before the merge, so a
    // refused change leaves the family as it was.
    if (!rename.empty() && rename != request.cfname() && table.Family(rename) != nullptr) {
      return Status(EEXIST);
    }
    fs::ColumnFamilyAttr& family = *found;
    // Id and tags are set aside because the merge may overwrite the one and append to the other.
    const int32_t id = family.schfamily().familyid();
    fs::SecurityPolicyIds tags = family.schfamily().securitypolicyidtags();
    family.MergeFrom(change);
    // MergeFrom appends repeated fields: entries [a] changed by [b] would become [a, b]. Assigning
    // afterwards leaves [b], while an empty list in the change keeps the old entries.
    if (change.columnattrs_size() != 0) *family.mutable_columnattrs() = change.columnattrs();
    if (change.aces_size() != 0) *family.mutable_aces() = change.aces();
    // Tags without an operation replace the old ones. An operation without tags works on an empty
    // list: an add or remove changes nothing, a set clears them all.
    if (change.schfamily().has_securitypolicyidtags() || request.has_securitypolicytagop()) {
      ApplyTags(change.schfamily().securitypolicyidtags(), request.securitypolicytagop(), &tags);
    }
    *family.mutable_schfamily()->mutable_securitypolicyidtags() = tags;
    family.mutable_schfamily()->set_familyid(id);
    // A name that is present but empty would have been merged over the old one, so the name the
    // family was found by is put back.
    if (rename.empty()) family.mutable_schfamily()->set_name(request.cfname());
    Changed(table);
    return Status::Ok();
  });
}

Status DeleteFamily(Context& context, const fs::ColumnFamilyDeleteRequest& request,
                    fs::ColumnFamilyDeleteResponse*) {
  return context.WithTable(request.table(), [&](TableRecord& table) {
    const auto gone = std::erase_if(table.families, [&](const fs::ColumnFamilyAttr& family) {
      return family.schfamily().name() == request.cfname();
    });
    // Nothing erased means no such family, and the table is not marked as changed. The id counter
    // stays where it is, so a family made later under the same name gets a new id.
    if (gone == 0) return Status(ENOENT);
    Changed(table);
    return Status::Ok();
  });
}

}  // namespace

void AddFamilyProcedures(Procedures& procedures) {
  procedures.Add(fs::ColumnFamilyCreateProc, Kind::kUpdate, CreateFamily);
  procedures.Add(fs::ColumnFamilyModifyProc, Kind::kUpdate, ModifyFamily);
  procedures.Add(fs::ColumnFamilyDeleteProc, Kind::kUpdate, DeleteFamily);
}

}  // namespace vorn::standin::table

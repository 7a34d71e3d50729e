// A table's schema and attributes, and the refresh that tells a tablet of a new version.

#include <algorithm>
#include <string>
#include <utility>

#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "proto/msicommon.pb.h"
#include "standin/table/procedures/procedures.h"

namespace vorn::standin::table {
namespace {

// The short form gets an entry for each family, the full form only when `full` is set. Both are
// filled in the order of `table.families`, so equal indexes mean the same family.
void ListFamilies(const TableRecord& table, bool full,
                  google::protobuf::RepeatedPtrField<fs::SchemaFamily>* short_form,
                  google::protobuf::RepeatedPtrField<fs::ColumnFamilyAttr>* full_form) {
  for (const fs::ColumnFamilyAttr& family : table.families) {
    *short_form->Add() = family.schfamily();
    if (full) *full_form->Add() = family;
  }
}

// Adds up the row totals of each tablet anew at each call; nothing is cached, so the cost grows
// with the number of tablets. A table whose tablets hold 3 and 5 rows reports 8 rows in 2 tablets.
fs::TableBasicStats StatisticsOf(const TableRecord& table) {
  fs::TableBasicStats stats;
  uint64_t rows = 0;
  uint64_t bytes = 0;
  for (const auto& [start, tablet] : table.tablets) {
    const RowTotals totals = tablet.rows.Totals();
    rows += totals.rows;
    bytes += totals.bytes;
  }
  stats.set_numrows(rows);
  stats.set_totalsize(bytes);
  stats.set_numtablets(table.tablets.size());
  return stats;
}

Status Schema(Context& context, const fs::GetTableSchemaRequest& request,
              fs::GetTableSchemaResponse* reply) {
  const bool message_count_key = context.tables.settings.message_count_key;
  return context.WithTable(request.table(), [&](TableRecord& table) {
    // Unlike ListFamilyProc, this reply carries the families in both forms, whatever the
    // short-form setting says.
    ListFamilies(table, true, reply->mutable_schfamilies(), reply->mutable_cfattrs());
    *reply->mutable_attr() = table.attr;
    *reply->mutable_tableaces() = table.aces;
    reply->set_tableuuid(table.uuid);
    for (const fs::TableReplicaDesc& replica : table.replicas) *reply->add_replicas() = replica;
    for (const fs::TableUpstreamDesc& upstream : table.upstreams)
      *reply->add_upstreams() = upstream;
    table.parent.CopyTo(reply->mutable_parent());
    table.fid.CopyTo(reply->mutable_tablefid());
    // Set only when the setting is on; otherwise the field stays absent from the reply rather than
    // being sent as false.
    if (message_count_key) reply->set_msgcountkey(true);
    return Status::Ok();
  });
}

Status ListFamilyProc(Context& context, const fs::ColumnFamilyScanRequest& request,
                      fs::ColumnFamilyScanResponse* reply) {
  // The setting asks for the short form, so it is negated to get `full`.
  const bool full = !context.tables.settings.families_in_short_form;
  return context.WithTable(request.table(), [&](TableRecord& table) {
    reply->set_schemaversion(table.schema_version);
    ListFamilies(table, full, reply->mutable_schfamilies(), reply->mutable_cfattrs());
    // ListFamilies has filled the short form in either case, so it is dropped here and the reply
    // holds just one form. With two families, the full form gives no schfamilies and two cfattrs,
    // the short form two schfamilies and no cfattrs.
    if (full) reply->clear_schfamilies();
    reply->set_schemacookie(table.stamp);
    // Computed on request only, since it walks the tablets.
    if (request.wantbasicstats()) *reply->mutable_tablebasicstats() = StatisticsOf(table);
    reply->set_tabletmapversion(table.tablet_map_version);
    *reply->mutable_attr() = table.attr;
    if (request.wantaces()) *reply->mutable_tableaces() = table.aces;
    table.fid.CopyTo(reply->mutable_tablefid());
    return Status::Ok();
  });
}

// Whether the table holds each version that the caller expects it to hold; a version that the
// caller does not name is not looked at.
bool HoldsExpected(const fs::S3BucketVnInfo& expected, const fs::S3BucketVnInfo& held) {
  using Has = bool (fs::S3BucketVnInfo::*)() const;
  using Get = const std::string& (fs::S3BucketVnInfo::*)() const;
  // Pairs of member pointers, the presence test and the getter of one version. A further version
  // is compared only once it has a pair here.
  constexpr std::pair<Has, Get> kVersions[] = {
      {&fs::S3BucketVnInfo::has_propsvn, &fs::S3BucketVnInfo::propsvn},
      {&fs::S3BucketVnInfo::has_policyvn, &fs::S3BucketVnInfo::policyvn},
      {&fs::S3BucketVnInfo::has_corsvn, &fs::S3BucketVnInfo::corsvn},
      {&fs::S3BucketVnInfo::has_vn4, &fs::S3BucketVnInfo::vn4}};
  return std::ranges::all_of(kVersions, [&](const auto& version) {
    const auto& [has, get] = version;
    // An expected version that the table lacks counts as a mismatch, not as a match with an empty
    // string. Expecting propsvn "a" fails against a table with no propsvn and against one with
    // "b"; expecting nothing holds for every table.
    return !(expected.*has)() || ((held.*has)() && (expected.*get)() == (held.*get)());
  });
}

// The type of a table, binary or JSON, is set once, when it is made.
Status ModifyAttributes(Context& context, const fs::AttrModifyRequest& request,
                        fs::AttrModifyResponse* reply) {
  const fs::TableAttr& change = request.attr();
  // The tags are checked before the table is looked up, so a request refused here has touched no
  // table. Asking for the mutable error creates that submessage in the reply, which is why it is
  // cleared once the check succeeds.
  VORN_TRY(context.CheckTags(change.securitypolicyidtags(), reply->mutable_eerror()));
  reply->clear_eerror();
  return context.WithTable(request.table(), [&](TableRecord& table) {
    // This check and the next come before the first change to the table, so a refused request
    // leaves it as it was. Naming the type that the table already has is allowed.
    if (change.has_isjson() && change.isjson() != table.attr.isjson()) return Status(EOPNOTSUPP);
    if (request.has_verifys3bucketvninfo() &&
        !HoldsExpected(request.verifys3bucketvninfo(), table.attr.s3bucketvninfo())) {
      return Status(EBUSY);
    }
    // The tags are set aside because MergeFrom below would merge the request's tags into those of
    // the table. The copy is written back afterwards, so that the tags change only through
    // ApplyTags.
    fs::SecurityPolicyIds tags = table.attr.securitypolicyidtags();
    // Fields that the request sets overwrite those of the table, fields that it leaves unset stay
    // as they are, and repeated fields are appended to.
    table.attr.MergeFrom(change);
    // An operation without tags also reaches ApplyTags, with an empty set of ids. With neither,
    // the saved tags go back unchanged.
    if (change.has_securitypolicyidtags() || request.has_securitypolicytagop()) {
      ApplyTags(change.securitypolicyidtags(), request.securitypolicytagop(), &tags);
    }
    *table.attr.mutable_securitypolicyidtags() = tags;
    // The access entries are replaced as a whole, not merged as the attributes are.
    if (request.has_tableaces()) table.aces = request.tableaces();
    // Called last, when the attributes, tags and access entries are in place, so the version that
    // the caller receives stands for the finished change.
    reply->set_schemaversion(Changed(table));
    return Status::Ok();
  });
}

Status OpenAttributes(Context& context, const fs::GetTableOpenAttrsRequest& request,
                      fs::GetTableOpenAttrsResponse* reply) {
  return context.WithTable(request.table(), [&](TableRecord& table) {
    fs::OpenBasicAttrs* kind = reply->mutable_basicattrs();
    kind->set_isjson(table.attr.isjson());
    kind->set_hassecondaryindex(table.attr.hassecondaryindex());
    kind->set_isstream(table.attr.isstream());
    kind->set_isolt(table.attr.isolt());
    *reply->mutable_basicstats() = StatisticsOf(table);
    return Status::Ok();
  });
}

// Noted for the test to read; the store has one copy of the schema for all tablets.
Status Refresh(Context& context, const fs::SchemaRefreshRequest& request,
               fs::SchemaRefreshResponse*) {
  // Looked up only for its status: an error ends the call here, and no refresh is noted. The
  // callback needs nothing from the table or tablet.
  VORN_TRY(
      context.WithTablet(request.tablet(), [](TableRecord&, Tablet&) { return Status::Ok(); }));
  // Taken after WithTablet has returned, not inside its callback. What is stored below comes from
  // the request alone, so no reference to the table is needed any more.
  std::lock_guard lock(context.tables.mutex);
  // Refreshes are appended in the order they get the lock, and a repeated one is noted again.
  context.tables.refreshes.push_back({Fid::From(request.tablet()), request.schemavn()});
  return Status::Ok();
}

}  // namespace

// The handlers above have internal linkage, so this registration is what makes them reachable. The
// one that changes the table's attributes is registered as an update, and those that only read as
// queries.
void AddSchemaProcedures(Procedures& procedures) {
  procedures.Add(fs::GetTableSchemaProc, Kind::kQuery, Schema);
  procedures.Add(fs::ColumnFamilyScanProc, Kind::kQuery, ListFamilyProc);
  procedures.Add(fs::AttrModifyProc, Kind::kUpdate, ModifyAttributes);
  procedures.Add(fs::GetTableOpenAttrsProc, Kind::kQuery, OpenAttributes);
  procedures.Add(fs::SchemaRefreshProc, Kind::kAtMaster, Refresh);
}

}  // namespace vorn::standin::table

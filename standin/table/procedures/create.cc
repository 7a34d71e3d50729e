// Making tables: a plain create, an orphan, and the tablets that a pre-split table is crafted from.

#include <utility>

#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "standin/fileserver/access.h"
#include "standin/fileserver/attributes.h"
#include "standin/fileserver/procedures/entries.h"
#include "standin/table/new_table.h"
#include "standin/table/procedures/procedures.h"

namespace vorn::standin::table {
namespace {

using fileserver::FilePtr;

Status Create(Context& context, const fs::TableCreateRequest& request,
              fs::TableCreateResponse* reply) {
  VORN_TRY(context.CheckTags(request.tattr().securitypolicyidtags(), reply->mutable_eerror()));
  reply->clear_eerror();
  VORN_ASSIGN(const FilePtr directory, context.Find(request.parent()));
  const fileserver::Finish finish = [](fileserver::FileState& state) {
    state.attr.set_subtype(fs::FSTKvTable);
  };
  FilePtr table;
  if (request.orphan()) {
    VORN_TRY(fileserver::CheckDirectory(*directory, context.who, fileserver::kMayWrite));
    fileserver::FileState state;
    VORN_ASSIGN(state.attr, fileserver::NewAttributes(fs::FTKvstore, directory->Lock()->attr,
                                                      request.sattr(), context.who));
    finish(state);
    table = context.store.Create(directory->fid.cid, directory->volume_id, std::move(state));
  } else {
    fileserver::Entry entry{directory, request.name()};
    VORN_TRY(fileserver::CheckName(request.name()));
    VORN_TRY(MakeFile(context, &entry, fs::FTKvstore, request.sattr(), finish));
    table = entry.file;
  }

  TableRecord record =
      NewTableRecord(context.tables, *table, directory->fid,
                     {
                         .attr = request.tattr(),
                         .aces = request.tableaces(),
                         .first_end = request.endkeyforinitialtablet(),
                         .first_cid = DataContainer(context.tables, table->volume_id),
                     });
  table->fid.CopyTo(reply->mutable_child());
  record.tablets.begin()->second.fid.CopyTo(reply->mutable_tablet());
  context.tables.store.Add(std::move(record));
  return Status::Ok();
}

// Adds the tablet that follows the last one of a table that has no name yet, in the container of
// the tablet before it, or with a spread in the next data container.
Status Craft(Context& context, const fs::TabletCraftRequest& request,
             fs::TabletCraftResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.table()));
  if (!file->names.empty()) return Status(EINVAL);
  return context.WithTable(request.table(), [&](TableRecord& table) {
    Tablet& last = table.tablets.rbegin()->second;
    if (last.end.empty() || request.startkey() != last.end ||
        request.prevtabletcid() != last.fid.cid) {
      return Status(EINVAL);
    }
    if (request.has_endkey() && request.endkey() <= request.startkey()) return Status(EINVAL);
    // A cluster that spreads a volume's data gives each further tablet the next data container.
    const uint32_t cid =
        context.tables.files.store.NextSpreadContainer(file->volume_id).value_or(last.fid.cid);
    Tablet tablet{.fid = NewTabletFid(context.tables, table.fid, cid, file->volume_id),
                  .start = request.startkey(),
                  .end = request.endkey()};
    tablet.fid.CopyTo(reply->mutable_tablet());
    table.tablets.emplace(tablet.start, std::move(tablet));
    ++table.tablet_map_version;
    return Status::Ok();
  });
}

}  // namespace

void AddCreateProcedures(Procedures& procedures) {
  procedures.Add(fs::TableCreateProc, Kind::kTreeUpdate, Create);
  procedures.Add(fs::TabletCraftProc, Kind::kTreeUpdate, Craft);
}

}  // namespace vorn::standin::table

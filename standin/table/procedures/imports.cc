// The imports of bulk loads: the segment files that a load wrote are read with the stand-in's own
// reader and their rows enter the tablet, where gets and scans find them.

#include <string>
#include <vector>

#include "proto/dbserver.pb.h"
#include "standin/fileserver/file.h"
#include "standin/table/procedures/procedures.h"
#include "standin/table/segment_reader.h"

namespace vorn::standin::table {
namespace {

// One segment file, read whole before the store is locked.
struct ReadSegment {
  Status status;
  SegmentLayout layout;
  std::vector<SegmentRow> rows;
};

// The file's logical bytes, with zeros where nothing was written.
Result<std::string> FileBytes(Context& context, const fs::FidMsg& fid) {
  const fileserver::FilePtr file = context.store.Get(Fid::From(fid));
  if (file == nullptr) return Status(ENOENT);
  const fileserver::File::Locked state = file->Lock();
  std::string bytes;
  for (const Block& block : state->blocks.Read({0, state->attr.size()}, std::nullopt)) {
    bytes += block.bytes.view();
  }
  return bytes;
}

// The entry as the file stores it against the copy that the import carries: the same but for what
// only the copy holds (the filter bits, the usage) and the stored entry's own length.
bool SameEntry(fs::SpillMapEntry stored, fs::SpillMapEntry copy) {
  for (fs::SpillMapEntry* entry : {&stored, &copy}) {
    entry->clear_usage();
    entry->clear_bloomfilter();
    entry->clear_smelength();
  }
  return stored.SerializeAsString() == copy.SerializeAsString();
}

ReadSegment Read(Context& context, const fs::FidMsg& fid, const fs::SpillMapEntry* copy) {
  ReadSegment segment;
  Result<std::string> bytes = FileBytes(context, fid);
  if (!bytes.ok()) return {.status = bytes.status()};
  Result<SegmentLayout> layout = ReadSegmentLayout(*bytes);
  if (!layout.ok()) return {.status = layout.status()};
  if (copy != nullptr && !SameEntry(layout->entry, *copy)) return {.status = Status(EINVAL)};
  Result<std::vector<SegmentRow>> rows = ReadSegmentRows(*bytes, *layout);
  if (!rows.ok()) return {.status = rows.status()};
  return {.layout = *std::move(layout), .rows = *std::move(rows)};
}

// The rows enter the tablet, each value as a block of its family. ERANGE when the segment begins
// outside the tablet; ENOLCK, with the tablet's end as the key where to cut it, when it goes on
// beyond; EINVAL when its rows are not the range it claims or name a family that the table lacks.
// Nothing enters unless all may.
int Import(TableRecord& table, Tablet& tablet, const ReadSegment& segment, const std::string& first,
           const std::string& last, std::string* split_key) {
  if (!segment.status.ok()) return segment.status.code();
  if (!tablet.Holds(first)) return ERANGE;
  if (!tablet.Holds(last)) {
    *split_key = tablet.end;
    return ENOLCK;
  }
  if (segment.rows.empty() || segment.rows.front().key != first ||
      segment.rows.back().key != last) {
    return EINVAL;
  }
  for (const SegmentRow& row : segment.rows) {
    for (const SegmentValue& value : row.values) {
      if (value.familyId <= 0 || table.next_family_id <= value.familyId) return EINVAL;
    }
  }
  const int64_t time = table.NextPutTime();
  for (const SegmentRow& row : segment.rows) {
    StoredRow& stored = tablet.rows[row.key];
    for (const SegmentValue& value : row.values) {
      stored.blocks.push_back({value.familyId, value.bytes, time});
    }
  }
  return 0;
}

// A full load goes into a table in bulk-load mode, or into any document table.
Status ImportSegments(Context& context, const fs::ImportSegmentRequest& request,
                      fs::ImportSegmentResponse* reply) {
  std::vector<ReadSegment> segments;
  for (const fs::ImportSegment& segment : request.segments()) {
    segments.push_back(Read(context, segment.smentry().fid(), &segment.smentry()));
  }
  return context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    if (!table.attr.isjson() && !table.attr.bulkload()) return Status(EOPNOTSUPP);
    for (int i = 0; i < request.segments_size(); ++i) {
      const fs::ImportSegment& segment = request.segments(i);
      fs::ImportSegmentStatus& status = *reply->add_statuses();
      std::string split_key;
      status.set_status(
          Import(table, tablet, segments[i], segment.startkey(), segment.endkey(), &split_key));
      if (status.status() == ENOLCK) status.set_splitkey(split_key);
    }
    return Status::Ok();
  });
}

// An incremental load goes into a binary table that is not in bulk-load mode. Only the file's id
// travels, so its own stored entry describes it.
Status ImportBucket(Context& context, const fs::ImportBucketRequest& request,
                    fs::ImportBucketResponse* reply) {
  const ReadSegment segment = Read(context, request.bucketfid(), nullptr);
  return context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    if (table.attr.isjson() || table.attr.bulkload()) return Status(EOPNOTSUPP);
    std::string split_key;
    const int status =
        Import(table, tablet, segment, request.startkey(), request.endkey(), &split_key);
    if (status == ENOLCK) reply->set_splitkey(split_key);
    return Status(status);
  });
}

}  // namespace

void AddImportProcedures(Procedures& procedures) {
  procedures.Add(fs::ImportSegmentProc, Kind::kAtMaster, ImportSegments);
  procedures.Add(fs::ImportBucketProc, Kind::kAtMaster, ImportBucket);
}

}  // namespace vorn::standin::table

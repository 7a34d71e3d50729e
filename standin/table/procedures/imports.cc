// The imports of bulk loads: the segment files that a load wrote are checked with the stand-in's
// own reader and become sorted runs of their tablets, which gets and scans read through the files'
// indexes. An import keeps the file's bytes, shared with the file, not a copy of its rows.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "proto/dbserver.pb.h"
#include "standin/fileserver/file.h"
#include "standin/table/procedures/procedures.h"
#include "standin/table/segment_reader.h"

namespace vorn::standin::table {
namespace {

// One segment file, checked whole before the store is locked; its rows stay in the file's bytes.
struct ReadSegment {
  Status status;
  std::shared_ptr<SortedRun> run;
  std::set<int32_t> families;  // That its values name.
};

// The bytes of one range of a file's blocks: where one stored page holds all of them, that page's
// own; else put together in `scratch`.
bool FetchRange(const fileserver::BlockMap& blocks, uint64_t offset, uint64_t length,
                std::string& scratch, std::string_view* out) {
  std::vector<Block> parts = blocks.Read({offset, offset + length}, std::nullopt);
  if (parts.size() == 1) {
    *out = parts.front().bytes.view();
  } else {
    scratch.clear();
    scratch.reserve(length);
    for (const Block& part : parts) scratch += part.bytes.view();
    *out = scratch;
  }
  return out->size() == length;
}

// The file as it stands: a copy of its blocks shares their bytes, so later writes to the file do
// not change the run.
Result<SegmentFile> FileOf(Context& context, const fs::FidMsg& fid) {
  const fileserver::FilePtr file = context.store.Get(Fid::From(fid));
  if (file == nullptr) return Status(ENOENT);
  const fileserver::File::Locked state = file->Lock();
  auto blocks = std::make_shared<const fileserver::BlockMap>(state->blocks);
  return SegmentFile(state->attr.size(), [blocks](uint64_t offset, uint64_t length,
                                                  std::string& scratch, std::string_view* out) {
    return FetchRange(*blocks, offset, length, scratch, out);
  });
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

// Every block, key entry and value's place, without keeping the values: the first and last keys
// and the families named.
Status CheckRows(ReadSegment& segment) {
  SortedRun& run = *segment.run;
  bool any = false;
  std::vector<uint32_t> restarts;
  for (size_t block = 0; block < run.layout.index.size(); ++block) {
    VORN_TRY(ForEachSegmentRow(run.file, run.layout, block, SegmentValues::kPlacesOnly, &restarts,
                               [&](SegmentRow& row) -> Status {
                                 if (any && row.key <= run.last) return Status(EBADMSG);
                                 if (!any) run.first = row.key;
                                 any = true;
                                 run.last.swap(row.key);
                                 for (const SegmentValue& value : row.values) {
                                   segment.families.insert(value.familyId);
                                 }
                                 return Status::Ok();
                               }));
  }
  return any ? Status::Ok() : Status(EINVAL);
}

ReadSegment Read(Context& context, const fs::FidMsg& fid, const fs::SpillMapEntry* copy) {
  Result<SegmentFile> file = FileOf(context, fid);
  if (!file.ok()) return {.status = file.status()};
  Result<SegmentLayout> layout = ReadSegmentLayout(*file);
  if (!layout.ok()) return {.status = layout.status()};
  if (copy != nullptr && !SameEntry(layout->entry, *copy)) return {.status = Status(EINVAL)};
  ReadSegment segment{.run = std::make_shared<SortedRun>(
                          SortedRun{.file = *std::move(file), .layout = *std::move(layout)})};
  segment.status = CheckRows(segment);
  return segment;
}

// The segment becomes a sorted run of the tablet. ERANGE when the segment begins outside the
// tablet; ENOLCK, with the tablet's end as the key where to cut it, when it goes on beyond;
// EINVAL when its rows are not the range it claims or name a family that the table lacks. A file
// that the table took in already is in, wherever its rows went since.
int Import(TableRecord& table, Tablet& tablet, const fs::FidMsg& file, const ReadSegment& segment,
           const std::string& first, const std::string& last, std::string* split_key) {
  if (table.imported_files.contains(Fid::From(file))) return 0;
  if (!segment.status.ok()) return segment.status.code();
  if (!tablet.Holds(first)) return ERANGE;
  if (!tablet.Holds(last)) {
    *split_key = tablet.end;
    return ENOLCK;
  }
  if (segment.run->first != first || segment.run->last != last) return EINVAL;
  for (const int32_t family : segment.families) {
    if (family <= 0 || table.next_family_id <= family) return EINVAL;
  }
  segment.run->time = table.NextPutTime();
  tablet.rows.Import(segment.run, tablet.start, tablet.end);
  table.imported_files.insert(Fid::From(file));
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
      status.set_status(Import(table, tablet, segment.smentry().fid(), segments[i],
                               segment.startkey(), segment.endkey(), &split_key));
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
    const int status = Import(table, tablet, request.bucketfid(), segment, request.startkey(),
                              request.endkey(), &split_key);
    if (status == ENOLCK) reply->set_splitkey(split_key);
    return Status(status);
  });
}

// An import reads every block of its segments, which takes long beside the writes that follow it
// on the same connection. So it runs on the table service's importing thread, as the caller with
// the request's own credentials, while the connection reads on, and is answered from there.
template <typename Request, typename Reply>
Status ImportLater(Context& context, const Request& request,
                   Status (*import)(Context&, const Request&, Reply*)) {
  context.call.AnswerLater([&shared = context.tables, node = context.call.node(),
                            local = context.call.is_local(), caller = context.call.caller(),
                            request, import](Call::Sender send) {
    shared.importing.Post([&shared, node, local, caller, request, import, send = std::move(send)] {
      Call call(node, Slice(), local);
      call.Identify(caller);
      Context context(shared, call, Kind::kAtMaster);
      Reply reply;
      reply.set_status(import(context, request, &reply).code());
      send(reply.SerializePartialAsString(), {});
    });
  });
  return Status::Ok();
}

Status ImportSegmentsLater(Context& context, const fs::ImportSegmentRequest& request,
                           fs::ImportSegmentResponse*) {
  return ImportLater(context, request, ImportSegments);
}

Status ImportBucketLater(Context& context, const fs::ImportBucketRequest& request,
                         fs::ImportBucketResponse*) {
  return ImportLater(context, request, ImportBucket);
}

}  // namespace

void AddImportProcedures(Procedures& procedures) {
  procedures.Add(fs::ImportSegmentProc, Kind::kAtMaster, ImportSegmentsLater);
  procedures.Add(fs::ImportBucketProc, Kind::kAtMaster, ImportBucketLater);
}

}  // namespace vorn::standin::table

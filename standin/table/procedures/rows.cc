// Rows: put, get, the get of several tablets at once, and scan. Rows keep their family blocks as
// they were put; reads merge them. A table in bulk-load mode takes none of them. The payloads of
// protected tables travel encrypted.

#include <google/protobuf/arena.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <optional>
#include <set>
#include <span>

#include "base/status_codes.h"
#include "base/xor_crc32.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "proto/security.pb.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/rowcol_encoder.h"
#include "standin/net/cipher.h"
#include "standin/table/get_request_view.h"
#include "standin/table/procedures/procedures.h"
#include "standin/table/row_filter.h"
#include "standin/table/row_reader.h"

namespace vorn::standin::table {
namespace {

// The put's rows in the clear. EBADMSG when they do not decrypt with the put's key.
Result<std::string> PlainRows(const Context& context, const fs::PutRequest& request) {
  return PlainPayload(context, request.has_putkey() ? &request.putkey() : nullptr,
                      request.encryptedlen());
}

// Whether the user may write the families of a put's row; a delete of the whole row writes all.
bool MayWriteRow(const TableRecord& table, const fs::CompressedRow& row, const Credentials& who) {
  if (row.isdelete() && row.cfindex().empty()) {
    return MayUseFamilies(
        table, table.families,
        [](const fs::ColumnFamilyAttr& family) { return family.schfamily().familyid(); },
        fs::FamilyWriteData, who);
  }
  return MayUseFamilies(table, row.cfindex(), WrittenFamily, fs::FamilyWriteData, who);
}

// An index row that asks for a version id gets a new one, in hexadecimal.
void AnswerIndexRow(const fs::MSIRowInfo& info, int status, fs::PutResponse* reply) {
  static std::atomic<uint64_t> versions = 0;
  fs::MSIPutResponse* answer = reply->add_msiresponses();
  if (status != 0 || (info.actions() & fs::MPTGenerateVersionId) == 0) return;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(++versions));
  answer->set_versionid(text);
}

Status Put(Context& context, const fs::PutRequest& request, fs::PutResponse* reply) {
  // Rows in the clear are read where they arrived; only sealed ones are opened into a copy.
  std::string opened;
  std::string_view rows = context.call.payload().view();
  if (request.has_putkey()) {
    VORN_ASSIGN(opened, PlainRows(context, request));
    rows = opened;
  }
  const uint64_t length =
      std::accumulate(request.rows().begin(), request.rows().end(), uint64_t{0},
                      [](uint64_t sum, const auto& row) { return sum + row.rowlen(); });
  if (length != rows.size()) return Status(EINVAL);
  // Rows are read out of the payload before the store's lock, which the servers share, is taken.
  std::vector<RowBytes> ready;
  ready.reserve(request.rows_size());
  size_t offset = 0;
  for (const fs::CompressedRow& row : request.rows()) {
    ready.push_back(ReadRowBytes(row, rows.substr(offset, row.rowlen())));
    offset += row.rowlen();
  }
  return context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    if (table.attr.bulkload()) return Status(EOPNOTSUPP);
    if (!request.has_putkey() && IsProtected(context, table)) {
      return Status(fs::kErrPlainTextRefused);
    }
    if (request.schemavn() < table.schema_version) reply->set_schemachanged(true);
    if (table.attr.isstream() && context.tables.stream_put) {
      const std::optional<Status> appended = context.tables.stream_put(
          table, tablet, request, rows,
          [&](const fs::CompressedRow& row) { return MayWriteRow(table, row, context.who); },
          reply);
      if (appended) return *appended;
    }
    for (int i = 0; i < request.rows_size(); ++i) {
      const fs::CompressedRow& row = request.rows(i);
      const int status = MayWriteRow(table, row, context.who)
                             ? StoreRowBytes(table, tablet, row, ready[i])
                             : EACCES;
      reply->add_rowstatus(status);
      if (row.has_msirowinfo()) AnswerIndexRow(row.msirowinfo(), status, reply);
    }
    return Status::Ok();
  });
}

// A put of many rows is stored on its tablet's lane while the connection reads on, and answered
// from there. The lane takes a copy of the request, in an arena of its own, since the connection's
// thread parses the next request into the same message.
Status PutOnLane(Context& context, const fs::PutRequest& request, fs::PutResponse* reply) {
  PutLanes::Lane* lane =
      context.tables.put_lanes.For(Fid::From(request.tablet()), request.rows_size());
  if (lane == nullptr) return Put(context, request, reply);
  struct Copy {
    explicit Copy(const fs::PutRequest& request) : arena(Options()) {
      this->request.CopyFrom(request);
    }
    static google::protobuf::ArenaOptions Options() {
      google::protobuf::ArenaOptions options;
      options.start_block_size = 8 << 10;
      options.max_block_size = 64 << 10;
      return options;
    }
    google::protobuf::Arena arena;
    fs::PutRequest& request = *google::protobuf::Arena::CreateMessage<fs::PutRequest>(&arena);
  };
  auto copy = std::make_shared<const Copy>(request);
  context.call.AnswerLater([&shared = context.tables, lane, node = context.call.node(),
                            payload = context.call.payload(), local = context.call.is_local(),
                            session = context.call.session(), caller = context.call.caller(),
                            copy](Call::Sender send) {
    // The sender holds the connection's session until it is called.
    lane->Post([&shared, node, payload, local, session, caller, copy, send = std::move(send)] {
      Call call(node, payload, local, session);
      call.Identify(caller);
      Context context(shared, call, Kind::kAtMaster);
      fs::PutResponse reply;
      reply.set_status(Put(context, copy->request, &reply).code());
      send(reply.SerializePartialAsString(), std::move(call.reply_payload()));
    });
  });
  return Status::Ok();
}

// What a read sends back: the plain payload, sealed under a key of its own for a protected table.
void SendRows(Context& context, bool seal, std::string plain, fs::Key* key) {
  if (!seal) {
    if (!plain.empty()) context.call.reply_payload().emplace_back(std::move(plain));
    return;
  }
  key->set_key(RandomKey());
  if (!plain.empty()) context.call.reply_payload().emplace_back(Seal(key->key(), plain));
}

// The filter of a read, or none. EINVAL for one that does not decode.
Result<std::optional<RowFilter>> FilterOf(const fs::FilterMsg* message) {
  if (message == nullptr) return std::optional<RowFilter>();
  VORN_ASSIGN(RowFilter filter, RowFilter::Decode(*message));
  return std::optional<RowFilter>(std::move(filter));
}

// What a get reads of one row: the row's own constraint and filter, or those of a multi-tablet get.
struct RowWanted {
  const fs::RowConstraint* constraint = nullptr;
  const fs::FilterMsg* filter = nullptr;
};

// Appends the families of one row of a get to `plain` and indexes them in `row`, or sets its
// status. Each row has a filter of its own; a row without one is merged straight into the payload.
void GetRow(const TableRecord& table, const WantedRow& wanted, const StoredRow& stored,
            const RowWanted& shared, const Credentials& who, std::string* plain,
            fs::GetResponse_Row* row) {
  const fs::RowConstraint& constraint = wanted.constraint != nullptr ? *wanted.constraint
                                        : shared.constraint != nullptr
                                            ? *shared.constraint
                                            : fs::RowConstraint::default_instance();
  const fs::FilterMsg* message = wanted.filter != nullptr ? wanted.filter : shared.filter;
  thread_local std::vector<FamilyLength> families;
  const size_t start = plain->size();
  if (message == nullptr) {
    if (const Status read =
            AppendRow(table, *wanted.key, stored, constraint, plain, &families, /*keep=*/true);
        !read.ok()) {
      row->set_status(read.code());
      return;
    }
  } else {
    Result<std::optional<RowFilter>> filter = FilterOf(message);
    Result<std::vector<FamilyBlock>> blocks =
        filter.ok() ? ReadRow(table, *wanted.key, stored, constraint, &**filter)
                    : Result<std::vector<FamilyBlock>>(filter.status());
    if (!blocks.ok()) {
      row->set_status(blocks.status().code());
      return;
    }
    families.clear();
    for (const FamilyBlock& family : *blocks) {
      families.push_back({family.cfid, family.bytes.size()});
      plain->append(family.bytes);
    }
  }
  if (!MayUseFamilies(table, families, &FamilyLength::cfid, fs::FamilyReadData, who)) {
    plain->resize(start);
    row->set_status(EACCES);
    return;
  }
  for (const FamilyLength& family : families) {
    fs::FamilyValueIndex* index = row->add_families();
    index->set_cfid(family.cfid);
    index->set_cflen(family.length);
  }
}

// The most room that a get makes in its payload ahead of the rows, from the size of its first.
constexpr size_t kMostReserved = 1 << 20;

// Appends the rows of one tablet to `plain`, one for each key, in order; their offsets count from
// `base`. The request's schema version is `schema_version`.
void GetRows(const TableRecord& table, const Tablet& tablet, std::span<const WantedRow> rows,
             uint64_t schema_version, const RowWanted& shared, const Credentials& who, size_t base,
             std::string* plain, fs::GetResponse* reply) {
  if (schema_version < table.schema_version) reply->set_schemachanged(true);
  // Rows are most often asked for in key order.
  TabletRows::FindHint hint;
  StoredRow merged;  // Where Find builds a row that imports also hold, made anew each time.
  bool reserved = false;
  const size_t count = rows.size();
  for (size_t i = 0; i < count; ++i) {
    const WantedRow& wanted = rows[i];
    fs::GetResponse_Row* row = reply->add_rows();
    if (!tablet.Holds(*wanted.key)) {
      row->set_status(ERANGE);
      continue;
    }
    const size_t start = plain->size();
    row->set_offset(start - base);
    const StoredRow* stored = tablet.rows.Find(*wanted.key, merged, &hint);
    if (stored == nullptr) continue;
    GetRow(table, wanted, *stored, shared, who, plain, row);
    // The rows of a get are mostly alike: room for the rest as large as the first, made once, so
    // that the payload is not copied each time it outgrows itself.
    if (!reserved && plain->size() > start) {
      reserved = true;
      const size_t rest = (plain->size() - start) * (count - i - 1);
      plain->reserve(plain->size() + std::min(rest, kMostReserved));
    }
  }
}

Status Get(Context& context, const GetRequestView& request, fs::GetResponse* reply) {
  std::string plain;
  bool seal = false;
  VORN_TRY(context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    if (table.attr.bulkload()) return Status(EOPNOTSUPP);
    seal = IsProtected(context, table);
    GetRows(table, tablet, request.rows(), request.schemavn(), {}, context.who, 0, &plain, reply);
    return Status::Ok();
  }));
  SendRows(context, seal, std::move(plain), reply->mutable_getkey());
  if (!seal) reply->clear_getkey();
  return Status::Ok();
}

// The tablets may lie anywhere: all servers answer from one copy. A tablet that has gone answers
// ESTALE in its own response. The payload holds the part of each response in turn.
Status MultiTabletGet(Context& context, const fs::MultiTabletGetRequest& request,
                      fs::MultiTabletGetResponse* reply) {
  std::string plain;
  bool seal = false;
  const RowWanted shared{request.has_constraint() ? &request.constraint() : nullptr,
                         request.has_filter() ? &request.filter() : nullptr};
  thread_local std::vector<WantedRow> rows;
  for (const fs::GetRequest& part : request.requests()) {
    fs::GetResponse* response = reply->add_responses();
    GetRequestView::RowsOf(part, &rows);
    const Status status = context.tables.store.WithTablet(
        Fid::From(part.tablet()), [&](TableRecord& table, Tablet& tablet) {
          if (table.attr.bulkload()) return Status(EOPNOTSUPP);
          seal = seal || IsProtected(context, table);
          const uint64_t version = part.has_schemavn() ? part.schemavn() : request.schemavn();
          // Its offsets count from the start of its own part.
          GetRows(table, tablet, rows, version, shared, context.who, plain.size(), &plain,
                  response);
          if (response->schemachanged()) reply->set_schemachanged(true);
          return Status::Ok();
        });
    response->set_status(status.code());
  }
  SendRows(context, seal, std::move(plain), reply->mutable_multitabletgetkey());
  if (!seal) reply->clear_multitabletgetkey();
  return Status::Ok();
}

void AddScanRow(const std::string& key, const std::vector<FamilyBlock>& families,
                std::string* plain, fs::ScanResponse* reply) {
  fs::ScanRow* out = reply->add_rows();
  out->set_keylen(key.size());
  plain->append(key);
  for (const FamilyBlock& family : families) {
    fs::FamilyValueIndex* index = out->add_families();
    index->set_cfid(family.cfid);
    index->set_cflen(family.bytes.size());
    plain->append(family.bytes);
  }
}

// The time of a row's newest put, which a stream's scans compare with their minimum time.
int64_t RowTime(const StoredRow& row) {
  int64_t newest = 0;
  for (const StoredBlock& block : row.blocks) {
    newest = std::max(newest, block.own_time != 0 ? block.own_time : block.put_time);
  }
  return newest;
}

}  // namespace

Status ScanTablet(const TableRecord& table, const Tablet& tablet, const fs::ScanRequest& request,
                  bool min_stamp_on_rows, const Credentials& who, std::string* plain,
                  fs::ScanResponse* reply) {
  if (!tablet.Holds(request.startkey())) return Status(ERANGE);
  if (request.schemavn() < table.schema_version) reply->set_schemachanged(true);
  VORN_ASSIGN(std::optional<RowFilter> filter,
              FilterOf(request.has_filter() ? &request.filter() : nullptr));
  const std::string& end = request.endkey();
  uint64_t looked_at = 0;
  for (TabletRows::Cursor row = tablet.rows.From(request.startkey()); row.Valid(); row.Next()) {
    const std::string& key = row.key();
    const StoredRow& stored = row.row();
    if (!end.empty() && key >= end) break;
    if (filter && filter->Exhausted()) break;
    const bool full = request.prefetchbytes() != 0 && !plain->empty() &&
                      plain->size() + key.size() + stored.Bytes() > request.prefetchbytes();
    if (full || (request.maxrows() != 0 && uint64_t(reply->rows_size()) >= request.maxrows())) {
      reply->set_nextkey(key);
      break;
    }
    ++looked_at;
    if (min_stamp_on_rows && RowTime(stored) < request.constraint().minstamp()) continue;
    if (!filter) {
      // Without a filter the row is merged straight into the payload, after its key.
      thread_local std::vector<FamilyLength> families;
      const size_t start = plain->size();
      plain->append(key);
      VORN_TRY(AppendRow(table, key, stored, request.constraint(), plain, &families));
      if (!MayUseFamilies(table, families, &FamilyLength::cfid, fs::FamilyReadData, who)) {
        return Status(EACCES);
      }
      if (families.empty()) {
        plain->resize(start);
        continue;
      }
      fs::ScanRow* out = reply->add_rows();
      out->set_keylen(key.size());
      for (const FamilyLength& family : families) {
        fs::FamilyValueIndex* index = out->add_families();
        index->set_cfid(family.cfid);
        index->set_cflen(family.length);
      }
      continue;
    }
    VORN_ASSIGN(const std::vector<FamilyBlock> families,
                ReadRow(table, key, stored, request.constraint(), &*filter));
    if (!MayUseFamilies(table, families, &FamilyBlock::cfid, fs::FamilyReadData, who)) {
      return Status(EACCES);
    }
    if (!families.empty()) AddScanRow(key, families, plain, reply);
  }
  const bool goes_on = !tablet.end.empty() && (end.empty() || tablet.end < end);
  const bool ended = filter && filter->Exhausted();
  if (!reply->has_nextkey() && goes_on && !ended) reply->set_nextkey(tablet.end);
  if (filter && filter->HasState()) filter->SaveState(reply->mutable_filter());
  reply->set_numrowsprocessed(looked_at);
  return Status::Ok();
}

bool IsProtected(const Context& context, const TableRecord& table) {
  return context.call.secure() &&
         (table.attr.policywireencryption() || WireSecured(context, table.fid));
}

bool WireSecured(const Context& context, const Fid& table) {
  const fileserver::FilePtr file = context.store.Get(table);
  return file != nullptr && file->Lock()->attr.wiresecurityenabled();
}

Result<std::string> PlainPayload(const Context& context, const fs::Key* key, uint32_t length) {
  const std::string_view bytes = context.call.payload().view();
  if (key == nullptr) return std::string(bytes);
  if (bytes.size() != length) return Status(EINVAL);
  if (bytes.empty()) return std::string();
  std::optional<std::string> plain = Unseal(key->key(), bytes);
  if (!plain) return Status(EBADMSG);
  return *std::move(plain);
}

namespace {

// Whether the row's lengths and checksum match its descriptor.
bool BytesMatch(const fs::CompressedRow& row, std::string_view block) {
  uint64_t length = row.keylen();
  for (const fs::FamilyValueIndex& family : row.cfindex()) length += family.cflen();
  return row.keylen() <= row.rowlen() && length == row.rowlen() &&
         fs::XorCrc32::Compute(block) == row.crc();
}

bool FamiliesKnown(const TableRecord& table, const fs::CompressedRow& row) {
  return std::ranges::all_of(row.cfindex(), [&](const fs::FamilyValueIndex& family) {
    return family.cfid() > 0 && family.cfid() < table.next_family_id;
  });
}

}  // namespace

int CheckRow(const TableRecord& table, const fs::CompressedRow& row, std::string_view block) {
  return FamiliesKnown(table, row) && BytesMatch(row, block) ? 0 : EINVAL;
}

RowBytes ReadRowBytes(const fs::CompressedRow& row, std::string_view block) {
  if (!BytesMatch(row, block)) return {.status = EINVAL};
  RowBytes bytes{.entry = TabletRows::MakeEntry(std::string(block.substr(0, row.keylen())))};
  bytes.blocks.reserve(row.cfindex_size());
  size_t offset = row.keylen();
  for (const fs::FamilyValueIndex& family : row.cfindex()) {
    bytes.blocks.push_back({family.cfid(), std::string(block.substr(offset, family.cflen()))});
    offset += family.cflen();
  }
  return bytes;
}

int StoreRow(TableRecord& table, Tablet& tablet, const fs::CompressedRow& row,
             std::string_view block) {
  RowBytes bytes = ReadRowBytes(row, block);
  return StoreRowBytes(table, tablet, row, bytes);
}

int StoreRowBytes(TableRecord& table, Tablet& tablet, const fs::CompressedRow& row,
                  RowBytes& bytes) {
  if (bytes.status != 0 || !FamiliesKnown(table, row)) return EINVAL;
  const std::string& key = bytes.entry.key();
  if (!tablet.Holds(key)) return ERANGE;
  if (row.isdelete()) {
    const uint64_t time = row.timestamp();
    DeleteRow(table, tablet, key, time == 0 || time >= uint64_t{INT64_MAX} ? 0 : int64_t(time));
    return 0;
  }
  StoredRow& stored = tablet.rows.Own(std::move(bytes.entry));
  const int64_t time = table.NextPutTime();
  const bool own_time = table.attr.isjson() && (row.timestamp() != 0 || row.uniq() != 0);
  for (StoredBlock& block : bytes.blocks) {
    block.put_time = time;
    if (own_time) {
      block.own_time = static_cast<int64_t>(row.timestamp());
      block.uniq = row.uniq();
    }
  }
  if (stored.blocks.empty()) {
    stored.blocks = std::move(bytes.blocks);
  } else {
    std::ranges::move(bytes.blocks, std::back_inserter(stored.blocks));
  }
  return 0;
}

void DeleteRow(TableRecord& table, Tablet& tablet, const std::string& key, int64_t time) {
  StoredRow merged;
  if (tablet.rows.Find(key, merged) == nullptr) return;
  if (table.attr.isjson() || time == 0) {
    tablet.rows.Erase(key);
    return;
  }
  const int64_t put_time = table.NextPutTime();
  StoredRow& found = tablet.rows.Own(key);
  std::set<int32_t> families;
  for (const StoredBlock& block : found.blocks) families.insert(block.cfid);
  for (const int32_t cfid : families) {
    std::string deleted;
    fs::RowColEncoder encoder(fs::AppendBytes(&deleted));
    if (encoder.BuildRowDelete(time) != 0) continue;
    found.blocks.push_back({cfid, std::move(deleted), put_time});
  }
}

void AddRowProcedures(Procedures& procedures) {
  procedures.Add(fs::PutProc, Kind::kAtMaster, PutOnLane);
  procedures.Add(fs::GetProc, Kind::kQuery, Get);
  procedures.Add(fs::MultiTabletGetProc, Kind::kQuery, MultiTabletGet);
  AddScanProcedures(procedures);
}

// The object-store index service keeps its rows as a put does; what their row information asks
// of it beyond that is not done here.
void AddIndexRowProcedures(Procedures& procedures) {
  constexpr uint16_t kIndexPutProc = 1;
  procedures.Add(kIndexPutProc, Kind::kAtMaster, Put);
}

}  // namespace vorn::standin::table

// Key-value stores.

#include <ranges>
#include <string>

#include "base/byte_order.h"
#include "proto/fileserver.pb.h"
#include "standin/fileserver/procedures/entries.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

// Strings compare byte by byte from the front, so the highest byte must come first. As uint32_t, 1
// becomes 00 00 00 01 and 256 becomes 00 00 01 00, which sorts after it; with the lowest byte
// first, 256 would come before 1.
template <typename Number>
std::string BigEndian(Number number) {
  std::string bytes(sizeof number, '\0');
  fs::StoreBE<Number>(bytes.data(), number);
  return bytes;
}

// The bytes under which a key is stored; they sort as the keys do. EINVAL for a key of another type
// than the store's, and for a file that is no store.
Result<std::string> StoredKey(const fs::AttrMsg& store, const fs::KvStoreKey& key) {
  if (store.type() != fs::FTKvstore || key.type() != store.keytype()) return Status(EINVAL);
  switch (key.type()) {
    case fs::UintKey:
      return BigEndian<uint32_t>(key.uintkey());
    case fs::LongKey:
      return BigEndian<uint64_t>(key.longkey());
    case fs::VarKey:
      return key.varkey();
    default:
      return Status(EINVAL);
  }
}

// Reverses StoredKey. The loads need 4 or 8 bytes in `stored`, which holds because StoredKey
// admits only keys of the store's own type.
void WireKey(const fs::AttrMsg& store, const std::string& stored, fs::KvStoreKey* key) {
  key->set_type(store.keytype());
  if (store.keytype() == fs::UintKey) {
    key->set_uintkey(fs::LoadBE<uint32_t>(stored.data()));
  } else if (store.keytype() == fs::LongKey) {
    key->set_longkey(fs::LoadBE<uint64_t>(stored.data()));
  } else {
    key->set_varkey(stored);
  }
}

Status CreateStore(Context& context, const fs::CreateKvstoreRequest& request,
                   fs::CreateKvstoreResponse* reply) {
  return MakeEntry(context, request, reply, fs::FTKvstore);
}

Status Mutate(Context& context, const fs::KvMutationMsg& mutation) {
  // Taking both references is fine: protobuf returns a default instance for a message that is not
  // set. Only the one chosen by is_set is used.
  const fs::KvSetMsg& set = mutation.kvsetmsg();
  const fs::KvDeleteMsg& erase = mutation.kvdeletemsg();
  VORN_ASSIGN(const FilePtr file, context.Find(mutation.is_set() ? set.fid() : erase.fid()));
  // Held to the end, so that the checks, the change of the record and the new size are one step to
  // others.
  const File::Locked state = file->Lock();
  VORN_TRY(CheckAccess(state->attr, context.who, kMayWrite));
  VORN_ASSIGN(const std::string key,
              StoredKey(state->attr, mutation.is_set() ? set.key() : erase.key()));
  if (mutation.is_set()) {
    // Replaces the value if the key exists. Erasing a missing key fails instead, before the size
    // and the modification are touched.
    state->records[key] = set.value();
  } else if (state->records.erase(key) == 0) {
    return Status(ENOENT);
  }
  // A store's size is its number of records, not of bytes: setting "a", "b" and again "a" in an
  // empty store gives 2.
  state->attr.set_size(state->records.size());
  state->MarkModified();
  return Status::Ok();
}

// The operations are carried out in order, up to the first that fails.
Status Multiop(Context& context, const fs::KvStoreMultiopRequest& request,
               fs::KvStoreMultiopResponse* reply) {
  // Refused before any key-value mutation runs, so such a request changes nothing.
  if (!request.containermutations().empty()) {
    reply->set_opfailed(fs::KvStoreMultiopResponse::ContainerOp);
    return Status(EOPNOTSUPP);
  }
  for (const fs::KvMutationMsg& mutation : request.kvmutations()) {
    const Status status = Mutate(context, mutation);
    if (status.ok()) continue;
    // Tells the client which group of operations failed. The mutations before this one stay in
    // effect, as each is complete when Mutate returns.
    reply->set_opfailed(fs::KvStoreMultiopResponse::KvStoreOp);
    return status;
  }
  return Status::Ok();
}

Status Lookup(Context& context, const fs::KvstoreLookupRequest& request,
              fs::KvstoreLookupResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.fid()));
  const File::Locked state = file->Lock();
  VORN_TRY(CheckAccess(state->attr, context.who, kMayRead));
  VORN_ASSIGN(const std::string key, StoredKey(state->attr, request.key()));

  const auto record = state->records.find(key);
  if (record == state->records.end()) return Status(ENOENT);
  reply->set_value(record->second);
  return Status::Ok();
}

// The records from the start key up to, but without, the end key. A full page answers ENOSPC, with
// the key to go on from as its cookie.
Status Scan(Context& context, const fs::KvstoreScanRequest& request,
            fs::KvstoreScanResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.fid()));
  const File::Locked state = file->Lock();
  VORN_TRY(CheckAccess(state->attr, context.who, kMayRead));
  // StoredKey would refuse a file that is no store, but it is not called when the request has
  // neither key.
  if (file->type != fs::FTKvstore) return Status(EINVAL);

  // An empty start sorts before all keys, so a scan without a start key begins at the first
  // record. `end` is optional because an empty string could not tell "no end" from an empty key.
  std::string start;
  std::optional<std::string> end;
  if (request.has_startkey()) {
    VORN_ASSIGN(start, StoredKey(state->attr, request.startkey()));
  }
  if (request.has_endkey()) {
    VORN_ASSIGN(end, StoredKey(state->attr, request.endkey()));
  }

  for (const auto& [key, value] :
       std::ranges::subrange(state->records.lower_bound(start), state->records.end())) {
    // Must come before the page test, so that a page which reaches the end key answers OK. With a
    // page of 2 and the keys 1, 2 and 3, an end of 3 gives 1 and 2 and OK; without an end it gives
    // the same records, ENOSPC and the cookie 3.
    if (end && key >= *end) break;
    if (reply->kvmsg_size() == context.settings.RecordsPerPage()) {
      reply->set_hasmore(true);
      // The cookie is the first key not sent. Used as the next start key it is included, so no
      // record is lost or repeated.
      WireKey(state->attr, key, reply->mutable_cookie());
      return Status(ENOSPC);  // The page is full; its records stand.
    }
    fs::KvMsg* entry = reply->add_kvmsg();
    WireKey(state->attr, key, entry->mutable_key());
    entry->set_value(value);
  }
  return Status::Ok();
}

}  // namespace

void AddKeyValueProcedures(Procedures& procedures) {
  // The only one of the four that links a name into a directory, and the only one registered as
  // kTreeUpdate.
  procedures.Add(fs::CreateKvstoreProc, Kind::kTreeUpdate, CreateStore);
  procedures.Add(fs::KvMultiopProc, Kind::kUpdate, Multiop);
  procedures.Add(fs::KvstoreLookupProc, Kind::kQuery, Lookup);
  procedures.Add(fs::KvstoreScanProc, Kind::kQuery, Scan);
}

}  // namespace vorn::standin::fileserver

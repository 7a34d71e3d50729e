// Key-value stores.

#include <string>

#include "base/byte_order.h"
#include "standin/fileserver/procedures/entries.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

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

Status CreateStore(Context& context, const fs::CreateKvstoreRequest& request,
                   fs::CreateKvstoreResponse* reply) {
  return MakeEntry(context, request, reply, fs::FTKvstore);
}

Status Mutate(Context& context, const fs::KvMutationMsg& mutation) {
  const fs::KvSetMsg& set = mutation.kvsetmsg();
  const fs::KvDeleteMsg& erase = mutation.kvdeletemsg();
  VORN_ASSIGN(const FilePtr file, context.Find(mutation.is_set() ? set.fid() : erase.fid()));
  const File::Locked state = file->Lock();
  VORN_TRY(CheckAccess(state->attr, context.who, kMayWrite));
  VORN_ASSIGN(const std::string key,
              StoredKey(state->attr, mutation.is_set() ? set.key() : erase.key()));
  if (mutation.is_set()) {
    state->records[key] = set.value();
  } else if (state->records.erase(key) == 0) {
    return Status(ENOENT);
  }
  state->attr.set_size(state->records.size());
  state->MarkModified();
  return Status::Ok();
}

// The operations are carried out in order, up to the first that fails.
Status Multiop(Context& context, const fs::KvStoreMultiopRequest& request,
               fs::KvStoreMultiopResponse* reply) {
  if (!request.containermutations().empty()) {
    reply->set_opfailed(fs::KvStoreMultiopResponse::ContainerOp);
    return Status(EOPNOTSUPP);
  }
  for (const fs::KvMutationMsg& mutation : request.kvmutations()) {
    const Status status = Mutate(context, mutation);
    if (status.ok()) continue;
    reply->set_opfailed(fs::KvStoreMultiopResponse::KvStoreOp);
    return status;
  }
  return Status::Ok();
}

}  // namespace

void AddKeyValueProcedures(Procedures& procedures) {
  procedures.Add(fs::CreateKvstoreProc, Kind::kTreeUpdate, CreateStore);
  procedures.Add(fs::KvMultiopProc, Kind::kUpdate, Multiop);
}

}  // namespace vorn::standin::fileserver

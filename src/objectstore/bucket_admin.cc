#include "objectstore/bucket_admin.h"

#include <algorithm>

#include "base/check.h"
#include "base/clock.h"
#include "base/error_text.h"
#include "base/ip_addr.h"
#include "base/trace.h"
#include "client/client_services.h"
#include "client/vor_client.h"
#include "dispatch/waiter.h"
#include "file/inode/attributes.h"
#include "file/names/directory_maker.h"
#include "file/names/path_walker.h"
#include "file/names/removal.h"
#include "objectstore/account_admin.h"
#include "objectstore/cldb_exchange.h"
#include "objectstore/error_text.h"
#include "objectstore/table_with_family.h"
#include "proto/cldb.pb.h"
#include "proto/cldbs3server.pb.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/msicommon.pb.h"
#include "table/rows/table_admin.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxName = 1023;
constexpr size_t kMaxPath = 1023;  // Paths are built in buffers of 1024 bytes.
constexpr uint32_t kBucketDirMode = 0755;
constexpr uint64_t kBucketChunkSize = 268435456;
constexpr uint32_t kSameContainer = 0xffffffff;

const VornClusterS3Defaults& S3Defaults() { return VornClusterS3Defaults::default_instance(); }
const MSIDefaults& IndexDefaults() { return MSIDefaults::default_instance(); }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

template <typename Request>
void SetDomain(const std::optional<std::string>& domain_name, Request* request) {
  if (domain_name) request->set_domainname(*domain_name);
}

cldb::GetBucketCreateLocationRequest::ECBucketType EcTypeOf(std::optional<bool> inline_ec) {
  if (!inline_ec) return cldb::GetBucketCreateLocationRequest::NOT_SPECIFIED;
  return *inline_ec ? cldb::GetBucketCreateLocationRequest::INLINE_EC
                    : cldb::GetBucketCreateLocationRequest::NON_INLINE_EC;
}

}  // namespace

BucketAdmin::BucketAdmin(VorClient& client) : client_(client) {}

BucketAdmin& BucketAdmin::Of(VorClient& client) { return client.Attached<BucketAdmin>(); }

bool BucketAdmin::isValidIPAddress(std::string_view text) {
  IpAddr address;
  return address.parseString(text, /*numericOnly=*/true);
}

bool BucketAdmin::isBucketNameValid(std::string_view name, std::string* error_text) {
  const char* reason = nullptr;
  if (name.empty() || name.size() > kMaxName) {
    reason = "InvalidName, check bucketname length";
  } else if (name.size() >= 5 && name.starts_with("vorn.")) {
    reason = "InvalidName, pattern reserved for vorn internal volumes";
  } else if (!std::ranges::all_of(name, IsNameChar)) {
    reason = "InvalidName, Allowed chars:[a-z0-9.-]";
  } else if (isValidIPAddress(name)) {
    reason = "InvalidName, IPAddress not allowed";
  } else if (name == "." || name == "..") {
    // Either would make the parent, or its parent, the bucket's directory.
    reason = "InvalidName, . and .. not allowed";
  }
  if (reason == nullptr) return true;
  SetErrorText(error_text, "%s", reason);
  return false;
}

Status BucketAdmin::lookupBucket(const std::optional<std::string>& domain_name,
                                 std::string_view bucket_name, S3LookupBucketResponse* reply) {
  S3LookupBucketRequest request;
  SetDomain(domain_name, &request);
  request.set_bucketname(std::string(bucket_name));
  const Status exchange =
      ObjectStoreCall(client_, "lookupBucket", kObjectStoreProgram, S3LookupBucketProc, request,
                      reply, StatusReader::kEnoentIsAnswer);
  if (!exchange.ok() || reply->status() != 0) {
    const Status status = ExchangeOrStatus(exchange, *reply);
    VORN_ERROR(Client, "S3LookupBucketProc failed for bucket %s, error %s(%lld)", bucket_name,
               status, status.code());
  }
  return exchange;
}

Status BucketAdmin::sendBucketDeleteToCldb(const std::optional<std::string>& domain_name,
                                           std::string_view account_name,
                                           std::string_view bucket_name,
                                           S3RemoveBucketResponse* reply) {
  S3RemoveBucketRequest request;
  SetDomain(domain_name, &request);
  request.set_accountname(std::string(account_name));
  request.set_bucketname(std::string(bucket_name));
  const Status result =
      ExchangeOrStatus(ObjectStoreCall(client_, "sendBucketDeleteToCldb", kObjectStoreProgram,
                                       S3RemoveBucketProc, request, reply),
                       *reply);
  if (!result.ok()) {
    VORN_ERROR(Client, "S3RemoveBucketProc failed, bucket:%s, err:%s(%lld)", bucket_name, result,
               result.code());
  }
  return result;
}

Status BucketAdmin::createS3Bucket(const BucketCreateRequest& bucket, const AdminTexts& texts) {
  const std::string& name = bucket.bucket_name;
  VORN_TRY(CheckBucketIsNew(bucket, texts));

  ParentLocation parent{bucket.parent_path};
  if (parent.path.empty()) {
    Result<ParentLocation> located = GetParentLocation(bucket, texts);
    if (!located.ok()) {
      VORN_ERROR(Client, "BucketCreate:GetParentLocation failed with err %d %s", located.code(),
                 ErrorText(located.status()));
      return located.status();
    }
    parent = std::move(*located);
  }

  VORN_ASSIGN(BucketFids fids, MakeBucketDirectory(parent.path, name, texts));
  VORN_ASSIGN(fids.tables, createBucketTables(parent.path, name));

  S3BucketCreateFinishResponse finish;
  const Status finished = sendBucketCreateFinish(bucket, fids, parent.inline_ec, &finish);
  if (!finished.ok() && finished != EEXIST) {
    SetErrorText(
        texts.error,
        "createS3Bucket Failed[%s]: sendBucketCreateFinish failed: error:%s(%d) errStr: %s", name,
        ErrorText(finished), finished.code(), finish.errstring());
    VORN_ERROR(Client, "BucketCreate:Finish failed with err %d %s", finished.code(),
               ErrorText(finished));
    return finished;
  }
  VORN_INFO(Client,
            "createS3Bucket Successful[%s]: parentFid %llu.%llu.%llu, bucketDirFid "
            "%llu.%llu.%llu, oltFid %llu.%llu.%llu",
            name, fids.parent, fids.bucket_dir, fids.tables.olt);
  return finished;
}

Status BucketAdmin::CheckBucketIsNew(const BucketCreateRequest& bucket, const AdminTexts& texts) {
  const std::string& name = bucket.bucket_name;
  if (!isBucketNameValid(name, texts.error)) {
    VORN_ERROR(Client, "Invalid BucketName in bucket create %s: %s", name,
               texts.error != nullptr ? *texts.error : std::string());
    return Status(EINVAL);
  }

  S3LookupBucketResponse lookup;
  const Status exchange = lookupBucket(bucket.domain_name, name, &lookup);
  if (!exchange.ok() || lookup.status() == 0) {
    SetErrorText(texts.error, "createS3Bucket Failed[%s]: BucketExist", name);
    VORN_ERROR(Client, "BucketCreate failed with EEXIST %s status %d", name, lookup.status());
    return exchange.ok() ? Status(EEXIST) : exchange;
  }
  return Status::Ok();
}

Result<BucketAdmin::BucketFids> BucketAdmin::MakeBucketDirectory(const std::string& parent,
                                                                 const std::string& name,
                                                                 const AdminTexts& texts) {
  // The directory's creation and the look-ups after it wait as the tables' creations do.
  const ScopedWaitWatch watch(kAdminReplyWatchPauses);
  const Result<Fid> dir = client_.Attached<DirectoryMaker>().TraverseAndCreateDirs(
      parent, name,
      {.directory = {.mode = kBucketDirMode,
                     .mask = kSetCompressed | kSetChunkSize,
                     .compress = true,
                     .chunk_size = kBucketChunkSize,
                     .bucket_dir = true},
       .create_parents = true});
  if (!dir.ok() && dir.code() != EEXIST) {
    SetErrorText(texts.error,
                 "createS3Bucket Failed[%s]: TraverseAndCreateDirs failed, error %s(%d)", name,
                 ErrorText(dir.status()), dir.code());
    VORN_ERROR(Client, "BucketCreate:CreateDirs failed with err %d %s", dir.code(),
               ErrorText(dir.status()));
    return dir.status();
  }

  const WalkResult opened =
      client_.Attached<PathWalker>().LookupFid(parent, {.follow_last_link = true});
  if (!opened.ok()) {
    SetErrorText(texts.error, "createS3Bucket Failed[%s]: Open parent:%s failed with error: %s(%d)",
                 name, parent, ErrorText(opened.status), opened.status.code());
    VORN_ERROR(Client, "BucketCreate:Open parent failed with err %d %s", opened.status.code(),
               ErrorText(opened.status));
    return opened.status;
  }

  BucketFids fids{.parent = opened.fid};
  if (dir.ok()) {
    fids.bucket_dir = *dir;
  } else {
    const WalkResult existing =
        client_.Attached<PathWalker>().LookupFid(parent + "/" + name, {.follow_last_link = true});
    if (!existing.ok()) return existing.status;
    fids.bucket_dir = existing.fid;
  }
  return fids;
}

Result<BucketAdmin::ParentLocation> BucketAdmin::GetParentLocation(
    const BucketCreateRequest& bucket, const AdminTexts& texts) {
  if (texts.command != nullptr) texts.command->clear();
  cldb::GetBucketCreateLocationRequest request;
  SetDomain(bucket.domain_name, &request);
  request.set_accountid(bucket.account_id);
  request.set_wormbucket(bucket.worm);
  request.set_ecbuckettype(EcTypeOf(bucket.inline_ec));
  cldb::GetBucketCreateLocationResponse reply;
  const Status exchange =
      ObjectStoreCall(client_, "GetParentLocation", kCldbProgram, cldb::GetBucketCreateLocationProc,
                      request, &reply, StatusReader::kEnoentIsAnswer);
  if (!exchange.ok()) {
    VORN_ERROR(Client, "GetBucketCreateLocationProc failed for domain:%s, account %d, error %d",
               bucket.domain_name.value_or(""), bucket.account_id, exchange.code());
    return exchange;
  }

  if (reply.status() != 0) {
    if (texts.error != nullptr && reply.has_errmsg())
      SetErrorText(texts.error, "%s", reply.errmsg());
    if (reply.status() != ENOENT) {
      VORN_ERROR(Client, "GetBucketCreateLocationProc failed, status %d", reply.status());
      return Status(reply.status());
    }
    // The volume that holds the account's buckets does not exist yet.
    if (!reply.has_aeproperties()) {
      VORN_ERROR(
          Client,
          "GetBucketCreateLocationProc: Need Object Store AE properties to create the volume");
      return Status(EINVAL);
    }
    AccountAdmin& accounts = AccountAdmin::Of(client_);
    const Result<std::string> arguments =
        AccountAdmin::FillCreateCommandRequest({.account_id = bucket.account_id,
                                                .mount_path = reply.volumepath(),
                                                .volume_name = reply.volumename(),
                                                .accounts_root = false,
                                                .worm = bucket.worm,
                                                .inline_ec = reply.inlineec()},
                                               reply.aeproperties(), texts.command_capacity);
    if (!arguments.ok()) {
      SetErrorText(texts.error, "Invalid value for volume command");
      VORN_ERROR(Client, "Error creating command for volume create for domain:%s, account:%d",
                 bucket.domain_name.value_or(""), bucket.account_id);
      return Status(EINVAL);
    }
    if (texts.command != nullptr) *texts.command = *arguments;
    if (const Status created =
            accounts.volumeCreate(*arguments, reply.volumename(), reply.volumepath(), texts);
        !created.ok()) {
      VORN_ERROR(Client, "Volume create failed %s %d", reply.volumename(), created.code());
      return created;
    }
    if (reply.inlineec()) {
      VORN_ERROR(Client, "Creating PELK event table for volume %s", reply.volumename());
      if (const Status made = accounts.createPelkEventDB(reply.volumename(), texts.error);
          !made.ok()) {
        VORN_ERROR(Client, "Failed to create PELK event table %s %d", reply.volumename(),
                   made.code());
        return made;
      }
      VORN_DEBUG(Client, "Created PELK event table successfully for volume %s", reply.volumename());
    }
  }

  ParentLocation parent{reply.volumepath(), reply.inlineec()};
  if (reply.volumename().starts_with(S3Defaults().accountrootvolprefix()))
    parent.path += "/buckets";
  if (reply.volumepath().empty() || parent.path.size() > kMaxPath) {
    VORN_ERROR(Client, "GetBucketCreateLocationProc failed, invalid parent location %s%s(%lld)",
               reply.volumepath(), ErrorText(EINVAL), EINVAL);
    return Status(EINVAL);
  }
  if (const Status table = CheckAndCreateVolBucketTable(reply.volumepath());
      !table.ok() && table != EEXIST) {
    VORN_ERROR(Client, "BucketListTable create failed");
    return Status(EINVAL);
  }
  VORN_DEBUG(Client, "Parent location is %s", parent.path);
  return parent;
}

Status BucketAdmin::CheckAndCreateVolBucketTable(std::string_view parent_location) {
  const std::string path = StrFormat("%s/%s", parent_location, S3Defaults().bucketstable());
  if (path.size() > kMaxPath) return Status(EINVAL);
  if (client_.Attached<PathWalker>().LookupFid(path).ok()) return Status::Ok();
  return CreateTableForS3Bucket(
             S3Defaults().bucketstable(),
             {.path = path,
              .family = S3ServerDefaults::default_instance().defaultcfname().c_str(),
              .flag28 = true})
      .status();
}

Result<BucketAdmin::BucketTables> BucketAdmin::createBucketTables(std::string_view parent,
                                                                  std::string_view bucket_name) {
  const VornClusterDefaults& defaults = VornClusterDefaults::default_instance();
  const char* const olt_family = IndexDefaults().defaultoltcfname().c_str();
  const char* const family = IndexDefaults().defaults3cfname().c_str();
  VORN_DEBUG(Client, "S3Bucket Create %s", bucket_name);

  BucketTables tables;
  struct Step {
    const std::string& name;
    BucketTable table;
    const char* failure;
    Fid* fid;
  };
  const Step steps[] = {
      {defaults.s3oltname(),
       {.is_olt = true, .flag32 = true, .family = olt_family, .flag28 = true},
       "OltTable create failed %s %d",
       &tables.olt},
      {defaults.s3odtname(),
       {.family = family, .flag28 = true},
       "OdtTable create failed %s %d",
       &tables.odt},
      {defaults.s3f2oname(),
       {.flag32 = true, .family = family, .flag28 = true},
       "F2OTable create failed %s %d",
       &tables.f2o},
  };
  for (const Step& step : steps) {
    const std::string path = StrFormat("%s/%s/%s", parent, bucket_name, step.name);
    if (path.size() > kMaxPath) return Status(EINVAL);
    BucketTable table = step.table;
    table.path = path;
    const Result<Fid> made = CreateTableForS3Bucket(bucket_name, table);
    if (!made.ok()) {
      VORN_ERROR(Client, step.failure, path, made.code());
      return made.status();
    }
    *step.fid = *made;
  }
  VORN_DEBUG(Client,
             "createS3Bucket DB Tables created:%s , oltFid %llu.%llu.%llu, odtFid %llu.%llu.%llu, "
             "f2oFid %llu.%llu.%llu",
             bucket_name, tables.olt, tables.odt, tables.f2o);
  return tables;
}

Result<Fid> BucketAdmin::CreateTableForS3Bucket(std::string_view bucket_name,
                                                const BucketTable& table) {
  VORN_CHECK(!table.is_olt || table.flag32);
  TableAttr attr;
  if (table.flag32) {
    attr.set_flag32(true);
    if (table.is_olt) attr.set_isolt(true);
  }
  if (table.flag28) attr.set_flag28(true);
  const bool with_attr = table.flag32 || table.flag28;

  VORN_DEBUG(Client, "Table Create for S3Bucket %s", bucket_name);
  const TableOutcome made =
      CreateTableWithFamily(client_, table.path, with_attr ? &attr : nullptr, table.family);
  switch (made.step) {
    case TableOutcome::Step::kDone:
      return made.fid;
    case TableOutcome::Step::kLookup:
      VORN_ERROR(Client, "createS3Bucket [%s] lookup of existing table, failed err %s %d",
                 bucket_name, ErrorText(made.status), made.status.code());
      break;
    case TableOutcome::Step::kCreate:
      VORN_ERROR(Client, "createS3Bucket [%s] CreateTableFailed failed err %s %d", bucket_name,
                 ErrorText(made.status), made.status.code());
      break;
    case TableOutcome::Step::kFamily:
      VORN_ERROR(Client, "createS3Bucket %s AddColumnFamily failed: %s %d", bucket_name,
                 ErrorText(made.status), made.status.code());
      break;
  }
  return made.status;
}

Status BucketAdmin::sendBucketCreateFinish(const BucketCreateRequest& bucket,
                                           const BucketFids& fids, bool inline_ec,
                                           S3BucketCreateFinishResponse* reply) {
  const std::string& name = bucket.bucket_name;
  VORN_DEBUG(Client,
             ">sendBucketCreateFinish: Bucket %s, bucketDirFid %llu.%llu.%llu, oltFid "
             "%llu.%llu.%llu, odtFid %llu.%llu.%llu, f2oFid %llu.%llu.%llu",
             name, fids.bucket_dir, fids.tables.olt, fids.tables.odt, fids.tables.f2o);
  S3BucketCreateFinishRequest request;
  S3BucketProperties* props = request.mutable_bucketprops();
  props->set_worm(bucket.worm);
  props->set_owneruid(bucket.owner_uid);
  fids.bucket_dir.CopyTo(props->mutable_bucketdirfid());
  fids.tables.olt.CopyTo(props->mutable_oltfid());
  fids.tables.odt.CopyTo(props->mutable_odtfid());
  fids.tables.f2o.CopyTo(props->mutable_f2ofid());
  props->set_creationtime(static_cast<uint64_t>(Clock::WallMs()));
  props->set_isinlineec(inline_ec);
  VORN_INFO(Client, "sendBucketCreateFinish: Bucket %s - worm=%d, ownerUid=%llu, isInlineEC=%d",
            name, bucket.worm, bucket.owner_uid, inline_ec);
  fids.parent.CopyTo(request.mutable_parentfid());
  request.set_accountname(bucket.account_name);
  request.set_bucketname(name);
  VORN_TRY(client_.credentials().AddCredentials(request.mutable_creds()));
  const ScopedWaitWatch watch(kAdminReplyWatchPauses);
  const Status sent = SendBucketCreateFinish(client_, name, fids.parent, request, reply);
  if (!sent.ok()) {
    VORN_DEBUG(Client,
               "S3BucketCreateFinish failed, File %s, error %s(%lld), primaryFid %lld.%lld.%lld",
               name, ErrorText(sent), sent.code(), fids.parent);
  }
  return sent;
}

Status BucketAdmin::removeS3Bucket(std::string_view bucket_name,
                                   const std::optional<std::string>& domain_name,
                                   std::string* error_text) {
  if (!isBucketNameValid(bucket_name, error_text)) {
    VORN_ERROR(Client, "Invalid BucketName in bucket remove %s: %s", bucket_name,
               error_text != nullptr ? *error_text : std::string());
    return Status(EINVAL);
  }
  auto failed = [&](Status status) {
    VORN_ERROR(Client, "remove s3 bucket failed, bucket name:%s, err:%d", bucket_name,
               status.code());
    return status;
  };

  S3LookupBucketResponse lookup;
  if (const Status found =
          ExchangeOrStatus(lookupBucket(domain_name, bucket_name, &lookup), lookup);
      !found.ok()) {
    return failed(found);
  }
  S3RemoveBucketResponse removed;
  VORN_TRY(sendBucketDeleteToCldb(domain_name, lookup.bucketprops().accountname(), bucket_name,
                                  &removed));

  // The service's entry goes first; the directory follows.
  const Fid bucket_dir = Fid::From(lookup.bucketprops().bucketdirfid());
  VorClntFileAttr attr;
  if (const Status read = client_.Attached<Attributes>().GetAttr(bucket_dir, &attr); !read.ok()) {
    return failed(read);
  }
  Fid parent = attr.parent;
  if (parent.cid == kSameContainer) parent.cid = bucket_dir.cid;

  Removal removal(client_);
  if (const Status emptied = removal.Rmdirs(bucket_dir, std::nullopt); !emptied.ok()) {
    VORN_ERROR(Client, "remove s3 bucket 'f20/olt/odt' failed, bucket name:%s, err:%d", bucket_name,
               emptied.code());
    return emptied;
  }
  if (const Status gone = removal.Rmdir(parent, bucket_name); !gone.ok()) return failed(gone);
  return Status::Ok();
}

}  // namespace vorn::fs

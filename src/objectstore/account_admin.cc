#include "objectstore/account_admin.h"

#include <cstdio>

#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/names/directory_maker.h"
#include "objectstore/cldb_exchange.h"
#include "objectstore/error_text.h"
#include "objectstore/table_with_family.h"
#include "objectstore/volume_command.h"
#include "proto/cldb.pb.h"
#include "proto/cldbs3server.pb.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxVolumeName = 127;
constexpr size_t kMaxPath = 1023;
constexpr uint32_t kMetaDirMode = 0644;

const VornClusterS3Defaults& S3Defaults() { return VornClusterS3Defaults::default_instance(); }

const char* DefaultFamily() { return S3ServerDefaults::default_instance().defaultcfname().c_str(); }

// The account's tables in the order they are made, with the line that shows each one's path.
struct AccountTable {
  const char* name;
  const char* path_line;
  const char* done_line;
};
constexpr AccountTable kAccountTables[] = {
    {"user", "user table path :%s\n", "Account Create: user id table created accId: %d"},
    {"username_id", "user name table path:%s\n",
     "Account Create: user name table created accId: %d"},
    {"policies", "policy table path:%s\n", "Account Create: policy id table created accId: %d"},
    {"policyname_id", "policy name table path:%s\n",
     "Account Create: policy name table created accId: %d"},
    {"groups", "group table path:%s\n", "Account Create: group id table created accId: %d"},
    {"groupname_id", "group bame table path:%s\n",
     "Account Create: group name table created accId: %d"},
    {"role", "role table path:%s\n", "Account Create: role table created accId: %d"},
    {nullptr, "bucket list table:%s\n", "Account Create: bucket table created accId: %d"},
};

std::string ReplyText(const std::string& errstring, Status status) {
  return errstring.empty() ? std::string(ErrorText(status)) : errstring;
}

}  // namespace

AccountAdmin::AccountAdmin(VorClient& client) : client_(client) {}

AccountAdmin& AccountAdmin::Of(VorClient& client) { return client.Attached<AccountAdmin>(); }

Status AccountAdmin::createS3Account(std::string_view domain_name, std::string_view account_name,
                                     const S3AccountProperties& properties,
                                     const AdminTexts& texts) {
  PrintFormat(stderr, "createS3Account, %s::%s\n", domain_name, account_name);
  auto failed = [](Status status) {
    if (!status.ok()) fflush(stderr);
    return status;
  };
  // The domain becomes a component of the root volume's mount path.
  if (!VolumeCommand::IsPlainComponent(domain_name)) {
    SetErrorText(texts.error, "Invalid value for volume command");
    VORN_ERROR(Client, "AccountCreate failed %s err invalid domain", account_name);
    return failed(Status(EINVAL));
  }

  S3AccountCreateInitRequest request;
  request.set_accountname(std::string(account_name));
  request.set_domainname(std::string(domain_name));
  *request.mutable_accountprops() = properties;
  S3AccountCreateInitResponse reply;
  VORN_TRY(failed(ObjectStoreCall(client_, "createS3Account", kObjectStoreProgram,
                                  S3AccountCreateInitProc, request, &reply,
                                  StatusReader::kEnoentIsAnswer)));
  if (reply.status() != 0) {
    const Status status(reply.status());
    SetErrorText(texts.error, "account %s::%s create failed[%d]: %s ", domain_name, account_name,
                 reply.status(), ReplyText(reply.errstring(), status));
    VORN_ERROR(Client, "AccountCreate failed %s err %s", account_name, ErrorText(status));
    return failed(status);
  }
  if (!reply.has_aeprops()) {
    SetErrorText(texts.error,
                 "s3 account create failed, account:%s::%s, unable to get get ae props",
                 domain_name, account_name);
    VORN_ERROR(Client, "AccountCreate failed %s err no AEProps", account_name);
    return failed(Status(EINVAL));
  }
  if (const Status made = createAccountMetaInfrastructure(account_name, reply.accountid(),
                                                          domain_name, reply.aeprops(), texts);
      !made.ok()) {
    SetErrorText(texts.error,
                 "s3 account create failed in volume/table creation, account:%s:%s, err:%d",
                 domain_name, account_name, made.code());
    VORN_ERROR(Client, "AccountCreate failed %s in volume/table create err %d", account_name,
               made.code());
    return failed(made);
  }
  if (const Status confirmed = confirmS3AccountCreate(account_name, domain_name); !confirmed.ok()) {
    SetErrorText(texts.error, "S3 account create failed in confirm stage, account:%s:%s, err:%d",
                 domain_name, account_name, confirmed.code());
    VORN_ERROR(Client, "AccountCreate confir failed %s err %d", account_name, confirmed.code());
    return failed(confirmed);
  }
  return Status::Ok();
}

Status AccountAdmin::confirmS3AccountCreate(std::string_view account_name,
                                            std::string_view domain_name) {
  S3AccountCreateConfirmRequest request;
  request.set_accountname(std::string(account_name));
  request.set_domainname(std::string(domain_name));
  S3AccountCreateConfirmResponse reply;
  const Status exchange = ObjectStoreCall(client_, "confirmS3AccountCreate", kObjectStoreProgram,
                                          S3AccountCreateConfirmProc, request, &reply);
  const Status result = ExchangeOrStatus(exchange, reply);
  if (!result.ok()) {
    VORN_ERROR(Client, "S3 account create failed, account:%s::%s, err:%lld", domain_name,
               account_name, result.code());
  }
  return result;
}

Status AccountAdmin::createAccountMetaInfrastructure(std::string_view account_name,
                                                     int32_t account_id,
                                                     std::string_view domain_name,
                                                     const cldb::AeObjectStoreProperties& props,
                                                     const AdminTexts& texts) {
  const std::string volume_name = S3Defaults().accountrootvolprefix() + std::to_string(account_id);
  const std::string mount_path = StrFormat("%s/%s/%s/accounts/%d", S3Defaults().mountpathprefix(),
                                           S3Defaults().domains(), domain_name, account_id);
  if (volume_name.size() > kMaxVolumeName || mount_path.size() > kMaxPath) {
    SetErrorText(texts.error, "account %s::%s: root volume name or path too long", domain_name,
                 account_name);
    return Status(EINVAL);
  }
  PrintFormat(stderr, "mount path prefix:%s\n", S3Defaults().mountpathprefix());
  PrintFormat(stderr, "volume name:%s\n", volume_name);
  PrintFormat(stderr, "volume path:%s\n", mount_path);
  VORN_DEBUG(Client, "Account Create: creating root volume, accId: %d", account_id);

  VORN_ASSIGN(const std::string arguments, FillCreateCommandRequest({.account_id = account_id,
                                                                     .mount_path = mount_path,
                                                                     .volume_name = volume_name,
                                                                     .accounts_root = true},
                                                                    props, texts.command_capacity));
  if (texts.command != nullptr) *texts.command = arguments;
  PrintFormat(stderr, "volume command:%s\n", arguments);
  if (const Status created = volumeCreate(arguments, volume_name, mount_path, texts);
      !created.ok()) {
    VORN_ERROR(Client, "Volume create failed %s %d", volume_name, created.code());
    return created;
  }
  VORN_DEBUG(Client, "Account Create: root volume created, accId: %d", account_id);

  const std::string meta_path = mount_path + "/meta";
  const Result<Fid> meta = client_.Attached<DirectoryMaker>().TraverseAndCreateDirs(
      mount_path, "meta",
      {.directory = {.mode = kMetaDirMode, .mask = kSetCompressed, .compress = true},
       .create_parents = true});
  PrintFormat(stderr, "account:%s::%s meta folder path :%s\n", domain_name, account_name,
              meta_path);
  if (!meta.ok()) {
    VORN_ERROR(Client, "create failed for file %s, mkdir error %lld", meta_path, meta.code());
  }
  VORN_DEBUG(Client, "Account Create: meta dir created, accId: %d", account_id);
  return createAccountDbTables(account_id, meta_path);
}

Status AccountAdmin::createAccountDbTables(int32_t account_id, std::string_view meta_path) {
  TableAttr attr;
  attr.set_flag28(true);
  attr.set_flag32(true);
  Status result;
  for (const AccountTable& table : kAccountTables) {
    const bool bucket_list = table.name == nullptr;
    if (bucket_list) attr.set_flag32(false);
    const std::string path = StrFormat(
        "%s/%s", meta_path, bucket_list ? S3Defaults().bucketstable().c_str() : table.name);
    if (path.size() > kMaxPath) return Status(EINVAL);
    result = createDBTable(path, attr);
    PrintFormat(stderr, table.path_line, path);
    if (!result.ok()) {
      VORN_ERROR(Client, "unable to create db table:%s under account create", path);
      return result;
    }
    VORN_DEBUG(Client, table.done_line, account_id);
  }
  return result;
}

Status AccountAdmin::createDBTable(std::string_view path, const TableAttr& attr) {
  VORN_DEBUG(Client, "table create, path:%s", path);
  const TableOutcome made = CreateTableWithFamily(client_, path, &attr, DefaultFamily());
  if (made.step == TableOutcome::Step::kFamily) {
    VORN_ERROR(Client, "failure while creating colummn family, path:%s, err:%d", path,
               made.status.code());
  } else if (!made.status.ok()) {
    VORN_ERROR(Client, "table create failed, path:%s, err:%d", path, made.status.code());
  }
  return made.status;
}

Status AccountAdmin::deleteS3Account(std::string_view domain_name, std::string_view account_name,
                                     const AdminTexts& texts) {
  VORN_ERROR(Client, "Delete account request received in client for %s:%s", domain_name,
             account_name);
  S3AccountRemoveInitRequest init;
  init.set_accountname(std::string(account_name));
  init.set_domainname(std::string(domain_name));
  S3AccountRemoveInitResponse init_reply;
  const Status removing = ExchangeOrStatus(
      ObjectStoreCall(client_, "deleteS3Account", kObjectStoreProgram, S3AccountRemoveInitProc,
                      init, &init_reply, StatusReader::kEnoentIsAnswer),
      init_reply);
  if (!removing.ok()) {
    return Failed(texts.error, removing, "Account remove init failed in client %s(%d)",
                  init_reply.errstring(), removing.code());
  }

  cldb::AeLookupVolumeListRequest list;
  list.mutable_key()->set_id(init_reply.accountid());
  cldb::AeLookupVolumeListResponse volumes;
  const Status listed =
      ExchangeOrStatus(ObjectStoreCall(client_, "deleteS3Account", kCldbProgram,
                                       cldb::AeLookupVolumeListProc, list, &volumes),
                       volumes);
  if (!listed.ok()) {
    return Failed(texts.error, listed, "AeVolume list failed in client %s(%d)",
                  init_reply.errstring(), listed.code());
  }

  // The root volume holds the others' mount points, so it goes last.
  const cldb::VolumeProperties* root = nullptr;
  for (const cldb::VolumeProperties& volume : volumes.volproperties()) {
    if (volume.isaccountrootvolume()) {
      root = &volume;
      continue;
    }
    VORN_TRY(removeVolume(volume.volumename(), texts));
  }
  if (root != nullptr) VORN_TRY(removeVolume(root->volumename(), texts));

  S3AccountRemoveConfirmRequest confirm;
  confirm.set_accountid(init_reply.accountid());
  S3AccountRemoveConfirmResponse confirm_reply;
  const Status confirmed = ExchangeOrStatus(
      ObjectStoreCall(client_, "deleteS3Account", kObjectStoreProgram, S3AccountRemoveConfirmProc,
                      confirm, &confirm_reply, StatusReader::kEnoentIsAnswer),
      confirm_reply);
  if (!confirmed.ok()) {
    return Failed(texts.error, confirmed, "Account remove confirm failed in client %s(%d)",
                  confirm_reply.errstring(), confirmed.code());
  }
  return Status::Ok();
}

}  // namespace vorn::fs

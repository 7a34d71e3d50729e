// The volume operations of AccountAdmin, which bucket creation shares.

#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "dispatch/sleep.h"
#include "file/names/directory_maker.h"
#include "objectstore/account_admin.h"
#include "objectstore/cldb_exchange.h"
#include "objectstore/command_status.h"
#include "objectstore/error_text.h"
#include "objectstore/node_commands.h"
#include "objectstore/table_with_family.h"
#include "objectstore/volume_command.h"
#include "proto/cldb.pb.h"
#include "proto/clustermetrics.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxPath = 1023;
constexpr uint32_t kEventDirMode = 0755;

// A new volume takes this long to be seen by the next step.
constexpr Seconds kVolumeSettles{2};

const MSIDefaults& IndexDefaults() { return MSIDefaults::default_instance(); }

std::string ErasureScheme(const cldb::AeObjectStoreProperties& props) {
  std::string scheme = StrFormat("%d+%d", props.numdatacolumns(), props.numparitycolumns());
  if (props.has_numlocalparitycolumns())
    StrAppendFormat(&scheme, "+%d", props.numlocalparitycolumns());
  return scheme;
}

}  // namespace

Result<std::string> AccountAdmin::FillCreateCommandRequest(
    const CreateCommand& command, const cldb::AeObjectStoreProperties& props, size_t capacity) {
  VolumeCommand args;
  args.Add("-name", command.volume_name).Add("-path", command.mount_path);
  if (props.has_minreplication()) args.Add("-minreplication", props.minreplication());
  if (props.has_replication()) args.Add("-replication", props.replication());
  if (props.has_label()) args.Add("-label", props.label());
  if (props.has_nslabel()) args.Add("-nslabel", props.nslabel());
  if (props.has_topology()) args.Add("-topology", props.topology());
  if (props.has_dare()) args.AddBool("-dare", props.dare());
  if (props.has_numdatacolumns() && props.has_numparitycolumns()) {
    args.Add("-ecscheme", ErasureScheme(props));
    if (props.has_ectopology()) args.Add("-ectopology", props.ectopology());
    if (props.has_eclabel()) args.Add("-eclabel", props.eclabel());
    args.AddBool("-ecenable", true);
  }
  args.Add("-objectstoreaccountid", command.account_id)
      .AddFixed(" ")
      .AddBool("-tieringenable", true)
      .AddBool("-allows3buckets", true)
      .AddBool("-s3accountsroot", command.accounts_root)
      .AddBool("-allows3wormbuckets", command.worm)
      .AddBool("-inlineec", command.inline_ec)
      .AddBool("-createparent", true)
      .AddFixed(" -json");
  Result<std::string> text = args.Finish(capacity, nullptr);
  if (text.ok()) VORN_DEBUG(Client, "Creating volume with arguments %s", *text);
  return text;
}

Status AccountAdmin::RunCommand(int command, const std::string& args, int* outcome) {
  clustermetrics::ExecuteCommandResponse reply;
  NodeCommands::Of(client_).executeCommand(static_cast<clustermetrics::CommandId>(command), args,
                                           &reply);
  *outcome = getExecCmdStatus(reply);
  return Status(reply.status());
}

Status AccountAdmin::volumeCreate(const std::string& arguments, std::string_view volume_name,
                                  std::string_view mount_path, const AdminTexts& texts) {
  int outcome = kCommandNoStatus;
  if (const Status run = RunCommand(clustermetrics::VOLUME_CREATE, arguments, &outcome);
      !run.ok()) {
    SetErrorText(texts.error, "hoststats failed to create volume");
    VORN_ERROR(Client, "Volume create failed in hoststats %d", run.code());
    return run;
  }
  auto settled = [this] {
    Sleep(kVolumeSettles, &client_.stop_flag());
    return Status::Ok();
  };
  if (outcome == kCommandOk) return settled();

  // The command may have made the volume and failed after that.
  cldb::VolumeLookupResponse volume;
  getVolumeProperties(volume_name, nullptr, &volume);
  if (volume.status() != 0) {
    return Failed(texts.error, Status(volume.status()), "Volume lookup failed in client %d",
                  volume.status());
  }
  if (volume.volinfo().volproperties().mounted()) return settled();

  VORN_ASSIGN(const std::string mount_args,
              VolumeCommand::MountArgs(volume_name, mount_path, texts.error));
  if (texts.command != nullptr) *texts.command = mount_args;
  if (const Status run = RunCommand(clustermetrics::VOLUME_MOUNT, mount_args, &outcome);
      !run.ok()) {
    SetErrorText(texts.error, "hoststats failed to mount volume");
    VORN_ERROR(Client, "hoststats failed to mount volume, err %d", run.code());
    return run;
  }
  if (outcome == kCommandOk) return settled();
  return Failed(texts.error, Status(kCommandNoStatus), "Volume mount failed in hoststats");
}

Status AccountAdmin::removeVolume(std::string_view volume_name, const AdminTexts& texts) {
  VORN_ASSIGN(const std::string args, VolumeCommand::RemoveArgs(volume_name, texts.error));
  if (texts.command != nullptr) *texts.command = args;
  int outcome = kCommandNoStatus;
  if (const Status run = RunCommand(clustermetrics::VOLUME_REMOVE, args, &outcome); !run.ok()) {
    SetErrorText(texts.error, "hoststats failed to remove volume");
    VORN_ERROR(Client, "hoststats failed to remove volume, err %d", run.code());
    return run;
  }
  if (outcome != kCommandOk) {
    return Failed(texts.error, Status(outcome), "Volume remove failed in hoststats");
  }
  return Status::Ok();
}

void AccountAdmin::getVolumeProperties(std::string_view volume_name, std::string* error_text,
                                       cldb::VolumeLookupResponse* reply) {
  cldb::VolumeLookupRequest request;
  request.set_volumename(std::string(volume_name));
  if (const Status added = client_.credentials().AddCredentials(request.mutable_creds());
      !added.ok()) {
    reply->set_status(Failed(error_text, added, "AddCredentials failed for volumeName %s, err %d",
                             volume_name, added.code())
                          .code());
    return;
  }
  const Status exchange =
      ObjectStoreCall(client_, "getVolumeProperties", kCldbProgram, cldb::VolumeLookupProc, request,
                      reply, StatusReader::kEnoentIsAnswer);
  if (!exchange.ok()) {
    SetErrorText(error_text, "VolumeLookupProc failed for volumeName %s, err %d", volume_name,
                 exchange.code());
    reply->set_status(exchange.code());
    return;
  }
  VORN_DEBUG(Client, "getVolumeProperties: volumeName=%s succeeded", volume_name);
}

void AccountAdmin::getTierProperties(uint32_t tier_id, std::string* error_text,
                                     cldb::TierLookupResponse* reply) {
  VORN_DEBUG(Client, "getTierProperties: Starting for tierId=%u", tier_id);
  cldb::TierLookupRequest request;
  request.set_tierid(static_cast<int32_t>(tier_id));
  if (const Status added = client_.credentials().AddCredentials(request.mutable_creds());
      !added.ok()) {
    SetErrorText(error_text, "AddCredentials failed for tierId %u, err %d", tier_id, added.code());
    reply->set_status(added.code());
    return;
  }
  VORN_DEBUG(Client, "getTierProperties: Sending TierLookupProc for tierId=%u", tier_id);
  const Status result = ExchangeOrStatus(ObjectStoreCall(client_, "getTierProperties", kCldbProgram,
                                                         cldb::TierLookupProc, request, reply),
                                         *reply);
  if (!result.ok()) {
    SetErrorText(error_text, "TierLookupProc failed for tierId %u, err %d", tier_id, result.code());
    reply->set_status(result.code());
    return;
  }
  VORN_DEBUG(Client, "getTierProperties: tierId=%u succeeded", tier_id);
}

std::string AccountAdmin::getTierMetaMountPath(uint32_t tier_id, std::string* error_text) {
  cldb::TierLookupResponse tier;
  getTierProperties(tier_id, error_text, &tier);
  if (tier.status() != 0) {
    SetErrorText(error_text, "TierLookupProc failed for tierId %u, err %d", tier_id, tier.status());
    return {};
  }
  if (!tier.tierproperties().has_metavolumepath()) {
    SetErrorText(error_text, "Tier %u has no metaVolumePath", tier_id);
    return {};
  }
  const std::string& path = tier.tierproperties().metavolumepath();
  VORN_DEBUG(Client, "getTierMetaMountPath: tierId=%u, metaMountPath=%s", tier_id, path);
  return path;
}

Status AccountAdmin::createPelkEventDB(std::string_view volume_name, std::string* error_text) {
  cldb::VolumeLookupResponse volume;
  getVolumeProperties(volume_name, error_text, &volume);
  if (volume.status() != 0) return Status(volume.status());
  const cldb::VolumeProperties& props = volume.volinfo().volproperties();
  if (!props.tierprops().has_tierid()) {
    SetErrorText(error_text, "Volume %s has no tierId", volume_name);
    return Status(EINVAL);
  }
  const auto volume_id = static_cast<uint32_t>(props.volumeid());
  const std::string meta_path =
      getTierMetaMountPath(static_cast<uint32_t>(props.tierprops().tierid()), error_text);
  if (meta_path.empty()) {
    VORN_ERROR(Client, "createPelkEventDB: getTierMetaMountPath failed for volumeId=%u: %s",
               volume_id, error_text != nullptr ? *error_text : std::string());
    return Status(EINVAL);
  }
  const std::string dir_path = StrFormat("%s/%u", meta_path, volume_id);
  const std::string table_path = StrFormat("%s/%s", dir_path, IndexDefaults().fideventdbname());
  if (table_path.size() > kMaxPath) {
    SetErrorText(error_text, "createPelkEventDB: path length exceeded for volumeId %u", volume_id);
    return Status(EINVAL);
  }
  const Result<Fid> dir = client_.Attached<DirectoryMaker>().TraverseAndCreateDirs(
      dir_path, std::nullopt,
      {.directory = {.mode = kEventDirMode, .mask = kSetCompressed, .compress = true},
       .create_parents = true});
  if (!dir.ok()) {
    SetErrorText(error_text, "Failed to create directory %s, err %s(%d)", dir_path, dir.status(),
                 dir.code());
    return dir.status();
  }
  VORN_DEBUG(Client, "Directory created/exists for volumeId %u", volume_id);
  return createEventTable(table_path, error_text);
}

Status AccountAdmin::createEventTable(std::string_view path, std::string* error_text) {
  TableAttr attr;
  attr.set_flag28(true);
  const TableOutcome made =
      CreateTableWithFamily(client_, path, &attr, IndexDefaults().fideventdbcfname().c_str());
  if (made.status.ok()) {
    VORN_INFO(Client, "Created PELK event DB at path=%s", path);
    return Status::Ok();
  }
  std::string text;
  switch (made.step) {
    case TableOutcome::Step::kLookup:
      text = StrFormat("Lookup of existing table %s failed, err %s(%d)", path, made.status,
                       made.status.code());
      break;
    case TableOutcome::Step::kFamily:
      text = StrFormat("AddColumnFamily failed for %s, err %s(%d)", path, made.status,
                       made.status.code());
      break;
    default:
      text =
          StrFormat("CreateTable failed for %s, err %s(%d)", path, made.status, made.status.code());
      break;
  }
  SetErrorText(error_text, "%s", text);
  VORN_ERROR(Client, "%s", text);
  return made.status;
}

}  // namespace vorn::fs

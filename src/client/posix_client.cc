#include "client/posix_client.h"

#include "base/environment.h"
#include "base/strings.h"
#include "client/default_identity.h"
#include "client/id_names.h"
#include "client/process_settings.h"
#include "client/startup.h"
#include "client/vor_client.h"
#include "rpc/rpc_thr.h"
#include "vorn/posix_client.h"

namespace vorn::fs {

PosixClient::PosixClient(VorClient& client) : registration_(client.cid_cache(), *ClusterTable()) {}

int RegisterPosixClient(VorClient& client, const char* mountPath, uint64_t* fsid, int* failed,
                        bool isNfsServer, const char* installDir) {
  const RegistrationOutcome outcome =
      client.Attached<PosixClient>().registration().RegisterPosixClient({
          .is_nfs_server = isNfsServer,
          .mount_path = std::string(ViewOf(mountPath)),
          .owner = apiCommonGetUserName(client.credentials().default_identity()->uid),
          .install_dir = installDir != nullptr ? installDir : VornHome(),
          .addresses = RpcThr::GetLocalIpAddresses(),
          .id = *fsid,
      });
  if (outcome.id != 0) *fsid = outcome.id;
  if (outcome.gave_up) *failed = 1;
  return outcome.status.code();
}

int FuseHeartbeat(VorClient& client, uint64_t fsid, int* reRegister, bool isNfsServer,
                  uint32_t* hbValue) {
  const Result<HeartbeatNews> news =
      client.Attached<PosixClient>().registration().PosixClientHeartbeat(fsid, isNfsServer);
  if (!news.ok()) return news.code();

  if (news->register_again && reRegister != nullptr) *reRegister = 1;
  if (news->caller_value && hbValue != nullptr) *hbValue = *news->caller_value;
  if (news->supports_rdma) {
    client.server_features().SetSupportRdmaTransport(*news->supports_rdma,
                                                     Settings().params.ticketRefreshInterval);
  }
  return 0;
}

}  // namespace vorn::fs

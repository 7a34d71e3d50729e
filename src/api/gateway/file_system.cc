// How the gateway starts using the library: the task executor, the file-system handle with the
// once-per-process gateway set-up and its minute timer, and the records it passes across.

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/connect.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "config/path_names.h"
#include "dispatch/cpu_qid.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/operation_report.h"
#include "dispatch/task_executor.h"
#include "dispatch/vorn_thread_pool.h"
#include "file/tier/gateway/cloud_sdk.h"
#include "proto/common.pb.h"
#include "proto/security.pb.h"
#include "vorn/gateway.h"

namespace vorn::fs {

std::atomic<uint64_t> PelkTimerWA::minutesElapsed = 0;

namespace {

constexpr auto kPelkTimerPeriod = std::chrono::milliseconds(60'000);

// The clients that handles were given out for. A handle stays valid for the life of the process.
class HandedOutClients {
 public:
  // One handle for each client, however often it is asked for.
  VorClient* Keep(ClientHandle client) {
    const std::lock_guard lock(mutex_);
    VorClient* const wanted = client.get();
    if (std::ranges::find(clients_, wanted, &ClientHandle::get) == clients_.end()) {
      clients_.push_back(std::move(client));
    }
    return wanted;
  }

 private:
  std::mutex mutex_;
  std::vector<ClientHandle> clients_;  // Guarded by mutex_.
};

HandedOutClients& handedOutClients() {
  static auto* const clients = new HandedOutClients;
  return *clients;
}

// The client whose memory the timer watches: the last one handed out in gateway mode.
std::atomic<VorClient*> gPelkTimerClient = nullptr;

void PelkTimer() {
  if (VorClient* const client = gPelkTimerClient) client->cid_cache().CheckMemoryThresholds();
  ++PelkTimerWA::minutesElapsed;
  GlobalDispatch::AddTimed(kPelkTimerPeriod, PelkTimer);
}

// Once per process, on the first success in gateway mode. Work areas are reported from now on.
void PelkTimerInit() {
  g_isPelk = true;
  AsyncWASlabs::Init(ClientType::S3);
  if (Settings().params.pelkDirectTieredDataRead) InitForVcdReads();
  GlobalDispatch::ExecuteAt(kCldbMasterQueue, PelkTimer);
}

std::once_flag HighMemInitKeyCreated;

bool NamesDefault(const std::optional<std::string>& cluster) {
  return !cluster || cluster->empty() || EqualsIgnoreCase(*cluster, "default");
}

int ConnectFileSystem(const std::optional<std::string>& cluster, bool pelk, uint64_t* fsHandle) {
  std::string name;
  if (NamesDefault(cluster)) {
    const std::optional<ClusterOfPath> named = parseClusterName("/", /*options=*/nullptr);
    if (!named || named->name.empty()) return EINVAL;
    name = named->name;
  } else {
    name = *cluster;
  }

  Result<ClientHandle> client = connectCluster(name, pelk);
  if (!client.ok()) return client.code();
  if (const int started = VornThreadPool::Init(); started != 0) return started;

  VorClient* const kept = handedOutClients().Keep(*std::move(client));
  *fsHandle = reinterpret_cast<uint64_t>(kept);
  if (pelk) {
    gPelkTimerClient = kept;
    std::call_once(HighMemInitKeyCreated, PelkTimerInit);
  }
  return 0;
}

}  // namespace

int fsAsyncInit(int n) { return AsyncTaskExecutor::Init(n).code(); }

int GetFileSystem(const char* cluster, bool pelk, uint64_t* fsHandle, GatewayDone cb, void* arg) {
  std::optional<std::string> name;
  if (cluster != nullptr) name.emplace(cluster);
  return AsyncTaskExecutor::SubmitTask([name = std::move(name), pelk, fsHandle, cb, arg] {
    cb(arg, ConnectFileSystem(name, pelk, fsHandle));
  });
}

void ConvertToFidMsg(FidMsg* msg, const Fid* fid) {
  msg->set_cid(fid->cid);
  msg->set_cinum(fid->cinum);
  msg->set_uniq(fid->uniq);
}

int CreateCredentials(const Creds* creds, CredentialsMsg* msg) {
  msg->Clear();
  if (creds->ngids > kMaxCredsGids) {
    VORN_ERROR(Client, "Credentials with %d groups, of at most %d", creds->ngids, kMaxCredsGids);
    return EINVAL;
  }
  msg->set_uid(creds->uid);
  for (int i = 0; i < creds->ngids; ++i) msg->add_gids(creds->gids[i]);
  return 0;
}

VorClient* GetClientFromPath(char* path, char** rest, bool pelk, int* err) {
  *err = EINVAL;
  if (path == nullptr || path[0] != '/') return nullptr;
  const std::optional<ClusterOfPath> named = parseClusterName(path, /*options=*/nullptr);
  if (!named || named->name.empty()) return nullptr;

  Result<ClientHandle> client = connectCluster(named->name, pelk);
  if (!client.ok()) {
    *err = client.code();
    return nullptr;
  }
  *err = 0;
  if (rest != nullptr && named->given) {
    const std::string_view text(path);
    const size_t name_at = text.find(named->name, std::string_view("/vorn/").size());
    *rest = path + name_at + named->name.size();
  }
  return handedOutClients().Keep(*std::move(client));
}

}  // namespace vorn::fs

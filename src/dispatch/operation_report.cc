#include "dispatch/operation_report.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/operation_register.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

constexpr unsigned Bit(ClientType type) { return 1u << static_cast<unsigned>(type); }

constexpr unsigned kS3 = Bit(ClientType::S3);
constexpr unsigned kFuse = Bit(ClientType::POSIX_CLIENT_FUSE);
constexpr unsigned kNfs4 = Bit(ClientType::NFS_V4);

struct Pool {
  std::string_view name;
  unsigned client_types;
  bool reported = true;
};

// In the order of the report.
constexpr Pool kPools[] = {
    {"CreateFid", kS3},
    {"OpenFid", kS3},
    {"PathWalk", kS3},
    {"FileStat", kS3},
    {"AsyncWrite", kS3},
    {"AsyncRead", kS3},
    {"SyncConfirm", kS3},
    {"CreateBucket", kS3},
    {"RemoveBucket", kS3},
    {"CreateAccount", kS3},
    {"DeleteAccount", kS3},
    {"ImportFileChunk", kS3},
    {"AdviseFid", kS3},
    {"GetPathFromFid", kS3},
    {"DeleteFid", kS3},
    {"ContinerAssign", kS3},
    {"CldbRequest", kS3},
    {"YfsRequest", kS3},
    {"AsyncOpen", kS3},
    {"AsyncClose", kS3},
    {"vcWrite", kS3 | kFuse | kNfs4},
    {"readll", kFuse | kNfs4},
    {"writevll", kFuse | kNfs4},
    {"readPages", kFuse | kNfs4},
    {"pread", kFuse | kNfs4},
    {"readv", kFuse | kNfs4},
    {"feRead", kFuse | kNfs4},
    {"tieredRead", kFuse | kNfs4},
    {"openll", kFuse},
    {"setattrll", kFuse},
    {"statfsll", kFuse},
    {"readlinkll", kFuse},
    {"symlinkll", kFuse},
    {"removell", kFuse},
    {"lookupll", kFuse},
    {"setxattrll", kFuse},
    {"accessll", kFuse},
    {"getxattrll", kFuse},
    {"createll", kFuse},
    {"linkll", kFuse},
    {"closell", kFuse},
    {"getAttrPathll", kFuse},
    {"RemoveXAttrLL", kFuse},
    {"readdirll", kFuse},
    {"renameLL", kFuse},
    {"setattrsecondaryll", kFuse},
    {"rmdirs", kFuse},
    {"mkdirll", kFuse},
    {"getfidforoff", kS3 | kFuse | kNfs4},
    {"flushll", kFuse},
    {"getAttrSpecialll", kFuse},
    {.name = "FetchFids", .client_types = kS3, .reported = false},
};

// The client types that Init has been called with.
std::atomic<unsigned> g_client_types{0};

void Describe(const OperationInfo& operation, ThreadInfo* info) {
  info->set_threadid(std::string(operation.pool));
  info->set_opaddress(reinterpret_cast<uintptr_t>(operation.address));
  info->set_opcontext(reinterpret_cast<uintptr_t>(operation.callback_arg));
  StackInfo* place = info->add_stack();
  place->set_filename(operation.last_wait.file_name());
  place->set_linenumber(static_cast<int32_t>(operation.last_wait.line()));
}

// Appends a record for each running operation of the pool.
void FillThreadInfos(std::string_view pool, const std::vector<OperationInfo>& operations,
                     google::protobuf::RepeatedPtrField<ThreadInfo>* threads) {
  for (const OperationInfo& operation : operations) {
    if (operation.pool == pool) {
      Describe(operation, threads->Add());
    }
  }
}

}  // namespace

void AsyncWASlabs::Init(ClientType type) { g_client_types |= Bit(type); }

void FillClientWAInfo(PrintServerResponse& response) {
  const unsigned client_types = g_client_types;
  if ((client_types & kS3) == 0) {
    return;
  }
  const std::vector<OperationInfo> operations = OperationRegister::Instance().List();
  for (const Pool& pool : kPools) {
    if (!pool.reported || (pool.client_types & client_types) == 0) {
      continue;
    }
    FillThreadInfos(pool.name, operations, response.mutable_threads());
  }
}

}  // namespace vorn::fs

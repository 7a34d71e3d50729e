// Connecting and disconnecting, and the settings of the process.

#include <cstdio>
#include <cstring>
#include <new>

#include "api/hdfs/c_results.h"
#include "api/hdfs/fs_handle.h"
#include "api/hdfs/path_argument.h"
#include "client/id_names.h"
#include "client/process_settings.h"
#include "client/startup.h"
#include "client/vor_client.h"
#include "client/working_directory.h"
#include "security/security.h"
#include "vorn/hdfs.h"

using namespace vorn::fs;

// The strings are borrowed: the setters keep the caller's pointers, so both names must stay alive
// until hdfsBuilderConnect has returned.
struct hdfsBuilder {
  bool forceNewInstance = false;
  const char* nameNode = nullptr;
  tPort nameNodePort = 0;
  const char* userName = nullptr;
};

hdfsFS hdfsConnect(const char* cluster, tPort port) {
  return hdfsConnectAsUser(cluster, port, nullptr);
}

hdfsFS hdfsConnectAsUser(const char* cluster, tPort port, const char* user) {
  return GetFileSystem(cluster, port, user, kNoId, /*newInstance=*/false);
}

// The user name stays null here, since ChooseUser answers EINVAL to a name and a uid together when
// impersonation is allowed.
hdfsFS hdfsConnectAsUid(const char* cluster, tPort port, int uid) {
  return GetFileSystem(cluster, port, nullptr, uid, /*newInstance=*/false);
}

hdfsFS hdfsConnectNewInstance(const char* cluster, tPort port) {
  return hdfsConnectAsUserNewInstance(cluster, port, nullptr);
}

hdfsFS hdfsConnectAsUserNewInstance(const char* cluster, tPort port, const char* user) {
  return GetFileSystem(cluster, port, user, kNoId, /*newInstance=*/true);
}

// Needs a handle that is still marked connected; a null one gets an error. ConnectedClientOf finds
// the client rather than Enter, which leaves the calling thread's identity as it was.
int hdfsDisconnect(hdfsFS fs) {
  const Result<VorClient*> client = ConnectedClientOf(fs);
  if (!client.ok()) return ToC(client.status());

  // Cleared first, so that ConnectedClientOf answers ESTALE while the steps below run. Both calls
  // on the client come before the delete, because the handle's own ClientHandle goes with it.
  fs->connected = false;
  (*client)->usage().MarkForDisconnect();
  (*client)->credentials().uid_cache().resetCache();
  apiCommonClearIdTables();
  delete fs;
  return 0;
}

hdfsBuilder* hdfsNewBuilder() {
  auto* builder = new (std::nothrow) hdfsBuilder;
  if (builder == nullptr) errno = ENOMEM;
  return builder;
}

void hdfsFreeBuilder(hdfsBuilder* builder) { delete builder; }

void hdfsBuilderSetNameNode(hdfsBuilder* builder, const char* cluster) {
  if (builder != nullptr) builder->nameNode = cluster;
}

void hdfsBuilderSetNameNodePort(hdfsBuilder* builder, tPort port) {
  if (builder != nullptr) builder->nameNodePort = port;
}

void hdfsBuilderSetUserName(hdfsBuilder* builder, const char* user) {
  if (builder != nullptr) builder->userName = user;
}

void hdfsBuilderSetForceNewInstance(hdfsBuilder* builder) {
  if (builder != nullptr) builder->forceNewInstance = true;
}

void hdfsBuilderSetKerbTicketCachePath(hdfsBuilder*, const char*) {}

// Settings come from core-site.xml alone.
int hdfsBuilderConfSetStr(hdfsBuilder* builder, const char*, const char*) {
  return builder != nullptr ? 0 : -ToCode(Status(EINVAL));
}

// The builder stays the caller's: it can connect again, and hdfsFreeBuilder must still release it.
hdfsFS hdfsBuilderConnect(hdfsBuilder* builder) {
  if (builder == nullptr) return ToC(Result<hdfsFS>(Status(EINVAL)));
  return GetFileSystem(builder->nameNode, builder->nameNodePort, builder->userName, kNoId,
                       builder->forceNewInstance);
}

int hdfsSetTicketAndKeyFile(const char* path) {
  if (!IsGiven(path)) return ToCode(Status(EINVAL));
  return ToCode(Security::GetSecurityInstance().ticket_file().SetTicketAndKeyFile(path));
}

int hdfsSetRpcTimeout(int seconds) { return ToC(SetRpcTimeoutSec(seconds)); }

int hdfsSetThreads(int count) {
  // This only prints a message. The count still goes to setWriterThreads, whose status is the
  // answer.
  if (count <= 0) std::fputs("number of threads should be greater than 0 \n", stderr);
  return ToC(setWriterThreads(count));
}

char* hdfsGetWorkingDirectory(hdfsFS fs, char* buffer, size_t bufferSize) {
  return ToC([&]() -> Result<char*> {
    VORN_TRY(Enter(fs));
    if (buffer == nullptr) return VORN_INVALID("NULL buffer");
    const std::string directory = WorkingDirectory();
    // The terminator needs a byte too: "/user/a" has 7 characters, so a buffer of 7 gets ERANGE
    // and one of 8 is filled exactly.
    if (directory.size() >= bufferSize) return Status(ERANGE);
    // strncpy pads the rest of the buffer with zeros, so bufferSize must not exceed the real size,
    // even for a short directory.
    return std::strncpy(buffer, directory.c_str(), bufferSize);
  }());
}

// The handle is checked and its user put on the thread, but the directory is not kept in it:
// setWorkingDirectory gets the path alone.
int hdfsSetWorkingDirectory(hdfsFS fs, const char* path) {
  return ToC([&] {
    VORN_TRY(Enter(fs));
    return setWorkingDirectory(path != nullptr ? path : "");
  }());
}

/*
 * Loads the cloud library at run time and publishes a table of its functions. InitForVcdReads
 * makes one attempt, however many threads call it, and stores the table's address in an atomic
 * pointer that LoadedCloudSdk hands out. If the library or a symbol is missing, the pointer stays
 * null and the flag turns false.
 */
#include "file/tier/gateway/cloud_sdk.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "base/trace.h"
#include "base/trace/gtrace.h"
#include "config/install_paths.h"

namespace vorn::fs {
namespace {

std::atomic<const CloudSdk*> loaded_sdk = nullptr;

void* load_vorn_lib(const std::string& path) {
  // RTLD_LOCAL keeps the library's symbols out of global lookup, so they are found through this
  // handle.
  void* const library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror also clears the message, so it is read once and kept.
    const char* const reason = dlerror();
    VORN_ERROR(Cidcache, "Failed to load the library %s, errno %s \n", path, reason);
  } else {
    VORN_INFO(Cidcache, "Loaded the library %s\n", path);
  }
  return library;
}

void* load_vorn_symbol(void* library, const char* name, const std::string& path) {
  void* const symbol = dlsym(library, name);
  if (symbol == nullptr) VORN_ERROR(Cidcache, "symbol %s not found in library %s\n", name, path);
  return symbol;
}

// The handle stays open on success because the table's pointers lead into the library's code.
bool Load(CloudSdk* sdk) {
  const std::string path = InstallPath("/lib/libVornCloudSdk.so");
  void* const library = load_vorn_lib(path);
  if (library == nullptr) return false;

  // The cast takes its type from the pointer passed in; dlsym cannot check that the signature
  // matches.
  const auto find = [&]<typename Function>(Function*& function, const char* name,
                                           const char* logged_name = nullptr) {
    function = reinterpret_cast<Function*>(load_vorn_symbol(library, name, path));
    if (function == nullptr) {
      VORN_ERROR(Cidcache, "Failed to load %s symbol from libVornCloudSdk.so",
                 logged_name != nullptr ? logged_name : name);
    }
    return function != nullptr;
  };

  void (*share_trace_log)(GTrace*) = nullptr;
  if (!find(share_trace_log, "initECClientGTrace")) return false;
  share_trace_log(GT);
  // Stops at the first missing symbol, leaving later entries null; the caller publishes the table
  // only on true.
  return find(sdk->createECClient, "createECClient") &&
         find(sdk->deleteECClient, "deleteECClient") &&
         find(sdk->getECObjectLocationInfo, "getECObjectLocationInfo", "getObjectLocationInfo");
}

}  // namespace

std::atomic<bool> g_isCloudSdkLoaded = true;

void InitForVcdReads() {
  static std::once_flag once;
  static CloudSdk sdk;
  std::call_once(once, [] {
    if (Load(&sdk)) {
      // Stored after the table is filled, so a thread that sees the pointer sees complete entries.
      loaded_sdk = &sdk;
      VORN_INFO(Cidcache,
                "Successfully loaded libVornCloudSdk and required symbols for direct tiered read");
    } else {
      g_isCloudSdkLoaded = false;
      VORN_INFO(Cidcache, "Falling back to read using TRELGateway for EC tiered data");
    }
  });
}

const CloudSdk* LoadedCloudSdk() { return loaded_sdk; }

}  // namespace vorn::fs

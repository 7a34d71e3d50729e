#include "security/openssl/ossl_dyn.h"

#include <dlfcn.h>

#include <cstdio>

const char* OSSL_SSL_LIBRARY = "libssl.so.3";
const char* OSSL_CRYPTO_LIBRARY = "libcrypto.so.3";

bool initOssl() {
  std::string report;
  if (vorn::fs::OsslDyn::getInstance().init(&report) == 0) return true;
  std::fprintf(stderr, "%s:%d: %s\n", "security/openssl/ossl_dyn", __LINE__, report.c_str());
  return false;
}

namespace vorn::fs {

#define VORN_DEFINE_POINTER(name, ...) decltype(&::name) OsslDyn::_##name = nullptr;
VORN_LIBSSL_FUNCTIONS(VORN_DEFINE_POINTER, VORN_DEFINE_POINTER)
VORN_LIBCRYPTO_FUNCTIONS(VORN_DEFINE_POINTER, VORN_DEFINE_POINTER)

void* OsslDyn::pDynSslLib = nullptr;
void* OsslDyn::pDynCryptoLib = nullptr;
std::atomic<bool> OsslDyn::initialised_{false};

namespace {

template <typename Function>
void Bind(Function** pointer, void* library, const char* name) {
  void* address = nullptr;
  OsslDyn::linkSym(&address, library, name);
  *pointer = reinterpret_cast<Function*>(address);
}

#define VORN_BIND(name, ...) Bind(&OsslDyn::_##name, library, #name);

void BindSsl(void* library) { VORN_LIBSSL_FUNCTIONS(VORN_BIND, VORN_BIND) }

void BindCrypto(void* library) {
  VORN_LIBCRYPTO_FUNCTIONS(VORN_BIND, VORN_BIND)

  // Our threads may still be encrypting while the process exits.
  if (OsslDyn::_OPENSSL_init_crypto != nullptr) {
    OsslDyn::_OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  }
}

// One of the two libraries, with the texts of its report.
struct Library {
  const char* file;
  void** handle;
  void (*bind)(void* handle);
  const char* already_loaded;
  const char* loaded_from;
  const char* cannot_load_at;
  const char* not_found;
};

constexpr Library kSsl = {
    .handle = &OsslDyn::pDynSslLib,
    .bind = BindSsl,
    .already_loaded = "libssl is already loaded \n",
    .loaded_from = "Loaded libssl dynamically from ",
    .cannot_load_at = "Cannot load libssl, at ",
    .not_found = "Cannot load libssl, file not found in common locations, Exiting...\n"};

constexpr Library kCrypto = {
    .handle = &OsslDyn::pDynCryptoLib,
    .bind = BindCrypto,
    .already_loaded = "libcrypto is already loaded \n",
    .loaded_from = "Loaded libcrypto dynamically from ",
    .cannot_load_at = "Cannot load libcrypto, at ",
    .not_found = "Cannot load libcrypto, file not found in common locations, Exiting...\n"};

std::string FailureReport(const Library& library) {
  const char* message = dlerror();
  const std::string reason =
      message != nullptr ? message : std::string(library.cannot_load_at) + library.file;
  return reason + "\n" + library.not_found;
}

// `file` is read at each attempt, as a host may change it.
int Load(Library library, const char* file, std::string* report) {
  library.file = file;
  if (*library.handle != nullptr) {
    *report = library.already_loaded;
    return 0;
  }
  dlerror();
  *library.handle = dlopen(library.file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (*library.handle == nullptr) {
    *report = FailureReport(library);
    return -1;
  }
  *report = std::string(library.loaded_from) + library.file + "\n";
  library.bind(*library.handle);
  return 0;
}

void Unload(void** handle) {
  if (*handle != nullptr) dlclose(*handle);
  *handle = nullptr;
}

}  // namespace

OsslDyn& OsslDyn::getInstance() {
  static OsslDyn* const instance = new OsslDyn;
  return *instance;
}

int OsslDyn::init(std::string* report) {
  std::lock_guard lock(mutex_);
  if (initialised()) {
    *report = "Dynamic Loading OpenSSL already initialised";
    return 0;
  }
  std::string crypto_report;
  const bool loaded = loadSslLibrary(report) == 0 && loadCryptoLibrary(&crypto_report) == 0;
  *report += crypto_report;
  if (!loaded) {
    *report += "Cannot Initialize OpenSSL";
    return -1;
  }
  initialised_.store(true, std::memory_order_release);
  return 0;
}

int OsslDyn::loadSslLibrary(std::string* report) {
  std::lock_guard lock(mutex_);
  return Load(kSsl, OSSL_SSL_LIBRARY, report);
}

int OsslDyn::loadCryptoLibrary(std::string* report) {
  std::lock_guard lock(mutex_);
  return Load(kCrypto, OSSL_CRYPTO_LIBRARY, report);
}

void OsslDyn::unloadSslLibrary() {
  std::lock_guard lock(mutex_);
  Unload(&pDynSslLib);
}

void OsslDyn::unloadCryptoLibrary() {
  std::lock_guard lock(mutex_);
  Unload(&pDynCryptoLib);
}

int OsslDyn::linkSym(void** out, void* library, const char* name) {
  dlerror();
  *out = dlsym(library, name);
  return dlerror() == nullptr ? 0 : -1;
}

}  // namespace vorn::fs

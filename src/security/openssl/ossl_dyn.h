#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>

#include "security/openssl/declarations.h"
#include "security/openssl/function_list.h"
#include "security/openssl/library_names.h"
#include "vorn/export.h"

namespace vorn::fs {

// Loads libssl and libcrypto at run time and holds the addresses of their functions. Thread-safe.
// The loading calls return 0 or -1 and say in `report` what they did.
class VORN_EXPORT OsslDyn {
 public:
  static OsslDyn& getInstance();

  // Once this is true the function pointers may be read.
  static bool initialised() { return initialised_.load(std::memory_order_acquire); }

  // Loads whichever library is not loaded yet. One that did load stays when the other fails.
  int init(std::string* report);

  int loadSslLibrary(std::string* report);
  int loadCryptoLibrary(std::string* report);

  // These close the handle. The code stays mapped, because other threads may be running it.
  void unloadSslLibrary();
  void unloadCryptoLibrary();

  // Stores the address of `name` in `library`, or null and returns -1 if it has none.
  static int linkSym(void** out, void* library, const char* name);

  // One pointer for each function, such as _BIO_new; null while unbound or if the library lacks it.
#define VORN_DECLARE_POINTER(name, ...) static decltype(&::name) _##name;
  VORN_LIBSSL_FUNCTIONS(VORN_DECLARE_POINTER, VORN_DECLARE_POINTER)
  VORN_LIBCRYPTO_FUNCTIONS(VORN_DECLARE_POINTER, VORN_DECLARE_POINTER)
#undef VORN_DECLARE_POINTER

  static void* pDynSslLib;
  static void* pDynCryptoLib;

 private:
  OsslDyn() = default;

  static std::atomic<bool> initialised_;

  // Guards the two handles and the writing of the pointers.
  std::recursive_mutex mutex_;
};

// What a call yields when its function cannot be had: nothing, null, 0 if unsigned, else -1.
// As -1 is not zero, success must be tested by comparing with 1.
template <typename R>
R OpenSslFailure() {
  if constexpr (std::is_signed_v<R>) {
    return -1;
  } else {
    return R();
  }
}

inline bool EnsureOpenSsl() { return OsslDyn::initialised() || initOssl(); }

// Calls one of OsslDyn's pointers, loading OpenSSL first if need be:
//   CallOpenSsl(OsslDyn::_RAND_bytes, buffer, size) == 1
template <typename R, typename... Params>
R CallOpenSsl(R (*&bound)(Params...), std::type_identity_t<Params>... args) {
  if (!EnsureOpenSsl() || bound == nullptr) return OpenSslFailure<R>();
  return bound(args...);
}

// OpenSSL takes bytes as unsigned.
inline unsigned char* Unsigned(char* bytes) { return reinterpret_cast<unsigned char*>(bytes); }

inline const unsigned char* Unsigned(const char* bytes) {
  return reinterpret_cast<const unsigned char*>(bytes);
}

}  // namespace vorn::fs

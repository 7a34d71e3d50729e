// Functions with OpenSSL's names and types that load OpenSSL on demand and call it. They would
// capture a host's own calls to OpenSSL, so they live apart from libVornClient.so.

#include <tuple>

// The forwarders are declared by OpenSSL's own headers.
#pragma GCC visibility push(default)
#include "security/openssl/declarations.h"
#pragma GCC visibility pop

#include "security/openssl/ossl_dyn.h"

using vorn::fs::CallOpenSsl;
using vorn::fs::EnsureOpenSsl;
using vorn::fs::OpenSslFailure;
using vorn::fs::OsslDyn;

namespace {

template <typename Function>
struct Signature;

template <typename R, typename... Params>
struct Signature<R(Params...)> {
  using Result = R;

  template <size_t index>
  using Param = std::tuple_element_t<index, std::tuple<Params...>>;
};

// For a function that has had two names: calls `named` if the library has it, else `instead()`.
template <typename R, typename... Params, typename Fallback>
R CallEither(R (*&named)(Params...), Fallback instead, std::type_identity_t<Params>... args) {
  if (!EnsureOpenSsl()) return OpenSslFailure<R>();
  return named != nullptr ? named(args...) : instead();
}

}  // namespace

// VORN_EACH_n(f, name) is f(name, 0), ..., f(name, n - 1).
#define VORN_EACH_0(f, name)
#define VORN_EACH_1(f, name) f(name, 0)
#define VORN_EACH_2(f, name) VORN_EACH_1(f, name), f(name, 1)
#define VORN_EACH_3(f, name) VORN_EACH_2(f, name), f(name, 2)
#define VORN_EACH_4(f, name) VORN_EACH_3(f, name), f(name, 3)
#define VORN_EACH_5(f, name) VORN_EACH_4(f, name), f(name, 4)
#define VORN_EACH_6(f, name) VORN_EACH_5(f, name), f(name, 5)
#define VORN_EACH_7(f, name) VORN_EACH_6(f, name), f(name, 6)
#define VORN_EACH_8(f, name) VORN_EACH_7(f, name), f(name, 7)

#define VORN_PARAMETER(name, index) Signature<decltype(name)>::Param<index> arg##index
#define VORN_ARGUMENT(name, index) arg##index
#define VORN_CALL(bound, ...) CallOpenSsl(bound __VA_OPT__(, ) __VA_ARGS__)

#define VORN_FORWARDER(name, arity)                                                 \
  Signature<decltype(name)>::Result name(VORN_EACH_##arity(VORN_PARAMETER, name)) { \
    return VORN_CALL(OsslDyn::_##name, VORN_EACH_##arity(VORN_ARGUMENT, name));     \
  }
#define VORN_NO_FORWARDER(name)

extern "C" {

VORN_LIBSSL_FUNCTIONS(VORN_FORWARDER, VORN_NO_FORWARDER)
VORN_LIBCRYPTO_FUNCTIONS(VORN_FORWARDER, VORN_NO_FORWARDER)

int OPENSSL_init_ssl(uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
  const auto instead = [] { return CallOpenSsl(OsslDyn::_SSL_library_init); };
  return CallEither(OsslDyn::_OPENSSL_init_ssl, instead, options, settings);
}

int SSL_library_init() {
  const auto instead = [] { return CallOpenSsl(OsslDyn::_OPENSSL_init_ssl, 0, nullptr); };
  return CallEither(OsslDyn::_SSL_library_init, instead);
}

EVP_MD_CTX* EVP_MD_CTX_new() {
  const auto instead = [] { return CallOpenSsl(OsslDyn::_EVP_MD_CTX_create); };
  return CallEither(OsslDyn::_EVP_MD_CTX_new, instead);
}

EVP_MD_CTX* EVP_MD_CTX_create() {
  const auto instead = [] { return CallOpenSsl(OsslDyn::_EVP_MD_CTX_new); };
  return CallEither(OsslDyn::_EVP_MD_CTX_create, instead);
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
  const auto instead = [=] { CallOpenSsl(OsslDyn::_EVP_MD_CTX_destroy, context); };
  CallEither(OsslDyn::_EVP_MD_CTX_free, instead, context);
}

void EVP_MD_CTX_destroy(EVP_MD_CTX* context) {
  const auto instead = [=] { CallOpenSsl(OsslDyn::_EVP_MD_CTX_free, context); };
  CallEither(OsslDyn::_EVP_MD_CTX_destroy, instead, context);
}

}  // extern "C"

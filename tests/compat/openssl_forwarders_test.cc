/*
 * Checks that calls to OpenSSL functions land in the forwarding library and that it passes them
 * on, adapts old names and fails predictably when the real library cannot be loaded. The lists of
 * bound functions are compared with what the dynamic linker actually finds.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "security/openssl/declarations.h"
#include "security/openssl/function_list.h"
#include "security/openssl/library_names.h"

namespace {

using testing::HasSubstr;

// Returns the path of the object that a default symbol search finds first, or an empty string if
// the symbol is not found, which the caller then counts as missing.
std::string LibraryThatDefines(const char* symbol) {
  Dl_info info{};
  return dladdr(dlsym(RTLD_DEFAULT, symbol), &info) != 0 ? info.dli_fname : "";
}

TEST(OpenSslForwarders, EveryBoundFunctionButTheOldStackCallsHasOne) {
// Turns each list entry into a quoted name and a comma, whichever of the two macro arguments the
// list applies.
#define NAME(name, ...) #name,
  const std::vector<const char*> names = {VORN_LIBSSL_FUNCTIONS(NAME, NAME)
                                              VORN_LIBCRYPTO_FUNCTIONS(NAME, NAME)};
  std::vector<std::string> missing;
  for (const char* name : names) {
    if (LibraryThatDefines(name).find("libVornCompat") == std::string::npos)
      missing.push_back(name);
  }
  EXPECT_EQ(names.size(), 153u);
  EXPECT_THAT(missing, testing::ElementsAre("sk_num", "sk_value", "sk_pop_free"));
}

TEST(OpenSslForwarders, PassArgumentsAndResultsOn) {
  // The first vector of RFC 7914 for PBKDF2 with HMAC-SHA-256.
  const unsigned char salt[] = {'s', 'a', 'l', 't'};
  // PBKDF2 output is cut to the wanted length, so four bytes equal the start of the full vector.
  unsigned char key[4] = {};
  EXPECT_EQ(PKCS5_PBKDF2_HMAC("passwd", 6, salt, 4, 1, EVP_sha256(), sizeof(key), key), 1);
  EXPECT_THAT(key, testing::ElementsAre(0x55, 0xac, 0x04, 0x6e));
}

TEST(OpenSslForwarders, OldNamesUseTheirSuccessorsOrFail) {
  EXPECT_EQ(SSL_library_init(), 1);
  EVP_MD_CTX* context = EVP_MD_CTX_create();
  ASSERT_NE(context, nullptr);
  EVP_MD_CTX_init(context);
  EXPECT_EQ(EVP_MD_CTX_cleanup(context), -1);
  EVP_MD_CTX_destroy(context);
}

TEST(OpenSslForwarders, FailByResultTypeUntilTheLibraryCanBeLoaded) {
  const char* const usual = std::exchange(OSSL_SSL_LIBRARY, "libssl.missing");
  unsigned char byte = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(BN_new(), nullptr);
  EXPECT_EQ(EVP_MD_CTX_new(), nullptr);
  EXPECT_EQ(RAND_bytes(&byte, 1), -1);
  EXPECT_EQ(X509_get_version(nullptr), -1);
  EXPECT_EQ(ERR_get_error(), 0u);
  BN_free(nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Cannot load libssl, file not found in common locations, Exiting...\n"
                        "Cannot Initialize OpenSSL"));

  // With the name restored the next call succeeds, so a failed load is not final.
  OSSL_SSL_LIBRARY = usual;
  EXPECT_EQ(RAND_bytes(&byte, 1), 1);
}

}  // namespace

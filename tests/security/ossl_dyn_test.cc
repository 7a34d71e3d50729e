/*
 * Exercises the loading of OpenSSL at run time: a missing library, a repeated attempt, the report
 * and a race between threads. The library names are process-wide variables, and loaded libraries
 * stay loaded for later callers. The first test leaves a wrong name behind and the others expect
 * to see the first load, so each test needs a process of its own.
 */
#include "security/openssl/ossl_dyn.h"

#include <latch>
#include <thread>

#include "proto/security.pb.h"
#include "security/digest.h"
#include "security/encryption.h"
#include "security/random.h"
#include "security/sample_data.h"
#include "security/security.h"
#include "security/ticket_issuer.h"
#include "support/status_matchers.h"
#include "support/stream_capture.h"

namespace vorn::test {
namespace {

using namespace fs;

TEST(OsslDyn, WithoutOpenSslEverythingFailsAndNoKeyIsHandedOut) {
  OSSL_SSL_LIBRARY = "libssl.missing";
  Key key;
  TicketAndKey ticket;
  EXPECT_EQ(GenerateRandomKey(&key), EIO);
  // A failed call must leave the key unset, so that a caller who ignores the status has nothing to
  // use.
  EXPECT_FALSE(key.has_key());
  EXPECT_EQ(GenerateRandomNumber().code(), EIO);
  EXPECT_EQ(EncryptToString(kKey, "x").code(), EIO);
  // Forty bytes exceed the 32 of IV and tag, so it is the missing library and not the length that
  // makes this fail.
  EXPECT_EQ(DecryptToString(kKey, SomeBytes(40)).code(), EIO);
  EXPECT_EQ(sha256("x").code(), EIO);
  EXPECT_EQ(GenerateTicketAndKeyUsingServerKey(ServerKey, kKey, {.expiry_time = 1}, &ticket), EIO);
  EXPECT_EQ(OsslDyn::pDynCryptoLib, nullptr);
}

TEST(OsslDyn, ALaterAttemptLoadsOnlyWhatIsStillMissing) {
  OsslDyn& loader = OsslDyn::getInstance();
  std::string report;
  const char* const usual = std::exchange(OSSL_CRYPTO_LIBRARY, "libcrypto.missing");
  // Loading stops halfway: libssl is found and stays loaded, libcrypto is not, and the result is
  // -1.
  EXPECT_EQ(loader.init(&report), -1);
  EXPECT_THAT(report,
              testing::StartsWith("Loaded libssl dynamically from libssl.so.3\nlibcrypto.missing"));
  EXPECT_THAT(report,
              testing::EndsWith("\nCannot load libcrypto, file not found in common locations, "
                                "Exiting...\nCannot Initialize OpenSSL"));

  OSSL_CRYPTO_LIBRARY = usual;
  // The second attempt keeps libssl and loads just libcrypto. The report is written afresh by each
  // call, which is why it can be compared whole.
  EXPECT_EQ(loader.init(&report), 0);
  EXPECT_EQ(report,
            "libssl is already loaded \nLoaded libcrypto dynamically from libcrypto.so.3\n");
  EXPECT_EQ(loader.init(&report), 0);
  EXPECT_EQ(report, "Dynamic Loading OpenSSL already initialised");

  loader.unloadCryptoLibrary();
  EXPECT_EQ(OsslDyn::pDynCryptoLib, nullptr);
  // The pointer was null a moment ago, so the digest call itself has to bring the library back.
  EXPECT_OK(sha256("x"));
}

TEST(OsslDyn, SecurityReportsTheLoadAtTheHighestLogLevel) {
  // Must precede the first use of the instance, whose creation prints the report.
  setenv("VORN_SECURITY_LOGLEVEL", "2", 1);
  EXPECT_EQ(Captured(stderr, [] { Security::GetSecurityInstance(); }),
            "Loaded libssl dynamically from libssl.so.3\n"
            "Loaded libcrypto dynamically from libcrypto.so.3\n\n"
            "Security log level configured at level 2 PROD_BUILD 1\n");
}

TEST(OsslDyn, ThreadsMayRaceToTheFirstLoad) {
  constexpr int kThreads = 4;
  // Holds the threads until the last has arrived, so that their first calls, and with them the
  // load, coincide. Declared before the threads, it outlives them, since they are joined on
  // destruction.
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_EQ(DecryptToString(kKey, EncryptToString(kKey, "x").value_or("")).value_or("?"), "x");
    });
  }
}

}  // namespace
}  // namespace vorn::test

#include <unistd.h>

#include <filesystem>

#include "api/jni/java_test.h"
#include "proto/security.pb.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vorn::test {
namespace {

using SecurityNatives = JavaTest;

TEST_F(SecurityNatives, EncryptDecryptAndHash) { EXPECT_TRUE(RunJava("SecurityChecks.ciphers")); }

TEST_F(SecurityNatives, LoadKeysAndSealWithAGivenOne) {
  EXPECT_TRUE(RunJava("SecurityChecks.stores"));
}

TEST_F(SecurityNatives, RefuseNullArguments) { EXPECT_TRUE(RunJava("SecurityChecks.nulls")); }

TEST_F(SecurityNatives, IssueOpenAndRevokeTickets) {
  EXPECT_TRUE(RunJava("SecurityChecks.tickets"));
}

TEST_F(SecurityNatives, ReadAndSetClusterOptions) {
  EXPECT_TRUE(RunJava("SecurityChecks.options"));
}

TEST_F(SecurityNatives, FindTheUserTicketFile) {
  ScopedEnv location("VORN_TICKETFILE_LOCATION", std::nullopt);
  EXPECT_TRUE(
      RunJava("SecurityChecks.ticketFile", {"/tmp/vornticket_" + std::to_string(geteuid())}));
  location.Set("/elsewhere/ticket");
  EXPECT_TRUE(RunJava("SecurityChecks.ticketFile", {"/elsewhere/ticket"}));
  location.Set(std::string(4096, 'x'));
  EXPECT_TRUE(RunJava("SecurityChecks.ticketFile", {"none"}));
}

TEST_F(SecurityNatives, FailWithoutAWorkingOpenSsl) {
  // With no provider but the null one, OpenSSL has neither ciphers nor randomness.
  const TempDir dir;
  const ScopedEnv config("OPENSSL_CONF", dir.Write("openssl.cnf",
                                                   "openssl_conf = init\n"
                                                   "[init]\nproviders = providers\n"
                                                   "[providers]\nnull = null\n"
                                                   "[null]\nactivate = 1\n"));
  EXPECT_TRUE(RunJava("SecurityChecks.withoutOpenSsl"));
}

TEST_F(SecurityNatives, ResolveUsersThatOnlyTheCldbKnows) {
  cluster_.catalog().users.Put({.id = 7001, .name = "vorn-ann", .gids = {70, 71}});
  cluster_.catalog().users.Put({.id = 7002, .name = "\xf0\x9f\x98\x80\xff\xc0\xaf", .gids = {70}});
  cluster_.catalog().users.Put({.id = 7003, .name = "vorn-lone"});
  cluster_.catalog().groups.Put({.id = 7070, .name = "vorn-staff"});
  EXPECT_TRUE(RunJava("SecurityChecks.users"));
}

using RpcNatives = JavaTest;

TEST_F(RpcNatives, OneThreadServesWhileAnotherCalls) {
  const ScopedEnv trace("VORN_RPCTRACE", "1");
  EXPECT_TRUE(RunJava("RpcChecks.serving"));
  EXPECT_THAT(output_, testing::HasSubstr("JniReplyWA Shrink: Released memory"));
  EXPECT_THAT(output_, testing::HasSubstr("buflen is 0. set JByteArray to 0\n"));
}

TEST_F(RpcNatives, RefuseBadArguments) { EXPECT_TRUE(RunJava("RpcChecks.refusals")); }

class SecureRpcNatives : public JavaTest {
 protected:
  SecureRpcNatives() : JavaTest({.secure = true}) {
    std::filesystem::remove(cluster_.home().ticket_file());
  }

  std::string CldbPort() { return std::to_string(cluster_.cldb_node().port()); }
};

TEST_F(SecureRpcNatives, ACallWithoutATicketThrows) {
  EXPECT_TRUE(RunJava("RpcChecks.withoutTicket", {CldbPort()}));
}

TEST_F(SecureRpcNatives, AServerFetchesItsKey) {
  cluster_.home().SetServerTicket(cluster_.name(),
                                  cluster_.authority()->Issue({.key_type = fs::CldbKey}));
  EXPECT_TRUE(RunJava("RpcChecks.serverKey", {CldbPort()}));
}

class SecureServingNatives : public JavaTest {
 protected:
  SecureServingNatives() : JavaTest({.secure = true}) {}
};

TEST_F(SecureServingNatives, TheProcesssOwnCallIsLocalAndMayImpersonate) {
  EXPECT_TRUE(RunJava("RpcChecks.secureServing"));
}

}  // namespace
}  // namespace vorn::test

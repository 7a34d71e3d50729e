/*
 * Checks ciphers, tickets, users and remote calls through the natives in a JVM. Up to the last
 * test, this process prepares the environment or the cluster and leaves the checking largely to
 * Java. The last test turns the roles round: the JVM serves while this process calls it, compares
 * the server's account of each call with the ticket used, and finally tells it to stop.
 */
#include <google/protobuf/io/coded_stream.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>

#include "api/jni/java_test.h"
#include "base/strings.h"
#include "proto/security.pb.h"
#include "standin/net/caller.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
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
  // The variable is unset first, so that the default path is expected whatever environment the
  // tests run in. For user 1000 that is /tmp/vornticket_1000.
  ScopedEnv location("VORN_TICKETFILE_LOCATION", std::nullopt);
  EXPECT_TRUE(
      RunJava("SecurityChecks.ticketFile", {"/tmp/vornticket_" + std::to_string(geteuid())}));
  location.Set("/elsewhere/ticket");
  EXPECT_TRUE(RunJava("SecurityChecks.ticketFile", {"/elsewhere/ticket"}));
  // With its terminating null this is one byte more than Linux's PATH_MAX of 4,096, and Java is
  // told to expect no path.
  location.Set(std::string(4096, 'x'));
  EXPECT_TRUE(RunJava("SecurityChecks.ticketFile", {"none"}));
}

TEST_F(SecurityNatives, FailWithoutAWorkingOpenSsl) {
  // With no provider but the null one, OpenSSL has neither ciphers nor randomness.
  const TempDir dir;
  // Activating a provider in the configuration keeps OpenSSL from loading its default one by
  // itself. The directory is declared first, so the file stays until the variable is restored.
  const ScopedEnv config("OPENSSL_CONF", dir.Write("openssl.cnf",
                                                   "openssl_conf = init\n"
                                                   "[init]\nproviders = providers\n"
                                                   "[providers]\nnull = null\n"
                                                   "[null]\nactivate = 1\n"));
  EXPECT_TRUE(RunJava("SecurityChecks.withoutOpenSsl"));
}

TEST_F(SecurityNatives, ResolveUsersThatOnlyTheCldbKnows) {
  cluster_.catalog().users.Put({.id = 7001, .name = "vorn-ann", .gids = {70, 71}});
  // The name holds a four-byte UTF-8 character and then bytes that are not valid UTF-8, so that
  // the conversion to a Java string meets both.
  cluster_.catalog().users.Put({.id = 7002, .name = "\xf0\x9f\x98\x80\xff\xc0\xaf", .gids = {70}});
  cluster_.catalog().users.Put({.id = 7003, .name = "vorn-lone"});
  cluster_.catalog().groups.Put({.id = 7070, .name = "vorn-staff"});
  EXPECT_TRUE(RunJava("SecurityChecks.users"));
}

using RpcNatives = JavaTest;

TEST_F(RpcNatives, OneThreadServesWhileAnotherCalls) {
  // This must be set before the JVM starts, which takes its environment from this process.
  const ScopedEnv trace("VORN_RPCTRACE", "1");
  EXPECT_TRUE(RunJava("RpcChecks.serving"));
  EXPECT_THAT(output_, testing::HasSubstr("JniReplyWA Shrink: Released memory"));
  EXPECT_THAT(output_, testing::HasSubstr("buflen is 0. set JByteArray to 0\n"));
}

TEST_F(RpcNatives, RefuseBadArguments) { EXPECT_TRUE(RunJava("RpcChecks.refusals")); }

// A secure cluster whose user has no ticket file, so that each test begins without a ticket and
// adds just the one it needs.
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

// A ticket that the node will not take throws, whatever the node finds wrong with it; a node that
// lacks the ticket's key refuses for another reason, which throws nothing.
TEST_F(SecureRpcNatives, ACallWithATicketThatTheServerRefuses) {
  // Milliseconds since the epoch. A minute ahead is later than the creation of the ticket, which
  // is issued only after this line.
  const auto in_a_minute = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch() + std::chrono::minutes(1));
  const struct {
    const char* outcome;
    std::function<void()> prepare;
  } cases[] = {
      {"refused", [&] { cluster_.Login({.addresses = {"192.0.2.99"}}); }},
      {"refused",
       [&] {
         cluster_.Login({.blacklistable = true});
         cluster_.authority()->Blacklist(geteuid(), in_a_minute.count());
       }},
      {"no key",
       [&] {
         cluster_.Login({});
         cluster_.authority()->SetKey(fs::ServerKey, "");
       }},
  };
  for (const auto& [outcome, prepare] : cases) {
    // The cases share one cluster, and what they change in its authority stays. The one that
    // replaces the server key must remain last, or the cases after it would meet that key too.
    prepare();
    EXPECT_TRUE(RunJava("RpcChecks.refusedTicket", {CldbPort(), outcome}));
  }
}

TEST_F(SecureRpcNatives, AServerFetchesItsKey) {
  // The user's ticket file is gone, so the server ticket is what the JVM has to ask with. It must
  // be in place before the JVM starts.
  cluster_.home().SetServerTicket(cluster_.name(),
                                  cluster_.authority()->Issue({.key_type = fs::CldbKey}));
  EXPECT_TRUE(RunJava("RpcChecks.serverKey", {CldbPort()}));
}

// Unlike SecureRpcNatives, this fixture leaves the user's ticket file alone.
class SecureServingNatives : public JavaTest {
 protected:
  SecureServingNatives() : JavaTest({.secure = true}) {}
};

TEST_F(SecureServingNatives, TheProcesssOwnCallIsLocalAndMayImpersonate) {
  EXPECT_TRUE(RunJava("RpcChecks.secureServing"));
}

// The program number under which the JVM's server is called. Its procedure 2 answers with a
// description of the call, and procedure 9 ends the server.
constexpr uint16_t kJavaProgram = 667;
constexpr uint16_t kStop = 9;

// What the Java server saw of a call, as RpcChecks.describeCalls answers it: numbers and bytes by
// field.
struct SeenCall {
  // Reads protobuf's wire format without a message type. The low three bits of a tag are the wire
  // type and the rest is the field: tag 50 gives 50 & 7 = 2, bytes with a length, and 50 >> 3 = 6,
  // the credentials. Another wire type or a value cut short gives nullopt, and a repeated field
  // keeps its last value.
  static std::optional<SeenCall> Parse(const std::string& message) {
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(message.data()),
                                              static_cast<int>(message.size()));
    SeenCall seen;
    // ReadTag returns 0 at the end of the input, which ends the loop.
    while (const uint32_t tag = in.ReadTag()) {
      uint64_t number = 0;
      uint32_t length = 0;
      std::string bytes;
      if ((tag & 7) == 0 && in.ReadVarint64(&number)) {
        seen.numbers[tag >> 3] = number;
      } else if ((tag & 7) == 2 && in.ReadVarint32(&length) && in.ReadString(&bytes, length)) {
        seen.bytes[tag >> 3] = std::move(bytes);
      } else {
        return std::nullopt;
      }
    }
    return seen;
  }

  std::map<uint32_t, uint64_t> numbers;
  std::map<uint32_t, std::string> bytes;
};

// Calls the JVM's server as callers of three kinds, and checks what the server saw of each.
void CallAsStrangersAndAsTheUser(const standin::Endpoint& server, standin::Authority& authority) {
  // The id is one above this process's own, so it cannot be that of the server's user.
  const standin::Credentials stranger = {geteuid() + 1, {5}, "stranger"};
  const struct {
    standin::TicketOptions ticket;
    bool impersonates;
  } cases[] = {
      {{}, true},  // The server's own user.
      {{.user = stranger}, false},
      {{.user = stranger, .can_impersonate = true}, true},
  };
  for (const auto& [options, impersonates] : cases) {
    SCOPED_TRACE(options.user.name + (options.can_impersonate ? ", who may impersonate" : ""));
    const fs::TicketAndKey issued = authority.Issue(options);
    // One caller makes both calls, so that the second can go on with the session of the first.
    standin::Caller caller(server, {.ticket = issued});
    // The first call carries the ticket, the second only the session's key.
    for (const std::string body : {"first", "second"}) {
      const fs::Result<standin::Incoming> reply = caller.Exchange({kJavaProgram, 2, body});
      ASSERT_OK(reply);
      std::optional<SeenCall> seen = SeenCall::Parse(reply->body);
      ASSERT_TRUE(seen.has_value());
      // Indexing the map gives 0 for a field that was not sent, so absent and zero count as the
      // same here. Fields 6 and 7 are tested with contains, because their presence matters.
      EXPECT_EQ(seen->numbers[1], impersonates ? 1u : 0u);  // Neither local nor cross-cluster.
      EXPECT_EQ(seen->bytes[2], server.AddressBytes());
      EXPECT_EQ(seen->numbers[3], 0u);  // A caller that names no port of its own has none here.
      EXPECT_EQ(seen->numbers[4], kJavaProgram);
      EXPECT_EQ(seen->numbers[5], 2u);
      EXPECT_EQ(seen->bytes[8], body);

      fs::CredentialsMsg creds;
      ASSERT_TRUE(seen->bytes.contains(6) && creds.ParseFromString(seen->bytes[6]));
      EXPECT_EQ(creds.uid(), options.user.uid);
      EXPECT_THAT(creds.gids(), testing::ElementsAreArray(options.user.gids));
      fs::Ticket ticket;
      ASSERT_TRUE(seen->bytes.contains(7) && ticket.ParseFromString(seen->bytes[7]));
      // The credentials arrive twice, alone in field 6 and inside the ticket of field 7, and must
      // agree byte for byte.
      EXPECT_EQ(ticket.usercreds().SerializeAsString(), seen->bytes[6]);
      EXPECT_EQ(ticket.userkey().key(), issued.userkey().key());
      EXPECT_EQ(ticket.creationtime(), issued.creationtime());
      EXPECT_EQ(ticket.canimpersonate(), options.can_impersonate);
    }
  }
}

// The caller is this process; the server is the JVM's, which knows the cluster's server key. Each
// caller is a binding of its own there, with the ticket that its first frames carried.
TEST_F(SecureServingNatives, ACallerInAnotherProcessArrivesWithItsTicket) {
  const TempDir scratch;
  const std::string port_file = scratch.Path("port");
  standin::Authority& authority = *cluster_.authority();
  // RunJava returns only when the JVM has ended, so it needs a thread of its own. The key is
  // passed as hex because its raw bytes might not survive as an argument.
  std::future<testing::AssertionResult> java = std::async(std::launch::async, [&] {
    return RunJava("RpcChecks.servingAPeer", {port_file, fs::ToHex(authority.key(fs::ServerKey))});
  });
  // A wait of zero only asks for the state. It relies on the async policy above, since a deferred
  // call would never become ready.
  const auto java_ended = [&] {
    return java.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // Also stops waiting when the JVM ends, so that a server that fails early is reported at once
  // with its output.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(port_file) || java_ended(); }));
  ASSERT_FALSE(java_ended()) << java.get().message();
  const standin::Endpoint server = {"127.0.0.1",
                                    static_cast<uint16_t>(std::stoi(scratch.Read("port")))};

  // A failed ASSERT in there leaves only that function, so the stop below is still sent and the
  // JVM can end.
  CallAsStrangersAndAsTheUser(server, authority);
  EXPECT_OK(standin::Caller(server, {.ticket = authority.Issue()}).Exchange({kJavaProgram, kStop}));
  // Must come after the stop, because it waits for the JVM to exit.
  EXPECT_TRUE(java.get());
}

}  // namespace
}  // namespace vorn::test

// The RPC, file and statistics calls of the host tables: a gateway that serves a program of its
// own and calls the cluster with raw bodies, on a secure cluster too.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "api/gateway/gateway_test.h"
#include "base/unique_fd.h"
#include "proto/cldb.pb.h"
#include "rpc/rpc_server.h"
#include "security/key_type.h"
#include "security/security.h"
#include "support/eventually.h"
#include "vorn/gateway_tables.h"

namespace vorn::test {
namespace {

constexpr int kProgram = 5555;
constexpr int kProcedure = 7;

iovec Bytes(std::string& text) { return {text.data(), text.size()}; }

// The gateway's server: it answers every call with the body turned round.
struct Served {
  static void UpCall(uint32_t, uint64_t binding, uint64_t call, int32_t program, int32_t procedure,
                     uint8_t* body, int32_t length) {
    Served& self = Instance();
    self.program = program;
    self.procedure = procedure;
    self.reply.assign(reinterpret_cast<const char*>(body), length);
    std::reverse(self.reply.begin(), self.reply.end());
    iovec answer = Bytes(self.reply);
    EXPECT_EQ(fs::SendReply(binding, call, &answer, nullptr, nullptr), 0);
    ++self.calls;
  }
  static Served& Instance() {
    static Served served;
    return served;
  }

  std::atomic<int> calls = 0;
  int program = 0;
  int procedure = 0;
  std::string reply;
};

// A raw exchange of the gateway's, with the reply it got.
struct Exchange {
  static void Copy(int32_t length, uint8_t* body, void* self) {
    static_cast<Exchange*>(self)->reply.assign(reinterpret_cast<const char*>(body), length);
  }

  std::string reply;
  AsyncResult done;
};

fs::GniAddress Loopback() {
  fs::GniAddress address{};
  const uint32_t number = 0x7f000001;
  std::memcpy(address.bytes, &number, sizeof number);
  address.family = AF_INET;
  return address;
}

// A binding over a socket, even to this process: addresses of other families are skipped.
uint64_t BindTo(uint16_t port, bool secure) {
  constexpr uint32_t kNeverLocal = 0x200;
  fs::GniAddress addresses[] = {Loopback(), {.family = AF_UNIX}};
  return fs::GetBinding(nullptr, 0, addresses, 2, port, 0, secure, 0, kNeverLocal, 0);
}

class RpcTablesTest : public GatewayTest {
 protected:
  explicit RpcTablesTest(standin::ClusterOptions options = {}) : GatewayTest(std::move(options)) {}

  // Serves kProgram on the first instance, as a gateway does before it connects; its bindings
  // are made there too.
  uint16_t Serve() {
    int programs[] = {kProgram};
    EXPECT_EQ(fs::InitRpcServer("gateway", 0, 0, 1, programs, 1, 0, false, Served::UpCall), 0);
    return fs::RpcServer::Of(0)->port();
  }

  // Sends `body` to the gateway's own server and waits for the answer.
  std::string CallOwnServer(uint16_t port, bool secure, std::string body) {
    const uint64_t binding = BindTo(port, secure);
    EXPECT_NE(binding, 0u);
    Exchange exchange;
    iovec request = Bytes(body);
    EXPECT_EQ(fs::SendRequest(binding, kProgram, kProcedure, true, false, &request, Exchange::Copy,
                              &exchange, AsyncResult::Callback, &exchange.done),
              0);
    EXPECT_EQ(exchange.done.Wait(), 0);
    return exchange.reply;
  }

  // A raw call of the CLDB, waiting.
  int AskCldb(fs::cldb::ClusterInfoResponse* reply) {
    const standin::Endpoint cldb = cluster_.cldb_node().endpoint();
    const uint64_t binding = BindTo(cldb.port, cluster_.authority() != nullptr);
    fs::cldb::ClusterInfoRequest asked;
    asked.set_inforeqval3(true);
    std::string request = asked.SerializeAsString();
    iovec body = Bytes(request);
    Exchange exchange;
    const int sent = fs::SendRequest(binding, fs::CldbProgramId, fs::cldb::ClusterInfoProc, true,
                                     false, &body, Exchange::Copy, &exchange, nullptr, nullptr);
    reply->ParseFromString(exchange.reply);
    return sent;
  }
};

TEST_F(RpcTablesTest, TheGatewayServesItsProgramAndCallsTheClusterWithRawBodies) {
  ASSERT_EQ(fs::InitSecurity(false), 0);
  ASSERT_NE(gni_ClusterName, nullptr);
  EXPECT_EQ(std::string(gni_ClusterName), cluster_.name());

  const uint16_t port = Serve();
  EXPECT_EQ(CallOwnServer(port, false, "ping"), "gnip");
  EXPECT_EQ(Served::Instance().calls, 1);
  EXPECT_EQ(Served::Instance().program, kProgram);
  EXPECT_EQ(Served::Instance().procedure, kProcedure);

  fs::cldb::ClusterInfoResponse info;
  ASSERT_EQ(AskCldb(&info), 0);
  EXPECT_EQ(info.capacitymb(), cluster_.cldb().settings().capacity_mb);
}

TEST_F(RpcTablesTest, AServerOnAPortInUseIsAnError) {
  const fs::UniqueFd taken(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_ANY)}};
  ASSERT_EQ(bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken.get(), 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(fs::InitRpcServer("gateway", 0, ntohs(address.sin_port), 0, nullptr, 0, 2, false,
                              Served::UpCall),
            EADDRINUSE);
}

TEST_F(RpcTablesTest, TheStatisticsAreaIsTheEndOfOneBlock) {
  uint64_t first = 0;
  uint64_t second = 0;
  fs::InitPELKStats(&first);
  fs::InitPELKStats(&second);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first, second);
  const auto* area = reinterpret_cast<const uint8_t*>(first);
  EXPECT_TRUE(std::all_of(area, area + 272, [](uint8_t byte) { return byte == 0; }));
}

class SecureRpcTablesTest : public RpcTablesTest {
 protected:
  SecureRpcTablesTest() : RpcTablesTest({.secure = true}) {}
};

TEST_F(SecureRpcTablesTest, TheUsersTicketGivesTheServerItsKeyAndBothDirectionsAuthenticate) {
  ASSERT_EQ(fs::InitSecurity(false), 0);
  const fs::Result<std::string> key =
      fs::Security::GetSecurityInstance().keys().GetKey(fs::ServerKey);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(fs::Security::GetSecurityInstance().keys().GetKey(fs::YfsUtilKey).value_or(""), *key);

  const uint16_t port = Serve();
  fs::cldb::ClusterInfoResponse info;
  ASSERT_EQ(AskCldb(&info), 0);
  EXPECT_EQ(info.capacitymb(), cluster_.cldb().settings().capacity_mb);

  // The gateway's server opens the tickets that the cluster seals with the key it took.
  cluster_.authority()->SetKey(fs::ServerKey, *key);
  cluster_.Login({});
  EXPECT_EQ(CallOwnServer(port, true, "secure"), "eruces");
}

// Slots 2 to 5 of the file calls: Open, ReadFile and WriteFile of the first vector only, Close.
TEST_F(SecureRpcTablesTest, AFileIsWrittenAndReadThroughTheFileSlots) {
  ASSERT_EQ(fs::InitSecurity(false), 0);
  ConnectGateway();
  using OpenCall = int (*)(uint64_t, const char*, int, uint16_t, uint64_t*, fs::GatewayDone, void*);
  using WriteCall =
      void (*)(uint64_t, iovec*, int, int64_t, int64_t*, bool, fs::GatewayDone, void*);
  using ReadCall = void (*)(uint64_t, iovec*, int, int64_t, int64_t*, fs::GatewayDone, void*);
  using CloseCall = int (*)(uint64_t, fs::GatewayDone, void*);
  AsyncResult opened;
  uint64_t file = 0;
  ASSERT_EQ(reinterpret_cast<OpenCall>(gniFileClientCalls[2])(
                fs_, "/vectors", O_CREAT | O_RDWR, 0644, &file, AsyncResult::Callback, &opened),
            0);
  ASSERT_EQ(opened.Wait(), 0);

  std::string first = "first";
  std::string second = "second";
  iovec written[] = {Bytes(first), Bytes(second)};
  int64_t count = 0;
  AsyncResult wrote;
  reinterpret_cast<WriteCall>(gniFileClientCalls[4])(file, written, 2, 0, &count, /*wait=*/true,
                                                     AsyncResult::Callback, &wrote);
  ASSERT_EQ(wrote.Wait(), 0);
  EXPECT_EQ(count, 5);

  std::string a(8, '.');
  std::string b(8, '.');
  std::string c(8, '.');
  iovec read[] = {Bytes(a), Bytes(b), Bytes(c)};
  AsyncResult got;
  reinterpret_cast<ReadCall>(gniFileClientCalls[3])(file, read, 3, 0, &count, AsyncResult::Callback,
                                                    &got);
  ASSERT_EQ(got.Wait(), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(a, "first...");
  EXPECT_EQ(b, std::string(8, '.'));

  AsyncResult closed;
  ASSERT_EQ(
      reinterpret_cast<CloseCall>(gniFileClientCalls[5])(file, AsyncResult::Callback, &closed), 0);
  EXPECT_EQ(closed.Wait(), 0);
}

TEST_F(SecureRpcTablesTest, AClustersFileWithoutAClusterLeavesTheNameUnset) {
  std::ofstream(cluster_.home().clusters_file(), std::ios::trunc) << "# no cluster\n";
  EXPECT_EQ(fs::InitSecurity(false), ENOENT);
  EXPECT_EQ(gni_ClusterName, nullptr);
}

}  // namespace
}  // namespace vorn::test

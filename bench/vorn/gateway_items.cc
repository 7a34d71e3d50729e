// The object-store gateway's table calls, as a gateway makes them: through the host call tables,
// taken by their symbol names and called by slot number, each send waiting for its up-call.

#include <sys/uio.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/check.h"
#include "items.h"
#include "vorn/gateway_tables.h"

namespace vorn::bench {
namespace {

constexpr int kSingles = 2000;

// The slots that the items use.
enum MdbSlot {
  kConnectionCreate = 1,
  kAdminCreate = 3,
  kClientCreate = 5,
  kColdescCreate = 7,
  kTableCreate = 13,
  kPutCreate = 20,
  kSetTableName = 22,
  kPutAddColumn = 25,
  kPutSend = 28,
  kGetCreate = 29,
  kGetSetTableName = 31,
  kGetSend = 37,
};
enum MsiSlot { kSetProcAsPelk = 1, kMsiPutCreate = 3, kGenerateVersionId = 4, kMsiPutSend = 6 };

template <typename Function>
Function At(void** table, int slot) {
  return reinterpret_cast<Function>(table[slot]);
}

using Create = int32_t (*)(iovec, uint64_t*);
using SetName = int32_t (*)(uint64_t, iovec);
using AddColumn = int32_t (*)(uint64_t, iovec, iovec, iovec);
using SendOn = int32_t (*)(uint64_t, uint64_t, void*, fs::GniMdbResultsWA*);

iovec Bytes(const std::string& text) { return {const_cast<char*>(text.data()), text.size()}; }

std::string KeyOf(int i) {
  char key[17];
  std::snprintf(key, sizeof key, "obj%013d", i);
  return key;
}

// One send's work areas and its up-call, which a thread waits for.
struct UpCall {
  static void Arrived(void* context, int32_t err) {
    auto* self = static_cast<UpCall*>(context);
    const std::lock_guard lock(self->mutex);
    self->err = err;
    self->cells = self->area.count == 1 ? self->area.results[0].cellCount : 0;
    self->versionIdLen = self->index.versionIdLen;
    self->done = true;
    self->changed.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return done; });
  }

  fs::GniMdbResultsWA area{};
  fs::GniMsiPutResultWA index{};
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  int err = -1;
  uint64_t cells = 0;
  uint64_t versionIdLen = 0;
};

// The gateway's connection, client and table, made once through the tables, and the rows that
// the gets read.
struct Gateway {
  explicit Gateway(Session& session) : table(session.directory + "/gateway-bench") {
    gniMdbCalls[0] = reinterpret_cast<void*>(&UpCall::Arrived);
    gniMdbMsiCalls[0] = reinterpret_cast<void*>(&UpCall::Arrived);
    At<void (*)()>(gniMdbMsiCalls, kSetProcAsPelk)();  // Puts go out at once.
    using Connect = int32_t (*)(const char*, void*, uint64_t*, uint64_t*);
    VORN_CHECK(
        At<Connect>(gniMdbCalls, kConnectionCreate)(nullptr, nullptr, &connection, &client) == 0);
    VORN_CHECK(
        At<int32_t (*)(uint64_t, uint64_t*)>(gniMdbCalls, kClientCreate)(connection, &client) == 0);
    uint64_t admin = 0;
    VORN_CHECK(
        At<int32_t (*)(uint64_t, uint64_t*)>(gniMdbCalls, kAdminCreate)(connection, &admin) == 0);
    uint64_t family = 0;
    VORN_CHECK(At<Create>(gniMdbCalls, kColdescCreate)(Bytes("f"), &family) == 0);
    const iovec name = {const_cast<char*>(table.c_str()), table.size() + 1};
    using TableCreate = int32_t (*)(uint64_t, iovec, iovec, uint64_t*, size_t);
    VORN_CHECK(At<TableCreate>(gniMdbCalls, kTableCreate)(admin, {const_cast<char*>(""), 1}, name,
                                                          &family, 1) == 0);
    for (int i = 0; i < kSingles; ++i) keys.push_back(KeyOf(i));
    for (const std::string& key : keys) Put(key);
  }

  void Put(const std::string& key) {
    uint64_t put = 0;
    VORN_CHECK(At<Create>(gniMdbCalls, kPutCreate)(Bytes(key), &put) == 0);
    VORN_CHECK(At<SetName>(gniMdbCalls, kSetTableName)(put, Bytes(table)) == 0);
    VORN_CHECK(
        At<AddColumn>(gniMdbCalls, kPutAddColumn)(put, Bytes("f"), Bytes("q"), Bytes(value)) == 0);
    UpCall sent;
    VORN_CHECK(At<SendOn>(gniMdbCalls, kPutSend)(client, put, &sent, &sent.area) == 0);
    sent.Wait();
    VORN_CHECK(sent.err == 0);
  }

  uint64_t connection = 0;
  uint64_t client = 0;
  const std::string table;
  std::vector<std::string> keys;
  const std::string value = std::string(100, 'v');
};

Gateway& GatewayOf(Session& session) {
  static Gateway gateway(session);
  return gateway;
}

std::vector<double> Gets(Session& session) {
  Gateway& gateway = GatewayOf(session);
  const Clock::time_point start = Clock::now();
  for (const std::string& key : gateway.keys) {
    uint64_t get = 0;
    VORN_CHECK(At<Create>(gniMdbCalls, kGetCreate)(Bytes(key), &get) == 0);
    VORN_CHECK(At<SetName>(gniMdbCalls, kGetSetTableName)(get, Bytes(gateway.table)) == 0);
    UpCall got;
    VORN_CHECK(At<SendOn>(gniMdbCalls, kGetSend)(gateway.client, get, &got, &got.area) == 0);
    got.Wait();
    VORN_CHECK(got.err == 0 && got.cells == 1);
  }
  return {MicrosecondsSince(start) / kSingles};
}

std::vector<double> IndexPuts(Session& session) {
  Gateway& gateway = GatewayOf(session);
  const Clock::time_point start = Clock::now();
  for (const std::string& key : gateway.keys) {
    uint64_t put = 0;
    VORN_CHECK(At<Create>(gniMdbMsiCalls, kMsiPutCreate)(Bytes(key), &put) == 0);
    VORN_CHECK(At<SetName>(gniMdbCalls, kSetTableName)(put, Bytes(gateway.table)) == 0);
    VORN_CHECK(At<AddColumn>(gniMdbCalls, kPutAddColumn)(put, Bytes("f"), Bytes("etag"),
                                                         Bytes(gateway.value)) == 0);
    VORN_CHECK(At<int32_t (*)(uint64_t, bool)>(gniMdbMsiCalls, kGenerateVersionId)(put, true) == 0);
    UpCall sent;
    using IndexSend = int32_t (*)(uint64_t, uint64_t, fs::GniMsiPutResultWA*, void*);
    VORN_CHECK(
        At<IndexSend>(gniMdbMsiCalls, kMsiPutSend)(gateway.client, put, &sent.index, &sent) == 0);
    sent.Wait();
    VORN_CHECK(sent.err == 0 && sent.versionIdLen != 0);
  }
  return {MicrosecondsSince(start) / kSingles};
}

}  // namespace

std::vector<Item> GatewayItems() {
  const auto prepare = [](Session& session) { GatewayOf(session); };
  return {
      {.name = "gateway-get",
       .work = "a get of one row of 100 bytes through slots 29, 31 and 37 of gniMdbCalls, waiting "
               "for the up-call, one at a time",
       .figures = {{"get", Scale::kLatency, Bar{.value = 3.0, .at_most = true}}},
       .prepare = prepare,
       .sample = Gets},
      {.name = "gateway-index-put",
       .work = "in the gateway's mode, an index put of one cell with a generated version id, "
               "through the tables, waiting for the up-call, one at a time",
       .figures = {{"put", Scale::kLatency, Bar{.value = 4.0, .at_most = true}}},
       .prepare = prepare,
       .sample = IndexPuts},
  };
}

}  // namespace vorn::bench

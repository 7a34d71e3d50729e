// The integer-keyed key-value table: lookups that wait, and inserts with many in flight.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/check.h"
#include "client/rpc_event_queue.h"
#include "client/vor_client.h"
#include "dispatch/event.h"
#include "items.h"
#include "proto/common.pb.h"
#include "vorn/hdfs_host.h"
#include "vorn/kv_table.h"

namespace vorn::bench {
namespace {

// Times an integer-keyed table, made on first use, in two ways. Lookups reads one key over and
// over, each call waiting for its answer. InsertsInFlight starts 64 lanes, each of which sends its
// next insert from the completion of the last, so the calling thread only starts them and waits
// for their events.
constexpr int kLookups = 5000;
constexpr int kLanes = 64;
constexpr int kInsertsPerLane = 300;

// One table for the run, made in the session's directory.
struct Store {
  // The queue is built from the client, so client must stay declared before it.
  explicit Store(Session& session) : client(fs::GetVorClntFromFS(session.fs)), queue(*client) {
    VORN_CHECK(client->credentials().AddCredentials(&creds).ok());
    std::string dir = session.directory;
    std::string name = "kv-bench";
    VORN_CHECK(table.Init(client, dir.data(), name.data(), fs::UintKey, &creds, &queue) == 0);
  }

  fs::VorClient* client;
  fs::CredentialsMsg creds;
  fs::RpcEventQueue queue;
  fs::KVTable<unsigned int> table;
};

Store& StoreOf(Session& session) {
  static Store store(session);
  return store;
}

void PrepareLookups(Session& session) {
  std::string value(100, 'v');
  // Key 1 is also among lane 0's inserts, but those values are 100 bytes long as well, so the
  // length check in Lookups holds in either order.
  VORN_CHECK(StoreOf(session).table.Insert(1, reinterpret_cast<unsigned char*>(value.data()),
                                           value.size()) == 0);
}

std::vector<double> Lookups(Session& session) {
  fs::KVTable<unsigned int>& table = StoreOf(session).table;
  unsigned char value[128];
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kLookups; ++i) {
    // Passed in as the room in the buffer and read back as the value's length, so it is set again
    // for each call.
    unsigned long length = sizeof value;
    VORN_CHECK(table.Lookup(1, value, &length) == 0 && length == 100);
  }
  return {MicrosecondsSince(start) / kLookups};
}

// Sends its next insert from the completion of the last.
struct Lane {
  static void Done(void* arg, int status) {
    VORN_CHECK(status == 0);
    static_cast<Lane*>(arg)->Send();
  }

  void Send() {
    // The test precedes the decrement: 300 calls send an insert, and the 301st, made by the last
    // completion, sets the event.
    if (left-- == 0) {
      finished.Set();
      return;
    }
    // The value and work area are reused for every insert, which works because a lane has just one
    // in flight. Nothing of the lane is touched after this call, as its completion may already be
    // running.
    table->InsertAsync(key++, value, sizeof value, Done, this, &area);
  }

  fs::KVTable<unsigned int>* table = nullptr;
  unsigned int key = 0;
  int left = kInsertsPerLane;
  unsigned char value[100] = {};
  fs::KVStoreMultiopWA area;
  fs::Event finished;
};

std::vector<double> InsertsInFlight(Session& session) {
  std::vector<std::unique_ptr<Lane>> lanes;
  for (int i = 0; i < kLanes; ++i) {
    lanes.push_back(std::make_unique<Lane>());
    lanes.back()->table = &StoreOf(session).table;
    // Gives each lane its own 300 keys: lane 2 inserts 600 to 899.
    lanes.back()->key = static_cast<unsigned int>(i) * kInsertsPerLane;
  }
  const Clock::time_point start = Clock::now();
  for (auto& lane : lanes) lane->Send();
  // The lanes own the memory that their inserts use, so all must finish before the vector goes.
  for (auto& lane : lanes) lane->finished.Wait();
  return {double{kLanes * kInsertsPerLane} / MicrosecondsSince(start)};
}

}  // namespace

std::vector<Item> KvItems() {
  return {
      {.name = "kv-lookup",
       .work = "the direct Lookup of a 100-byte value in a key-value table",
       .figures = {{"lookup", Scale::kLatency, Bar{.value = 2.0, .at_most = true}}},
       .prepare = PrepareLookups,
       .sample = Lookups},
      {.name = "kv-insert",
       .work = "InsertAsync into a key-value table, 64 in flight",
       .figures = {{"inserts", Scale::kRate, Bar{.value = 3.0}}},
       .prepare = [](Session& session) { StoreOf(session); },
       .sample = InsertsInFlight},
  };
}

}  // namespace vorn::bench

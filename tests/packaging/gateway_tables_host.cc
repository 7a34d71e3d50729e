// A host in the object-store gateway's role that links libVornClient.so alone and runs under
// vorn-standin. It finds the seven host call tables by their symbol names, checks their sizes,
// stores its up-call and, by slot numbers alone, connects, creates a table, puts, gets, multi-gets,
// scans and deletes. Every send must end in exactly one up-call. Exits 0 when all held.

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vorn/gateway_tables.h"

namespace {

using vorn::fs::GniMdbResultsWA;
using vorn::fs::GniMdbRow;

// A plain int is enough, because Expect is called from the main thread only; the up-call just
// stores what it found.
int failures = 0;

// Records a failure and goes on, so that one run can report several.
void Expect(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  ++failures;
}

// A table by its name, and its number of slots from the size of its symbol.
void** Table(const char* name, size_t slots) {
  // Searches the global scope, which includes the libraries linked to the program, so the table is
  // found by its exported name alone.
  void* found = dlsym(RTLD_DEFAULT, name);
  Expect(found != nullptr, std::string("the table ") + name);
  if (found == nullptr) return nullptr;
  Dl_info info;
  void* entry = nullptr;
  // Asks for the ELF symbol entry as well, whose st_size is the table's size in bytes. Five slots
  // of 8-byte pointers must give 40, so an added or dropped slot is noticed before any slot is
  // called.
  const bool described = dladdr1(found, &info, &entry, RTLD_DL_SYMENT) != 0;
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  Expect(described && symbol != nullptr && symbol->st_size == slots * sizeof(void*),
         std::string(name) + " has " + std::to_string(slots) + " slots");
  return static_cast<void**>(found);
}

// Set in main before Put and Get use it.
void** mdb = nullptr;

// The entry in `slot` of the table, as a function of the given type.
template <typename Function>
Function At(void** table, int slot) {
  // The cast is unchecked: slot number and function type must agree with the library's table, or
  // the call passes its arguments wrongly.
  return reinterpret_cast<Function>(table[slot]);
}

using Create = int32_t (*)(iovec, uint64_t*);
using SetName = int32_t (*)(uint64_t, iovec);
using AddColumn = int32_t (*)(uint64_t, iovec, iovec, iovec);
using DeleteColumn = int32_t (*)(uint64_t, iovec, iovec, int64_t);
using SendOn = int32_t (*)(uint64_t, uint64_t, void*, GniMdbResultsWA*);

// The length leaves out the terminating null; keys, values and the table names of puts, gets and
// scans are passed like this.
iovec Bytes(const char* text) { return {const_cast<char*>(text), std::strlen(text)}; }
// The length includes the terminating null, as the admin calls below are given it. Name("") is
// therefore one byte long, not zero.
iovec Name(const char* text) { return {const_cast<char*>(text), std::strlen(text) + 1}; }

// One send: its work area, the rows that the up-call found, and how often it came.
struct Sent {
  // Copies keys and cell counts out of the work area and raises `calls` last. Wait reads the
  // atomic counter first, so once it sees the up-call the plain vectors are complete.
  static void UpCall(void* context, int32_t err) {
    auto* self = static_cast<Sent*>(context);
    for (int i = 0; i < self->area.count; ++i) {
      const GniMdbRow& row = self->area.results[i];
      // A row without a key becomes an empty string of length 0, so that no null pointer is read.
      self->keys.emplace_back(reinterpret_cast<const char*>(row.key), row.key ? row.keyLen : 0);
      self->cells.push_back(row.cellCount);
    }
    self->err = err;
    ++self->calls;
  }

  // Waits up to a minute for the up-call, which must come once.
  int Wait(const std::string& what) {
    // 60000 sleeps of a millisecond; the loop ends at the first up-call.
    for (int i = 0; i < 60000 && calls == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Expect(calls == 1, what + ": one up-call, not " + std::to_string(calls.load()));
    Expect(err == 0, what + ": error " + std::to_string(err.load()));
    return err;
  }

  // The library fills this area until the up-call, so the Sent object must outlive the send.
  GniMdbResultsWA area{};
  std::vector<std::string> keys;
  std::vector<uint64_t> cells;
  std::atomic<int> calls = 0;
  // Starts at -1, so a send whose up-call never came is reported as an error too.
  std::atomic<int> err = -1;
};

// Builds one put by slot number: create with the key (20), table (22), column and value (25), send
// (28). The Sent object is the context that comes back in the up-call, and its own area receives
// the results.
void Put(uint64_t client, const char* key, const char* value) {
  uint64_t put = 0;
  Expect(At<Create>(mdb, 20)(Bytes(key), &put) == 0, "put create");
  Expect(At<SetName>(mdb, 22)(put, Bytes("/gateway")) == 0, "put table");
  Expect(At<AddColumn>(mdb, 25)(put, Bytes("cf"), Bytes("q"), Bytes(value)) == 0, "put column");
  Sent sent;
  Expect(At<SendOn>(mdb, 28)(client, put, &sent, &sent.area) == 0, "put send");
  sent.Wait(std::string("put ") + key);
}

// The keys and cell counts of a get's rows.
struct Rows {
  std::vector<std::string> keys;
  std::vector<uint64_t> cells;
};

// Follows the same path as Put with the get's slots 29, 31 and 37, and copies the rows out before
// the work area goes out of scope.
Rows Get(uint64_t client, const char* key) {
  uint64_t get = 0;
  Expect(At<Create>(mdb, 29)(Bytes(key), &get) == 0, "get create");
  Expect(At<SetName>(mdb, 31)(get, Bytes("/gateway")) == 0, "get table");
  Sent sent;
  Expect(At<SendOn>(mdb, 37)(client, get, &sent, &sent.area) == 0, "get send");
  sent.Wait(std::string("get ") + key);
  return {sent.keys, sent.cells};
}

}  // namespace

int main() {
  void** rpc = Table("gniRpcCalls", 5);
  void** files = Table("gniFileClientCalls", 28);
  void** proxy = Table("gniProxyCalls", 3);
  void** stats = Table("gniPELKStatsCalls", 1);
  void** memory = Table("gniSharedMemoryCalls", 3);
  mdb = Table("gniMdbCalls", 69);
  void** msi = Table("gniMdbMsiCalls", 8);
  // Leaves before any slot is used. A missing mdb table is covered by the failure count, which
  // Table raises for it.
  if (failures != 0 || rpc == nullptr || files == nullptr || proxy == nullptr || stats == nullptr ||
      memory == nullptr || msi == nullptr) {
    return 1;
  }
  // Must come before the up-call is stored, since that fills slot 0 of the mdb table.
  Expect(files[0] == nullptr && proxy[0] == nullptr && mdb[0] == nullptr && msi[0] == nullptr,
         "the slots that the library leaves to the gateway are empty");
  // Every send reports through this slot, so it has to be set before the first one.
  mdb[0] = reinterpret_cast<void*>(&Sent::UpCall);
  At<void (*)()>(msi, 1)();  // The gateway's mode: puts and deletes go out at once.
  uint64_t area = 0;
  uint64_t again = 0;
  // Two calls must give the same address, which shows that the area is shared and not made anew.
  At<void (*)(uint64_t*)>(stats, 0)(&area);
  At<void (*)(uint64_t*)>(stats, 0)(&again);
  Expect(area != 0 && area == again, "one statistics area");

  uint64_t connection = 0;
  uint64_t client = 0;
  using Connect = int32_t (*)(const char*, void*, uint64_t*, uint64_t*);
  Expect(At<Connect>(mdb, 1)(nullptr, nullptr, &connection, &client) == 0 && client != 0,
         "connect");
  Expect(At<int32_t (*)(uint64_t, uint64_t*)>(mdb, 5)(connection, &client) == 0, "client");
  uint64_t admin = 0;
  Expect(At<int32_t (*)(uint64_t, uint64_t*)>(mdb, 3)(connection, &admin) == 0, "admin");
  uint64_t family = 0;
  Expect(At<Create>(mdb, 7)(Bytes("cf"), &family) == 0, "column family");
  using TableCreate = int32_t (*)(uint64_t, iovec, iovec, uint64_t*, size_t);
  // The family's handle is passed as an array of one.
  Expect(At<TableCreate>(mdb, 13)(admin, Name(""), Name("/gateway"), &family, 1) == 0, "table");
  Expect(At<int32_t (*)(uint64_t, iovec, iovec)>(mdb, 14)(admin, Name(""), Name("/gateway")) == 0,
         "the table exists");

  Put(client, "r1", "one");
  Put(client, "r2", "two");
  const Rows got = Get(client, "r1");
  Expect(got.keys == std::vector<std::string>{"r1"} && got.cells == std::vector<uint64_t>{1},
         "the row that was put");

  // The second key is never put. It must still get its own record with no cells, which gives the
  // counts 1 and 0 in the order of the keys.
  iovec keys[] = {Bytes("r2"), Bytes("none")};
  uint64_t multiget = 0;
  Expect(At<int32_t (*)(iovec*, uint32_t, uint64_t*)>(mdb, 38)(keys, 2, &multiget) == 0,
         "multi-get create");
  Expect(At<SetName>(mdb, 40)(multiget, Bytes("/gateway")) == 0, "multi-get table");
  Sent batch;
  Expect(At<SendOn>(mdb, 46)(client, multiget, &batch, &batch.area) == 0, "multi-get send");
  batch.Wait("multi-get");
  Expect(batch.cells == std::vector<uint64_t>{1, 0}, "one record for each key, in order");

  uint64_t scanner = 0;
  Expect(At<int32_t (*)(uint64_t, uint64_t*)>(mdb, 47)(client, &scanner) == 0, "scanner");
  Expect(At<SetName>(mdb, 49)(scanner, Bytes("/gateway")) == 0, "scanner table");
  using Next = int32_t (*)(uint64_t, void*, GniMdbResultsWA*);
  Sent rows;
  // Sends no range and no row limit, so the first call must bring both rows.
  Expect(At<Next>(mdb, 59)(scanner, &rows, &rows.area) == 0, "scan");
  rows.Wait("scan");
  Expect(rows.keys == std::vector<std::string>{"r1", "r2"}, "both rows in key order");
  // The end of the scan is no error: the up-call comes with err 0 and no rows. A fresh Sent keeps
  // the first batch's keys out of this check.
  Sent end;
  Expect(At<Next>(mdb, 59)(scanner, &end, &end.area) == 0, "scan on");
  end.Wait("scan's end");
  Expect(end.keys.empty(), "the end of the range");
  std::atomic<int> scannerGone = 0;
  using ScannerGone = void (*)(int32_t, hb_scanner_t, void*);
  // Without captures the lambda converts to a plain function pointer, so the counter has to travel
  // through the void pointer.
  const ScannerGone gone = [](int32_t, hb_scanner_t, void* done) {
    ++*static_cast<std::atomic<int>*>(done);
  };
  // Only starts the destroy; its call-back is awaited further down, while the delete goes on with
  // the same client.
  At<int32_t (*)(hb_scanner_t, ScannerGone, void*)>(mdb, 48)(
      reinterpret_cast<hb_scanner_t>(scanner), gone, &scannerGone);

  uint64_t del = 0;
  Expect(At<Create>(mdb, 60)(Bytes("r1"), &del) == 0, "delete create");
  Expect(At<SetName>(mdb, 62)(del, Bytes("/gateway")) == 0, "delete table");
  Expect(At<DeleteColumn>(mdb, 63)(del, Bytes("cf"), Bytes("q"), INT64_MAX) == 0, "delete column");
  Sent deleted;
  Expect(At<SendOn>(mdb, 65)(client, del, &deleted, &deleted.area) == 0, "delete send");
  deleted.Wait("delete");
  // A get of the emptied row still succeeds and gives one record with 0 cells, not an empty list.
  Expect(Get(client, "r1").cells == std::vector<uint64_t>{0}, "the deleted row has no cells");

  // The scanner was made from the client, so its end is awaited before the client is destroyed.
  for (int i = 0; i < 60000 && scannerGone == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Expect(scannerGone == 1, "the scanner's destroy");

  std::atomic<int> clientGone = 0;
  using ClientGone = void (*)(int32_t, hb_client_t, void*);
  const ClientGone left = [](int32_t, hb_client_t, void* done) {
    ++*static_cast<std::atomic<int>*>(done);
  };
  At<int32_t (*)(hb_client_t, ClientGone, void*)>(mdb, 6)(reinterpret_cast<hb_client_t>(client),
                                                          left, &clientGone);
  std::atomic<int> adminGone = 0;
  using AdminGone = void (*)(int32_t, hb_admin_t, void*);
  const AdminGone away = [](int32_t, hb_admin_t, void* done) {
    ++*static_cast<std::atomic<int>*>(done);
  };
  At<int32_t (*)(hb_admin_t, AdminGone, void*)>(mdb, 4)(reinterpret_cast<hb_admin_t>(admin), away,
                                                        &adminGone);
  At<int32_t (*)(hb_columndesc)>(mdb, 8)(reinterpret_cast<hb_columndesc>(family));
  // Both call-backs are awaited before the connection goes, because the client and the admin were
  // opened on it.
  for (int i = 0; i < 60000 && (clientGone == 0 || adminGone == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Expect(clientGone == 1 && adminGone == 1, "the client's and the admin's destroy");
  Expect(
      At<int32_t (*)(hb_connection_t)>(mdb, 2)(reinterpret_cast<hb_connection_t>(connection)) == 0,
      "the connection's destroy");
  std::fprintf(stderr, "%s\n", failures == 0 ? "ok" : "failed");
  return failures == 0 ? 0 : 1;
}

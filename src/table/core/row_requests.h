#pragma once

#include <sys/uio.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "file/inode/inode_ref.h"
#include "security/crypto/sizes.h"
#include "table/core/put_wire.h"
#include "vorn/export.h"

namespace vorn::fs {

class TableClient;
class Table;
class PutRequest;
class PutResponse;
class GetRequest;
class GetResponse;
class ScanRequest;
class ScanResponse;
class Arena;
class IovArray;
class MultiTabletGetRequest;
class MultiTabletGetResponse;
class RpcBinding;
class IncrementRequest;
class IncrementResponse;
class CheckAndPutRequest;
class CheckAndPutResponse;
class AppendRequest;
class AppendResponse;
class UpdateAndGetRequest;
class UpdateAndGetResponse;

// The caller's buffer of scanned rows, kept from scan to scan: it is replaced only when a reply
// does not fit, and then by one of exactly the size needed.
struct ScanBuffer {
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t length = 0;  // Of the rows of the last scan.

  // Set by a caller that opens a sealed reply itself, with OpenScanRows, once it has sent its
  // next request. Such a reply then stays as it came: `length` is still the size of its rows, its
  // `sealed_length` bytes lie in `bytes`, and `key` is its key. Empty for a reply in the clear.
  bool open_later = false;
  std::string key;
  size_t sealed_length = 0;
};

// Where the rows of a sealed reply lie in its bytes once OpenScanRows has opened them.
inline constexpr size_t kOpenedScanRowsOffset = kIvSize;

// Opens, in place, the `received` bytes of a scan reply from `tablet` that came sealed under `key`
// and holds `plain` bytes of rows; they then lie kOpenedScanRowsOffset bytes into `sealed`. A
// failure is logged as the scan's, and leaves rubbish behind.
Status OpenScanRows(std::string_view key, char* sealed, size_t received, size_t plain,
                    const Fid& tablet);

// The requests that carry rows to and from a tablet's server. One per client, owned by its
// TableClient; it keeps nothing but that, so any number of threads and fibers may call it at once.
// Requests and replies are the caller's, and are read and written only during the call.
class RowRequests {
 public:
  explicit RowRequests(TableClient& tables) : tables_(tables) {}

  // Sends rows that the caller put in `request`, with their bytes in `payload`, to the master of
  // the tablet's container: to the object-store index service when a row carries its row
  // information. The payload travels encrypted when the cluster is secure and the table asks for
  // wire security. Success says that the batch was answered; each row's status is in `reply` for
  // the caller. A row refused with ENODEV tells the container cache, once per reply.
  // `no_server` is set when no server of the container could be found. `unanswered` is set when
  // an attempt was sent and no answer came: its server may have stored the rows, whatever the
  // request's result.
  //
  // Waits; any thread or fiber but an RPC thread.
  Status DBPutRPC(Table& table, const Fid& tablet, PutRequest& request, PutResponse* reply,
                  std::span<const iovec> payload, bool* no_server = nullptr,
                  bool* unanswered = nullptr);

  // The same, with the rows' records in wire form in `records` and none in `request`: the server
  // reads the same bytes as if the request held them.
  Status DBPutRPC(Table& table, const Fid& tablet, PutRequest& request, const PutRecords& records,
                  PutResponse* reply, std::span<const iovec> payload, bool* no_server = nullptr,
                  bool* unanswered = nullptr);

  // Reads rows of one tablet by key, at its container's master; after a failed attempt on a
  // snapshot or mirror container, at any of its servers. The rows' family values land in arena
  // memory that `out` then names, decrypted if they came encrypted; without payload `out` stays
  // as it was.
  Status DBGetRPC(Table& table, const Fid& tablet, GetRequest& request, GetResponse* reply,
                  iovec* out, Arena& arena, bool* no_server = nullptr);

  // Reads the next rows of one tablet into `buffer`, as the get chooses its server. With `servers`
  // it is given, on success, the live servers of the tablet's container.
  Status DBScanRPC(Table& table, const Fid& tablet, ScanRequest& request, ScanResponse* reply,
                   std::vector<RpcBinding*>* servers, ScanBuffer& buffer,
                   bool* no_server = nullptr);

  // The call-back form of DBScanRPC: the same scan, run as an operation on the table's queue.
  // `done` is called once, after `buffer` and `servers` are filled, with 0 or the code, negated
  // when no server of the container could be found. The caller keeps the request, the reply, the
  // buffer and `servers` until then; the pin keeps the table.
  using ScanCallback = void (*)(void* arg, int err);
  void DBScanAsync(InodePin table, const Fid& tablet, ScanRequest& request, ScanResponse* reply,
                   std::vector<RpcBinding*>* servers, ScanBuffer& buffer, ScanCallback done,
                   void* arg);

  // The status of a scan reply, -1 without one. For callers outside the library.
  VORN_EXPORT static int ScanRespStatus(const void* response);

  // The requests that change one row and are answered at once, with the calling thread's
  // credentials, at the master of the tablet's container; after a failed attempt on a snapshot or
  // mirror container, at any of its servers. A tablet that has split, merged or gone ends them at
  // once with ERANGE or ESTALE, for the caller to look it up again. They are sent again after a
  // lost reply like any other request. `no_server` is set when no server could be found.
  //
  // Waits; any thread or fiber but an RPC thread.
  Status DBIncrementRPC(Table& table, const Fid& tablet, IncrementRequest& request,
                        IncrementResponse* reply, bool* no_server = nullptr);
  Status DBCheckAndPutRPC(Table& table, const Fid& tablet, CheckAndPutRequest& request,
                          CheckAndPutResponse* reply, bool* no_server = nullptr);
  Status DBAppendRPC(Table& table, const Fid& tablet, AppendRequest& request, AppendResponse* reply,
                     bool* no_server = nullptr);

  // Checks the condition of one row, updates the row and answers how both went, in one request to
  // the master, with the rows' bytes (and the condition's after them) in `payload`: encrypted as a
  // put's are. A server that does not offer the procedure ends it with ENOSYS. The JSON form is for
  // document tables.
  //
  // Waits; any thread or fiber but an RPC thread.
  Status DBUpdateAndGetRPC(Table& table, const Fid& tablet, UpdateAndGetRequest& request,
                           UpdateAndGetResponse* reply, std::span<const iovec> payload,
                           bool* no_server = nullptr);
  Status DBJsonUpdateAndGetRPC(Table& table, const Fid& tablet, UpdateAndGetRequest& request,
                               UpdateAndGetResponse* reply, std::span<const iovec> payload,
                               bool* no_server = nullptr);

  // Reads rows of several tablets in one exchange on the caller's binding, without retries: the
  // result is the send's failure, else the reply's status, and -2 (no entry) without a binding.
  // `out`, empty on entry, then holds one vector per response, into arena memory: its share of
  // the payload, or (null, 0).
  int DBMultiTabletGetRPC(Table& table, MultiTabletGetRequest& request,
                          MultiTabletGetResponse* reply, IovArray& out, Arena& arena,
                          RpcBinding* binding);

 private:
  // Either form of the put; `in_wire_form` for records that the request does not hold.
  Status Put(Table& table, const Fid& tablet, PutRequest& request, const PutRecords& records,
             bool in_wire_form, PutResponse* reply, std::span<const iovec> payload, bool* no_server,
             bool* unanswered);

  TableClient& tables_;
};

}  // namespace vorn::fs

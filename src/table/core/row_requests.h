#pragma once

#include <sys/uio.h>

#include <memory>
#include <span>
#include <vector>

#include "base/fid.h"
#include "base/status.h"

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

// The caller's buffer of scanned rows, kept from scan to scan: it is replaced only when a reply
// does not fit, and then by one of exactly the size needed.
struct ScanBuffer {
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t length = 0;  // Of the rows of the last scan.
};

// The requests that carry rows to and from a tablet's server.
class RowRequests {
 public:
  explicit RowRequests(TableClient& tables) : tables_(tables) {}

  // Sends rows that the caller put in `request`, with their bytes in `payload`, to the master of
  // the tablet's container: to the object-store index service when a row carries its row
  // information. The payload travels encrypted when the cluster is secure and the table asks for
  // wire security. Success says that the batch was answered; each row's status is in `reply` for
  // the caller. A row refused with ENODEV tells the container cache, once per reply.
  // `no_server` is set when no server of the container could be found.
  //
  // Waits; any thread or fiber but an RPC thread.
  Status DBPutRPC(Table& table, const Fid& tablet, PutRequest& request, PutResponse* reply,
                  std::span<const iovec> payload, bool* no_server = nullptr);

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

  // Reads rows of several tablets in one exchange on the caller's binding, without retries: the
  // result is the send's failure, else the reply's status, and -2 (no entry) without a binding.
  // `out`, empty on entry, then holds one vector per response, into arena memory: its share of
  // the payload, or (null, 0).
  int DBMultiTabletGetRPC(Table& table, MultiTabletGetRequest& request,
                          MultiTabletGetResponse* reply, IovArray& out, Arena& arena,
                          RpcBinding* binding);

 private:
  TableClient& tables_;
};

}  // namespace vorn::fs

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/fid.h"
#include "base/status.h"
#include "client/client_handle.h"
#include "dispatch/mutex.h"
#include "file/inode/inode_ref.h"
#include "security/identity.h"
#include "streams/core/quorel_config.h"
#include "streams/core/quorel_defaults.h"
#include "streams/core/quorel_magic.h"

namespace vorn::fs {

class Inode;
class Table;
class VorClient;
class QuorelTopicFeed;

// One open stream: its table's inode, opened through the client core of the stream's cluster.
// Shared by its holders; a cached stream has one more holder, the cache. The last holder to let go
// closes the table with a flush. Its fields never change after construction, so any thread may read
// them; the table they lead to has thread rules of its own.
class QuorelStreamInfo {
 public:
  QuorelStreamInfo(std::string name, InodeRef inode, ClientHandle client);
  ~QuorelStreamInfo();

  QuorelStreamInfo(const QuorelStreamInfo&) = delete;
  QuorelStreamInfo& operator=(const QuorelStreamInfo&) = delete;

  // Normalised against the default cluster.
  const std::string& name() const { return name_; }
  Inode& inode() const { return *inode_; }
  Table& table() const;
  const Fid& fid() const;
  VorClient& client() const { return *client_; }

 private:
  const std::string name_;
  const ClientHandle client_;  // Outlives the inode.
  InodeRef inode_;
};

using StreamRef = std::shared_ptr<QuorelStreamInfo>;

// How a client learns who its caller is, once, at construction: given the default client core, the
// caller's identity. Null takes the constructing thread's current identity.
using IdentitySource = std::function<Result<Identity>(VorClient& default_client)>;

// The base of every streams client: the administration handle, the producer and the consumer. It
// holds a copy of the caller's configuration, the caller's identity, and a cache of open streams
// keyed by normalised name. Every operation acts as that identity: it installs it before its first
// server call, the stream open included, and puts back the thread's own afterwards.
//
// Thread-safe. The stream cache is guarded by mutex(); it is taken before the process lock, never
// after, and never across a server call. The C interface's handle of a producer or a consumer is
// the address of its QuorelClient.
class QuorelClient : public QuorelMagic {
 public:
  // `config` is copied; null takes the defaults. A failure of the client options or of the
  // identity lands in `err`; the caller then destroys the object.
  QuorelClient(const QuorelConfig* config, uint32_t tag, const IdentitySource& identity,
               Status* err);
  ~QuorelClient() override;

  QuorelClient(const QuorelClient&) = delete;
  QuorelClient& operator=(const QuorelClient&) = delete;

  // Whether the client reads a change log; the JSON calls pass it on.
  virtual bool isChangelog() const { return false; }

  // The last offset of a partition that the client reads itself, as a consumer learns it from the
  // partition's statistics; none for a partition it does not read, and for other clients.
  virtual std::optional<int64_t> FindLastSeqNum(const QuorelTopicFeed& /*feed*/) {
    return std::nullopt;
  }

  const QuorelConfig& config() const { return config_; }
  const Identity& identity() const { return identity_; }

  // ---- Process state ----

  // Connects the default cluster on first use, handing the first client's time-out (in whole
  // seconds) and hard mount to the library. Later calls change nothing.
  static Status SetClientOptions(int32_t rpc_timeout_ms, bool hard_mount);
  // Null until SetClientOptions has succeeded.
  static VorClient* GetDefaultVorClient();
  // "/vorn/" and the default cluster's name, without a trailing '/'; empty before. Lives as long as
  // the process.
  static std::string_view GetDefaultClusterPrefixInfo();

  // ---- Paths ----

  // The path with the default cluster's prefix removed, when it names the default cluster and a
  // '/' follows; else the path. Returns the bytes removed.
  static uint32_t GetNormalizedStreamName(std::string_view path, std::string_view* out);
  // The index of the '/' that ends the cluster name of a "/vorn/" path, else 0.
  static size_t GetIndexOfStreamPath(std::string_view path);
  // The client core of the path's cluster, connected on first use; one connect per name at a time,
  // with no lock held. EINVAL when the path names none ("/vorn/").
  static Result<ClientHandle> LookupOrAddCluster(std::string_view path);

  // ---- Streams ----

  // A referenced stream. `cache` enters it in the client's cache, where later opens find it
  // without a request. Every failure is EINVAL: no cluster, no table, or a table that is not a
  // stream. Acts as the current identity: callers install the client's first.
  Result<StreamRef> OpenStream(std::string_view path, bool cache);
  // Drops the caller's reference. A result of ESTALE, either sign, first evicts the stream from the
  // cache if it is still the cached one, so that the next open opens its table again.
  void CloseStream(StreamRef stream, Status last);
  void CloseStream(StreamRef stream, int last);

  // One use of a stream, written once: acts as the client's identity, opens the stream, runs
  // `body` on it and closes it with the body's result.
  template <typename Body>
  Status WithStream(std::string_view path, bool cache, Body&& body) {
    ScopedIdentity as(identity_);
    Result<StreamRef> opened = OpenStream(path, cache);
    if (!opened.ok()) return opened.status();
    StreamRef stream = std::move(*opened);
    const Status result = body(*stream);
    CloseStream(std::move(stream), result);
    return result;
  }

  // The name of the cached stream whose table has this id; the caller holds mutex().
  const std::string* LookupFidUnlocked(const Fid& table) const;
  Mutex& mutex() const { return mutex_; }

  // Drops the cache's references. Streams that others still hold live on until they let go.
  void CloseClient();

  // For tests: how many holders share the cached stream of a normalised name; 0 when none.
  long CachedUseCount(std::string_view name) const;

 private:
  QuorelConfig config_;
  Identity identity_;

  mutable Mutex mutex_;
  std::unordered_map<std::string, StreamRef> streams_;  // Guarded by mutex_.
  std::unordered_map<Fid, std::string> fids_;           // Guarded by mutex_.
};

}  // namespace vorn::fs

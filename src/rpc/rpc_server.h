#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "base/status.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/mutex.h"
#include "dispatch/slab.h"
#include "rpc/admin/admin_server.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/connection.h"
#include "rpc/binding/ip_stats.h"
#include "rpc/call_timer.h"
#include "rpc/loop_lock.h"
#include "rpc/net/entrances.h"
#include "rpc/net/event_loop.h"
#include "rpc/net/external_addresses.h"
#include "rpc/net/local_addresses.h"
#include "rpc/net/socket_table.h"
#include "rpc/offload/offloader.h"
#include "rpc/rpc_program.h"
#include "rpc/rpc_settings.h"
#include "rpc/rpc_trace.h"
#include "rpc/serve/context_pool.h"
#include "rpc/serve/dispatch_threads.h"
#include "rpc/serve/secure_server.h"
#include "rpc/wire/frame_writer.h"
#include "rpc/work_area.h"

namespace vorn::fs {

struct RpcServerStats {
  void CountClose(Status status) {
    ++connections_closed;
    resets += status == ECONNRESET;
  }

  uint64_t calls_started = 0;
  uint64_t calls_served = 0;
  uint64_t inline_dispatches = 0;  // calls served on the RPC thread that they came on
  uint64_t local_calls = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t connections_added = 0;
  uint64_t connections_closed = 0;
  uint64_t resets = 0;
};

// One RPC instance: its thread, and all that this thread owns. Once started it lives for ever.
class RpcServer {
 public:
  // Starts an instance unless it runs.
  static Result<RpcServer*> Start(const RpcSettings& settings, int instance);

  // Null for an instance that does not run, and for any number that is none.
  static RpcServer* Of(int instance);

  // Whether connections that name no cluster, such as incoming ones, are secure.
  static bool partOfSecureCluster();

  static std::string GetProcessName();

  // ---- Any thread. ----

  int instance() const { return instance_; }
  CpuQid queue() const { return kRpcQueues[instance_]; }
  bool OnOwnThread() const { return GlobalDispatch::MyCpuQid() == queue(); }
  const RpcSettings& settings() const { return settings_; }
  RpcTrace& trace() { return trace_; }
  uint16_t port() const { return port_; }
  uint16_t source_port() const { return source_port_.port; }
  uint64_t host_id() const { return host_id_; }
  uint64_t host_id_short() const;
  bool ignore_nat_ip() const { return ignore_nat_ip_; }
  bool vmsplice_enabled() const { return vmsplice_enabled_; }
  IpFamily native_family() const { return native_family_; }
  const LocalAddresses& local_addresses() const { return local_addresses_; }
  const ExternalAddresses& external() const { return external_; }
  BindingTable& bindings() { return bindings_; }
  IpStats& ip_stats() { return ip_stats_; }
  DispatchThreads& dispatch_threads() { return dispatch_threads_; }
  Slab<RpcWorkArea>& work_areas() { return work_areas_; }
  CallContextPool& contexts() { return contexts_; }

  void Post(Task task, GlobalDispatch::Site site = GlobalDispatch::Site::current()) {
    GlobalDispatch::ExecuteAt(queue(), std::move(task), site);
    loop_lock_.NotePosted();
  }

  // Starts a request on the calling thread if its binding is connected and the RPC thread is idle.
  // It completes on the RPC thread all the same.
  bool TryStartHere(RpcWorkArea& call);

  // A later program of the same number replaces the earlier. EINVAL for the reserved number.
  Status ExportProgram(RpcProgram* program, CpuQid queue);
  RpcProgram* LookupProgram(uint32_t program_id) const;

  // It must end in `CallAllCBs`. `done` may be empty.
  RpcWorkArea& AllocateWorkArea(RpcBinding& binding, RpcCompletion done);

  // ---- RPC thread. ----

  EventLoop& loop() { return loop_; }
  SocketTable& sockets() { return sockets_; }
  RpcEntrances& entrances() { return entrances_; }
  CallTimer& timer() { return timer_; }
  FrameWriter& frame_writer() { return frame_writer_; }
  Offloader& offloader() { return offloader_; }
  RpcServerStats& stats() { return stats_; }

  // Ends work that no payload reader holds, and that is not part-way through a write. Its
  // completion runs once the current event has been dealt with.
  void CallAllCBs(RpcWorkArea& work, Status status);

  // Has the connection write its frames before the thread next sleeps.
  void ScheduleFlush(RpcConnection& connection);

 private:
  using FlushList =
      boost::intrusive::list<RpcConnection,
                             boost::intrusive::member_hook<RpcConnection, RpcWorkArea::ListHook,
                                                           &RpcConnection::flush_hook>,
                             boost::intrusive::constant_time_size<false>>;

  RpcServer(const RpcSettings& settings, int instance, RpcTrace& trace);

  Status RpcServerInit();
  void ReserveSourcePort();
  [[noreturn]] void Runner();
  void RunCompletions();
  bool FlushNext();
  void Settle();

  const int instance_;
  const RpcSettings settings_;
  RpcTrace& trace_;
  const uint64_t host_id_;
  const bool ignore_nat_ip_;
  const bool vmsplice_enabled_;
  const IpFamily native_family_;
  const LocalAddresses local_addresses_;
  const ExternalAddresses external_;
  uint16_t port_ = 0;        // fixed before the thread starts
  BoundSocket source_port_;  // likewise

  Slab<RpcWorkArea> work_areas_;
  CallContextPool contexts_;
  IpStats ip_stats_{settings_.ip_stats};
  BindingTable bindings_{*this};
  DispatchThreads dispatch_threads_;
  RpcAdminServer admin_server_{*this};
  SecureServer secure_server_;

  mutable Mutex programs_mutex_;
  std::map<uint32_t, RpcProgram*> programs_;  // guarded by programs_mutex_

  LoopLock loop_lock_;  // guards all below, and whatever is marked "RPC thread only"
  EventLoop loop_;
  SocketTable sockets_{*this};
  RpcEntrances entrances_{*this};
  CallTimer timer_;
  FrameWriter frame_writer_{*this};
  Offloader offloader_{settings_};
  RpcServerStats stats_;
  FlushList to_flush_;
  WorkQueue completed_;
};

}  // namespace vorn::fs

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vorn::fs {

inline constexpr int kMaxRpcInstances = 4;

// How an RPC instance is started.
struct RpcSettings {
  std::string process_name = {};
  uint16_t port = 0;              // 0 lets the system choose
  uint16_t rdma_port = 0;         // for an RDMA layer
  std::string cluster_name = {};  // its options say whether incoming connections are secure
  int dispatch_threads = 0;       // they serve exported programs
  bool reply_thread = false;      // it runs the call-backs of replies

  // Programs without code of their own, whose calls the host takes with `RpcThr::FetchNewCall`.
  std::vector<uint16_t> programs = {};

  // Attaches a dispatch or reply thread to the host (a Java VM) and gives the thread's environment.
  // A null result ends the process.
  std::function<void*()> attach_thread = {};

  bool populate_hostnames = false;   // look up the names of the local addresses
  bool reserve_source_port = false;  // make all outgoing connections from one port
  bool disable_vmsplice = false;
  bool is_file_server = false;
  uint64_t host_id = 0;          // 0 for a random one
  FILE* trace_stream = nullptr;  // null for standard error

  // Where the host wants the calls of each peer counted, as `IpStatRec` records.
  std::span<std::byte> ip_stats = {};

  // Replies of at least `offload_min_size` bytes are parsed and serialised on other threads.
  int offload_threads = 0;
  uint32_t offload_min_size = 0;
};

// The ports under which the instances are reached from outside, by dispatch set and instance.
struct ExternalPorts {
  struct Group {
    std::array<uint16_t, kMaxRpcInstances> ports = {};
    uint32_t count = 0;
  };

  std::array<Group, 32> groups = {};
  bool configured = false;  // there are external addresses
};

}  // namespace vorn::fs

#include "cldb/registration/heartbeat_stats.h"

#include "base/time_of_day.h"
#include "base/trace/gtrace_single_thread.h"
#include "dispatch/event.h"
#include "proto/cldb.pb.h"
#include "rpc/rpc_server.h"

namespace vorn::fs {
namespace {

using Stats = cldb::FileServerHeartbeatStats;

RpcServerStats prevStats;  // Belongs to the thread of RPC instance 0.

void FillTraffic(Stats* stats) {
  RpcServer& server = *RpcServer::Of(0);
  Event filled;
  server.Post([&] {
    const RpcServerStats& now = server.stats();
    stats->set_rpcsreceived(now.calls_served - prevStats.calls_served);
    stats->set_bytesreceived(now.bytes_received - prevStats.bytes_received);
    stats->set_bytessent(now.bytes_sent - prevStats.bytes_sent);
    prevStats = now;
    filled.Set();
  });
  filled.Wait();
}

// The CLDB expects these of every node, though only a file server has figures for them.
void FillFileServerFigures(Stats* stats) {
  for (const auto set :
       {&Stats::set_value1,  &Stats::set_value2,  &Stats::set_value3,  &Stats::set_value8,
        &Stats::set_value9,  &Stats::set_value10, &Stats::set_value11, &Stats::set_value25,
        &Stats::set_value26, &Stats::set_value29, &Stats::set_value32, &Stats::set_value33,
        &Stats::set_value34, &Stats::set_value35, &Stats::set_value36, &Stats::set_value37,
        &Stats::set_value38, &Stats::set_value39, &Stats::set_value40, &Stats::set_value41,
        &Stats::set_value42, &Stats::set_value43, &Stats::set_value45}) {
    (stats->*set)(0);
  }
  for (const auto set :
       {&Stats::set_value7, &Stats::set_value12, &Stats::set_value15, &Stats::set_value16,
        &Stats::set_value18, &Stats::set_value19, &Stats::set_value20, &Stats::set_value21}) {
    (stats->*set)(0);
  }
  stats->set_value13(99);
}

}  // namespace

void FillHeartbeatStats(Stats* stats) {
  uint32_t seconds = 0;
  uint32_t units = 0;
  GetTime(&seconds, &units);
  stats->mutable_servertime()->set_sec(seconds);
  stats->mutable_servertime()->set_husec(units);
  FillTraffic(stats);
  FillFileServerFigures(stats);
  if (GTraceSingleThread::debugTraceEnabled_) stats->set_debugtraceenabled(true);
}

}  // namespace vorn::fs

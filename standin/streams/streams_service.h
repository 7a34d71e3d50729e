#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/fid.h"
#include "proto/quorelserver.pb.h"
#include "standin/net/request.h"
#include "standin/net/service.h"

namespace vorn::standin {

namespace fileserver {
struct State;
}

// Requests to the streams service of the file servers.
Match StreamCall(uint16_t procedure = 0);

// A log-compaction event as the master of the stream's container took it.
struct CompactionEvent {
  fs::Fid stream;
  fs::LogCompactionEventMsgVal event;
};

// The streams service, program 37, which every file server runs beside the table service.
class StreamsService {
 public:
  explicit StreamsService(fileserver::State& files);
  ~StreamsService();

  Service& service() { return service_; }

  std::vector<CompactionEvent> CompactionEvents() const;

 private:
  struct Events;
  std::unique_ptr<Events> events_;
  fileserver::State& files_;
  Service service_;
};

}  // namespace vorn::standin

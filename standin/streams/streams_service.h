#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fid.h"
#include "proto/quorelserver.pb.h"
#include "standin/net/request.h"
#include "standin/net/service.h"
#include "standin/streams/stream_puts.h"

namespace vorn::standin {

class GroupCoordinator;
class MessageFetch;
class TableService;

// Requests to the streams service of the file servers.
Match StreamCall(uint16_t procedure = 0);

// A log-compaction event as the master of the stream's container took it.
struct CompactionEvent {
  fs::Fid stream;
  fs::LogCompactionEventMsgVal event;
};

// Message rows for a test to put into a stream's table, without requests: `rows` rows of
// `per_row` messages each, from offset `first` on, each row a document of the messages ("m") and
// their count ("c") in the messages family, stamped `time` plus its index in milliseconds.
struct PlantedMessages {
  std::string topic;
  int32_t partition = 0;
  int32_t uniq = 1;
  int64_t first = 0;
  int rows = 1;
  int per_row = 1;
  int64_t time = 1000;
  bool count_in_key = true;  // The key ends in the row's message count.
};

// The streams service, program 37, which every file server runs beside the table service, over
// the same tables. It answers partition statistics from the message rows it finds and from what
// expired of them. The server of a stream table's first tablet coordinates its consumer groups.
class StreamsService {
 public:
  explicit StreamsService(TableService& tables);
  ~StreamsService();

  Service& service() { return service_; }
  // Puts to streams and the producer ids, with their faults.
  StreamPuts& puts() { return *puts_; }
  MessageFetch& message_fetch() { return *fetch_; }
  GroupCoordinator& groups() { return *groups_; }

  std::vector<CompactionEvent> CompactionEvents() const;

  void PlantMessages(const fs::Fid& stream, const PlantedMessages& how);

  // Removes the partition's message rows below offset `below`, as their time to live would.
  // Statistics still count them.
  void Expire(const fs::Fid& stream, const std::string& topic, int32_t partition, int32_t uniq,
              int64_t below);

 private:
  struct State;
  std::unique_ptr<State> state_;
  TableService& tables_;
  std::unique_ptr<StreamPuts> puts_;
  std::unique_ptr<MessageFetch> fetch_;
  std::unique_ptr<GroupCoordinator> groups_;
  Service service_;
};

}  // namespace vorn::standin

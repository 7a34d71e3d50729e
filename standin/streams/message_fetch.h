#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/fid.h"
#include "standin/net/call.h"
#include "standin/net/service.h"
#include "standin/net/thread.h"

namespace vorn::fs {
class MessageFetchRequest;
class MessageFetchResponse;
}  // namespace vorn::fs

namespace vorn::standin {

namespace table {
struct Shared;
}

// The message fetch of the streams service: one scan of each partition that a request names, with
// the rows as payload blocks back to back, and the news of which partitions ran dry or got rows
// again. The service remembers, per listener id, the partitions it found drained; it reports them
// idle once, and active again when rows arrive. A main request that asks to wait for data and finds
// none is held until rows arrive or 500 ms pass; its connection goes on serving meanwhile.
class MessageFetch {
 public:
  static constexpr std::chrono::milliseconds kLongestHold{500};

  explicit MessageFetch(table::Shared& tables);
  ~MessageFetch();

  Status Serve(Call& call, const fs::MessageFetchRequest& request, fs::MessageFetchResponse* reply);

  // What a server that restarted has lost: the drained partitions of every listener. The next main
  // reply to each listener seen before asks it to make every partition active again.
  void ForgetListeners();

  // The next scan of the partition whose keys begin with `seq_prefix` answers `status`.
  void FailPartition(const std::string& seq_prefix, int status);

  // Main requests held now, and a wait of at most 10 s for `count` of them.
  size_t held() const;
  [[nodiscard]] bool AwaitHeld(size_t count) const;

 private:
  struct Partition {
    fs::Fid table;
    std::string prefix;
    auto operator<=>(const Partition&) const = default;
  };
  struct Drained {
    std::string start;  // Where the scan that found nothing began.
    std::string end;
  };
  struct Listener {
    std::map<Partition, Drained> drained;
  };
  struct Held;
  struct Reading;

  // One pass over the request into `reply` and `blocks`; true when it found rows or news.
  bool Evaluate(Reading& reading, fs::MessageFetchResponse* reply,
                std::vector<std::string>* blocks);
  void ReportActive(const std::string& listener, const std::set<Partition>& asked,
                    fs::MessageFetchResponse* reply);
  bool HasRows(const Partition& partition, const Drained& drained);
  void Send(Held& held, fs::MessageFetchResponse& reply, std::vector<std::string> blocks);
  // Under mutex_: takes out the held requests that a put or their deadline made due, and gives the
  // earliest deadline of the rest.
  std::vector<std::shared_ptr<Held>> TakeDue(
      std::chrono::steady_clock::time_point now,
      std::optional<std::chrono::steady_clock::time_point>* earliest);
  // Reads each again: answers it, or holds it on when the put brought it nothing.
  void Answer(const std::vector<std::shared_ptr<Held>>& due, uint64_t seen);
  // After a put, on its thread.
  void AnswerStored();
  void RunHolds();

  table::Shared& tables_;

  mutable std::mutex mutex_;  // Guards what follows.
  mutable std::condition_variable changed_;
  std::map<std::string, Listener> listeners_;
  std::set<std::string> known_;  // Every listener id served since the start.
  std::map<std::string, int> failures_;
  std::vector<std::shared_ptr<Held>> held_;
  uint64_t puts_ = 0;  // Changes of put times noticed.
  bool stopping_ = false;

  Thread holder_;  // Last: it starts once the rest is built.
};

}  // namespace vorn::standin

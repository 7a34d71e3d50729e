#pragma once

#include <optional>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "proto/quorelcommon.pb.h"
#include "table/core/table_call.h"

namespace vorn::fs {

class TableClient;

// The stream request loop: a table call over any program, to the master of `fid`'s container, that
// a tablet which has split, merged or gone (ERANGE, ESTALE) ends at once.
template <typename Request, typename Reply>
Status StreamCall(VorClient& client, const TableOp& op, const Fid& fid, Request& request,
                  Reply* reply, TableCallOptions options = {}) {
  options.request.intercept = FinishOnMovedTablet;
  return TableCall(client, op, fid, request, reply, std::move(options));
}

// Requests about a table or a stream as a whole that go through the stream request loop.
class BulkRequests {
 public:
  explicit BulkRequests(TableClient& tables) : tables_(tables) {}

  // Tells the master of the stream's container of a new compaction setting: for one topic and
  // its number when `topic` is given, else for the whole stream. A setting outside the enumeration
  // is EINVAL, with nothing sent. The server's answer is returned as it is.
  Status AddLogCompactionEvent(const Fid& stream, CompactionConfig config,
                               std::optional<std::string_view> topic, int topic_uniq);

 private:
  TableClient& tables_;
};

}  // namespace vorn::fs

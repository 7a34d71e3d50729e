#include "table/core/bulk_requests.h"

#include "base/error_text.h"
#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"

namespace vorn::fs {

Status BulkRequests::AddLogCompactionEvent(const Fid& stream, CompactionConfig config,
                                           std::optional<std::string_view> topic, int topic_uniq) {
  if (!CompactionConfig_IsValid(config)) return Status(EINVAL);
  LogCompactionEventRequest request;
  stream.CopyTo(request.mutable_streamfid());
  LogCompactionEventMsgVal& event = *request.mutable_eventmsgval();
  event.set_compactionconfig(config);
  if (topic.has_value()) {
    event.set_topicname(std::string(*topic));
    event.set_topicuniq(topic_uniq);
  }
  LogCompactionEventResponse reply;
  const Status result =
      StreamCall(tables_.client(), kLogCompactionEventOp, stream, request, &reply);
  if (result == ENOSYS) {
    VORN_ERROR(Client,
               "AddLogCompactionEvent failed as yfs.feature.db.streams.v6dot1.support feature not "
               "enabled, enable using 'vorncli cluster feature enable' command and retry ");
  } else if (!result.ok()) {
    VORN_DEBUG(Client, "AddLogCompactionEvent failed with error %s(%d) for fid %llu.%llu.%llu",
               ErrorText(result), result.code(), stream);
  }
  return result;
}

}  // namespace vorn::fs

#include "table/core/table_attrs.h"

#include "proto/dbserver.pb.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"

namespace vorn::fs {

Status TableAttrs::GetTableAttr(const Fid& table, bool first, bool second,
                                GetTableSchemaResponse* reply, bool* no_server) {
  GetTableSchemaRequest request;
  table.CopyTo(request.mutable_table());
  request.set_flag3(false);
  request.set_flag4(true);
  if (second) {
    request.set_flag6(true);
    request.set_flag7(false);
  } else {
    request.set_flag5(true);
    request.set_flag7(first);
  }
  VORN_TRY(TableCall(tables_.client(), kGetTableAttrOp, table, request, reply,
                     {.no_server = no_server}));
  tables_.set_msg_count_key(reply->msgcountkey());
  table.CopyTo(reply->mutable_tablefid());
  return Status::Ok();
}

}  // namespace vorn::fs

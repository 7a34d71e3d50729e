/*
 * Carries one administration native from its Java arguments to its reported outcome. The steps
 * return false on failure and record a positive error number in code_, which the destructor passes
 * to the caller's error value after closing the table. SetUser or FindClient must succeed before a
 * table is opened, ReadPath must come before Open, and table() and fid() need a table that was
 * opened.
 */
#include "api/jni/table/admin_call.h"

#include <cerrno>
#include <cstdlib>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/support/java_values.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/names/close.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/put/put_buffers.h"

namespace vorn::fs::jni {

AdminCall::~AdminCall() {
  if (table_) {
    // The flush of a closing table would take a recorded failure of a background put away from the
    // application's next put; this one leaves it in place.
    if (native_.flushingClose) {
      if (PutBuffers* buffers = table_->FindAttached<PutBuffers>()) (void)buffers->FlushAndWait();
    }
    (void)Close(std::move(table_), false);
  }
  // A call that succeeded leaves the error value untouched. The status of the close is dropped
  // above, so it cannot turn a success into a failure.
  if (code_ == 0) return;
  FillErrorAndTrailPath(env_, errorValue_,
                        {.code = code_, .trail_path = trail_, .security_policy_id = policy_});
}

bool AdminCall::ReadPath(jstring path) {
  std::optional<std::string> read = ReadString(env_, path);
  if (!read) {
    env_->ExceptionClear();
    return Refuse(native_.noPath);
  }
  path_ = *std::move(read);
  return true;
}

bool AdminCall::Refuse(const char* text, const std::string& argument) {
  VORN_ERROR(JniCommon, text, argument);
  code_ = EINVAL;
  return false;
}

bool AdminCall::ReadMessage(jbyteArray array, google::protobuf::MessageLite* out,
                            const char* missing, const char* unparsable) {
  if (array == nullptr) return Refuse(missing);
  // The qualifier is needed: inside the class the plain name finds the member, not the free
  // function.
  if (!jni::ReadMessage(env_, array, out)) return Refuse(unparsable);
  return true;
}

bool AdminCall::ReadText(jstring text, const char* missing, std::string* out) {
  std::optional<std::string> read = ReadString(env_, text);
  if (!read) {
    env_->ExceptionClear();
    return Refuse(missing);
  }
  *out = *std::move(read);
  return true;
}

bool AdminCall::SetUser(jlong client, jobject user) {
  const Result<VorClient*> found = ClientAsUser(env_, client, user);
  if (!found.ok()) {
    // The error value takes positive numbers, so a code of -13 is kept as 13.
    code_ = std::abs(found.code());
    return false;
  }
  client_ = *found;
  return true;
}

bool AdminCall::FindClient(jlong client) {
  client_ = JavaClient(client);
  if (client_ != nullptr) return true;
  code_ = EINVAL;
  return false;
}

TableClient& AdminCall::tables() const { return client_->Attached<TableClient>(); }

Table& AdminCall::table() const { return table_->Attached<Table>(); }

bool AdminCall::Open() {
  // The trail that is passed here reaches the error value with the failure; OpenByFid has no path
  // and leaves it empty.
  Result<InodeRef> opened = tables().opener().OpenTable(path_, &trail_);
  if (!opened.ok()) return Check(opened.status());
  table_ = *std::move(opened);
  return true;
}

bool AdminCall::OpenByFid(const Fid& fid) {
  Result<InodeRef> opened = tables().opener().OpenTableWithFid(fid);
  if (!opened.ok()) return Check(opened.status());
  table_ = *std::move(opened);
  return true;
}

bool AdminCall::Check(Status status, const ExtendedError* extended) {
  // An extended error with a code outranks the status: even with an ok status, an ecode of 13
  // fails the call with 13. An ecode of 0 leaves the decision to the status.
  if (extended != nullptr && extended->has_ecode() && extended->ecode() != 0) {
    code_ = std::abs(static_cast<int>(extended->ecode()));
    policy_ =
        extended->has_esecuritypolicyid() ? static_cast<int>(extended->esecuritypolicyid()) : 0;
    return false;
  }
  // Success does not reset code_, so an earlier failure is still reported.
  if (status.ok()) return true;
  code_ = std::abs(status.code());
  return false;
}

jbyteArray AdminCall::Reply(const google::protobuf::MessageLite& message) {
  jbyteArray bytes = NewMessage(env_, message);
  if (bytes == nullptr) {
    env_->ExceptionClear();
    // Without this flag the caller gets a null array and code_ stays as it was.
    if (native_.replyEnomem) code_ = ENOMEM;
  }
  return bytes;
}

}  // namespace vorn::fs::jni

#pragma once

// The course of the administration natives of tables and key-value stores: the strings and arrays
// that Java gives, the thread's user, the table opened for the call and closed after it, the reply
// as the bytes of a message, and one report of a failure into the caller's error value, made when
// the call ends.

#include <jni.h>

#include <optional>
#include <string>

#include "base/fid.h"
#include "base/status.h"
#include "file/inode/inode_ref.h"
#include "proto/error.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace vorn::fs {
class Table;
class TableClient;
class VorClient;
}  // namespace vorn::fs

namespace vorn::fs::jni {

// What differs between the administration natives.
struct AdminNative {
  const char* noPath;         // Logged when the path cannot be read.
  bool flushingClose = true;  // The close flushes the table's puts, keeping a recorded failure.
  bool replyEnomem = false;   // A reply array that cannot be made is reported as ENOMEM.
};

class AdminCall {
 public:
  AdminCall(JNIEnv* env, const AdminNative& native, jobject errorValue)
      : env_(env), native_(native), errorValue_(errorValue) {}
  AdminCall(const AdminCall&) = delete;
  AdminCall& operator=(const AdminCall&) = delete;
  // Closes the table and reports the failure, if any.
  ~AdminCall();

  // The path; false, with the native's line and EINVAL, when it cannot be read.
  bool ReadPath(jstring path);
  const std::string& path() const { return path_; }

  // Logs `text` and fails the call with EINVAL.
  bool Refuse(const char* text, const std::string& argument = {});

  // The whole array as one message; false after `missing` (a null array) or `unparsable`.
  bool ReadMessage(jbyteArray array, google::protobuf::MessageLite* out, const char* missing,
                   const char* unparsable);
  // A string, or false after `missing`.
  bool ReadText(jstring text, const char* missing, std::string* out);

  // The client, with the user made the thread's; false with the failure reported.
  bool SetUser(jlong client, jobject user);
  // The client alone, for the natives that run as the thread's user.
  bool FindClient(jlong client);

  bool Open();  // The table at the path.
  bool OpenByFid(const Fid& fid);
  Table& table() const;
  const Fid& fid() const { return table_->fid(); }
  VorClient& client() const { return *client_; }
  TableClient& tables() const;

  // The outcome of the operation: false for a failure, which is reported at the end (with the
  // extended error's code and policy when it carries a code).
  bool Check(Status status, const ExtendedError* extended = nullptr);

  // The message's bytes as a new array; null, with ENOMEM when the native reports that.
  jbyteArray Reply(const google::protobuf::MessageLite& message);

  int code() const { return code_; }

 private:
  JNIEnv* const env_;
  const AdminNative& native_;
  const jobject errorValue_;
  std::string path_;
  std::string trail_;
  VorClient* client_ = nullptr;
  InodeRef table_;
  int code_ = 0;
  int policy_ = 0;
};

}  // namespace vorn::fs::jni

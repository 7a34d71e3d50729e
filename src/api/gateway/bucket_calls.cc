// The gateway's bucket and account calls: each copies its names, checks them, and runs the
// client's blocking operation as a task on the executor, as the client's own user.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/gateway/gateway_call.h"
#include "base/trace.h"
#include "objectstore/account_admin.h"
#include "objectstore/admin_texts.h"
#include "objectstore/bucket_admin.h"
#include "proto/cldbs3server.pb.h"
#include "security/identity.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

// A name must leave room for its terminator in the gateway's buffers.
constexpr size_t kNameRoom = 64;
constexpr size_t kParentPathRoom = 1024;
constexpr size_t kFailureTextRoom = 512;

// What one call keeps from its start until its call-back has returned: the failure text that the
// gateway reads, and the command text that nobody reads back.
struct AdminCall {
  std::array<char, kFailureTextRoom> failure{};
  std::string command;
  std::string error;

  AdminTexts texts() { return {.command = &command, .error = &error}; }

  // The operation's text, cut to the buffer.
  Status Keep(Status outcome) {
    const size_t length = std::min(error.size(), failure.size() - 1);
    std::memcpy(failure.data(), error.data(), length);
    failure[length] = '\0';
    return outcome;
  }
};

// A string that the call needs; absent ones and ones that do not fit are refused.
struct Text {
  const char* text;
  size_t room;
  bool required = true;
};

bool Acceptable(const Text& argument) {
  if (argument.text == nullptr) return !argument.required;
  return strnlen(argument.text, argument.room) < argument.room;
}

std::string Copy(const char* text) { return text != nullptr ? text : ""; }

// Refuses at once, before anything is queued: the failure text is not written.
int Refuse(GatewayDone cb, void* arg) {
  cb(arg, EINVAL);
  return 0;
}

// Hands out the failure text and queues `run` under `pool`; `after` runs once the gateway has been
// called back. Without an executor the gateway's pointer is left as it was, since the text would
// not outlive the call.
template <typename Run, typename After = void (*)(Status)>
int Submit(
    const char* pool, uint64_t fs, char** errText, GatewayDone cb, void* arg, Run run,
    After after = [](Status) {}) {
  auto call = std::make_shared<AdminCall>();
  char* const before = *errText;
  *errText = call->failure.data();
  VorClient& client = *GatewayClient(fs);
  const int queued = SubmitReported(
      pool, arg,
      [call, &client, run = std::move(run)]() mutable {
        const ScopedIdentity own{Identity()};  // The client's own user.
        return call->Keep(run(client, *call));
      },
      [call, cb, arg, after = std::move(after)](Status status) {
        cb(arg, status.code());
        after(status);
      });
  if (queued != 0) *errText = before;
  return queued;
}

}  // namespace

int CreateS3Bucket(uint64_t fs, const char* s1, const char* s2, const char* s3, const char* s4,
                   uint32_t n, bool flag, uint64_t value, bool* out, char** errText, GatewayDone cb,
                   void* arg) {
  if (fs == 0 || errText == nullptr ||
      !std::ranges::all_of(std::initializer_list<Text>{{s1, kParentPathRoom, false},
                                                       {s2, kNameRoom},
                                                       {s3, kNameRoom},
                                                       {s4, kNameRoom, false}},
                           Acceptable)) {
    return Refuse(cb, arg);
  }
  BucketCreateRequest bucket = {.parent_path = Copy(s1),
                                .bucket_name = s2,
                                .domain_name = s3,
                                .account_name = Copy(s4),
                                .account_id = static_cast<int32_t>(n),
                                .worm = flag,
                                .owner_uid = value};
  if (out != nullptr) bucket.inline_ec = *out;
  const std::string name = bucket.bucket_name;
  return Submit(
      "CreateBucket", fs, errText, cb, arg,
      [bucket = std::move(bucket)](VorClient& client, AdminCall& call) {
        VORN_DEBUG(Client, ">CreateS3Bucket %s", bucket.bucket_name);
        return BucketAdmin::Of(client).createS3Bucket(bucket, call.texts());
      },
      [name](Status status) {
        VORN_DEBUG(Client, "<CreateS3Bucket %s Done %d", name, status.code());
      });
}

int RemoveS3Bucket(uint64_t fs, const char* s1, const char* s2, char** errText, GatewayDone cb,
                   void* arg) {
  if (fs == 0 || errText == nullptr || !Acceptable({s1, kNameRoom}) ||
      !Acceptable({s2, kNameRoom})) {
    return Refuse(cb, arg);
  }
  return Submit(
      "RemoveBucket", fs, errText, cb, arg,
      [bucket = std::string(s1), domain = std::string(s2)](VorClient& client, AdminCall& call) {
        return BucketAdmin::Of(client).removeS3Bucket(bucket, domain, &call.error);
      });
}

int CreateS3Account(uint64_t fs, const char* s1, const char* s2, const void* props, int propsLen,
                    char** errText, GatewayDone cb, void* arg) {
  if (fs == 0 || errText == nullptr || props == nullptr || propsLen < 0 ||
      !Acceptable({s1, kNameRoom}) || !Acceptable({s2, kNameRoom})) {
    return Refuse(cb, arg);
  }
  auto properties = std::make_shared<S3AccountProperties>();
  if (!properties->ParseFromArray(props, propsLen)) return Refuse(cb, arg);
  return Submit("CreateAccount", fs, errText, cb, arg,
                [domain = std::string(s1), account = std::string(s2), properties](VorClient& client,
                                                                                  AdminCall& call) {
                  return AccountAdmin::Of(client).createS3Account(domain, account, *properties,
                                                                  call.texts());
                });
}

int DeleteS3Account(uint64_t fs, const char* s1, const char* s2, char** errText, GatewayDone cb,
                    void* arg) {
  if (fs == 0 || errText == nullptr || !Acceptable({s1, kNameRoom}) ||
      !Acceptable({s2, kNameRoom})) {
    return Refuse(cb, arg);
  }
  return Submit(
      "DeleteAccount", fs, errText, cb, arg,
      [domain = std::string(s1), account = std::string(s2)](VorClient& client, AdminCall& call) {
        return AccountAdmin::Of(client).deleteS3Account(domain, account, call.texts());
      });
}

}  // namespace vorn::fs

// The gateway's bucket and account calls: what they refuse before anything is queued, and what
// reaches the call-back of those that run.

#include <cerrno>
#include <functional>
#include <string>

#include "api/gateway/gateway_test.h"
#include "proto/cldbs3server.pb.h"
#include "proto/common.pb.h"

namespace vorn::test {
namespace {

using BucketCallsTest = ConnectedGatewayTest;

// A call that must call back with EINVAL before it returns, and leave the failure text alone.
void ExpectRefused(const std::string& what,
                   const std::function<int(char**, fs::GatewayDone, void*)>& call) {
  // The text pointer starts at a local byte and not at null, so the last check notices a call that
  // clears it as well as one that sets it.
  char untouched = 'x';
  char* text = &untouched;
  AsyncResult result;
  // A refused call still returns 0. The EINVAL travels through the call-back alone, so a caller
  // that looks only at the return value would take the call for accepted.
  EXPECT_EQ(call(&text, AsyncResult::Callback, &result), 0) << what;
  // Asked before Wait(), which would wait for a late call-back and so hide that the refusal did
  // not come at once.
  EXPECT_TRUE(result.done()) << what;
  EXPECT_EQ(result.Wait(), EINVAL) << what;
  EXPECT_EQ(text, &untouched) << what;
}

// Each case is named for the argument meant to be at fault, and ExpectRefused prints that name
// when a check fails.
TEST_F(BucketCallsTest, MissingLongAndUnparsableArgumentsAreRefusedAtOnce) {
  // Names are tried at 63 and 64 bytes and parents at 1023 and 1024, one byte on either side of
  // the limit. The shorter ones stand in as the other arguments of the 64-byte bucket case.
  const std::string name(63, 'n');
  const std::string tooLong(64, 'n');
  const std::string parent(1023, 'p');
  const std::string longParent(1024, 'p');
  // Serialized from the message type itself, so that in the case of the long account name it is
  // the name that is at fault and not the properties.
  const std::string props = fs::S3AccountProperties().SerializeAsString();
  // The variable has the name of the namespace. Calls such as fs::CreateS3Bucket still compile,
  // because the lookup of a name before :: ignores variables.
  const uint64_t fs = fs_;
  const struct {
    const char* what;
    std::function<int(char**, fs::GatewayDone, void*)> call;
  } cases[] = {
      {"no bucket",
       [&](char** t, fs::GatewayDone cb, void* a) {
         return fs::CreateS3Bucket(fs, nullptr, nullptr, "d", nullptr, 0, false, 0, nullptr, t, cb,
                                   a);
       }},
      {"no domain",
       [&](char** t, fs::GatewayDone cb, void* a) {
         return fs::CreateS3Bucket(fs, nullptr, "b", nullptr, nullptr, 0, false, 0, nullptr, t, cb,
                                   a);
       }},
      {"a bucket of 64 bytes",
       [&](char** t, fs::GatewayDone cb, void* a) {
         return fs::CreateS3Bucket(fs, parent.c_str(), tooLong.c_str(), "d", name.c_str(), 0, false,
                                   0, nullptr, t, cb, a);
       }},
      {"an account of 64 bytes",
       [&](char** t, fs::GatewayDone cb, void* a) {
         return fs::CreateS3Bucket(fs, nullptr, "b", "d", tooLong.c_str(), 0, false, 0, nullptr, t,
                                   cb, a);
       }},
      {"a parent of 1024 bytes",
       [&](char** t, fs::GatewayDone cb, void* a) {
         return fs::CreateS3Bucket(fs, longParent.c_str(), "b", "d", nullptr, 0, false, 0, nullptr,
                                   t, cb, a);
       }},
      {"no handle", [&](char** t, fs::GatewayDone cb,
                        void* a) { return fs::RemoveS3Bucket(0, "b", "d", t, cb, a); }},
      {"a removal's domain of 64 bytes",
       [&](char** t, fs::GatewayDone cb, void* a) {
         return fs::RemoveS3Bucket(fs, "b", tooLong.c_str(), t, cb, a);
       }},
      {"no properties",
       [&](char** t, fs::GatewayDone cb, void* a) {
         return fs::CreateS3Account(fs, "d", "7", nullptr, 0, t, cb, a);
       }},
      {"properties that do not parse",
       [&](char** t, fs::GatewayDone cb, void* a) {
         // The bytes are there and their length is given, so this case gets past a check for null
         // and has to fail in the parser.
         return fs::CreateS3Account(fs, "d", "7", "\xff\xff", 2, t, cb, a);
       }},
      {"an account of 64 bytes to create",
       [&](char** t, fs::GatewayDone cb, void* a) {
         return fs::CreateS3Account(fs, "d", tooLong.c_str(), props.data(),
                                    static_cast<int>(props.size()), t, cb, a);
       }},
      {"an account to delete without a domain",
       [&](char** t, fs::GatewayDone cb, void* a) {
         return fs::DeleteS3Account(fs, nullptr, "7", t, cb, a);
       }},
  };
  // The lambdas hold the strings above by reference, so they have to run while this test body is
  // still active.
  for (const auto& [what, call] : cases) ExpectRefused(what, call);
}

// The failure text as the gateway reads it: during its call-back.
struct TextAtCallBack {
  // The text is copied before the error is passed on. Once `done` is completed the waiting test
  // may go on and read `seen`, so the order of these steps must stay.
  static void Callback(void* self, int err) {
    auto* call = static_cast<TextAtCallBack*>(self);
    // A std::string must not be built from a null pointer, so null gets a marker of its own, which
    // also keeps it apart from an empty text.
    call->seen = *call->text != nullptr ? *call->text : "(null)";
    AsyncResult::Callback(&call->done, err);
  }

  char* text_ = nullptr;
  // Points at the member above, so an object of this type must stay where it is: a copy would
  // still point into the original.
  char** text = &text_;
  std::string seen;
  AsyncResult done;
};

TEST_F(BucketCallsTest, ABucketThatExistsCallsBackWithEexistAndTheOperationsText) {
  cluster_.objectstore().buckets().Put({.id = "d/b", .domain = "d", .name = "b"});
  TextAtCallBack call;
  ASSERT_EQ(fs::CreateS3Bucket(fs_, "/", "b", "d", nullptr, 7, false, 0, nullptr, call.text,
                               TextAtCallBack::Callback, &call),
            0);
  // Checked ahead of Wait(): the text pointer has to be set by the time the call returns, whether
  // or not the operation has ended.
  ASSERT_NE(call.text_, nullptr);
  EXPECT_EQ(call.done.Wait(), EEXIST);
  EXPECT_EQ(call.seen, "createS3Bucket Failed[b]: BucketExist");
}

TEST_F(BucketCallsTest, ARemovalOfABucketThatDoesNotExistGivesTheServicesAnswer) {
  TextAtCallBack call;
  // The longest name within the limit. The answer is ENOENT and not EINVAL, which shows that 63
  // bytes pass the length check.
  const std::string name(63, 'n');
  ASSERT_EQ(fs::RemoveS3Bucket(fs_, name.c_str(), "d", call.text, TextAtCallBack::Callback, &call),
            0);
  EXPECT_EQ(call.done.Wait(), ENOENT);
  EXPECT_EQ(call.seen, "");
  // No removal request reached the log, so the missing bucket was noticed before that request
  // would have been sent.
  EXPECT_EQ(
      log().Count({.program = fs::CldbS3ServerProgramId, .procedure = fs::S3RemoveBucketProc}), 0u);
}

}  // namespace
}  // namespace vorn::test

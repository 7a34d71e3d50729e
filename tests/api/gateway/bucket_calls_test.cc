// The gateway's bucket and account calls: what they refuse before anything is queued.

#include <cerrno>
#include <functional>
#include <string>

#include "api/gateway/gateway_test.h"
#include "proto/cldbs3server.pb.h"

namespace vorn::test {
namespace {

using BucketCallsTest = ConnectedGatewayTest;

// A call that must call back with EINVAL before it returns, and leave the failure text alone.
void ExpectRefused(const std::string& what,
                   const std::function<int(char**, fs::GatewayDone, void*)>& call) {
  char untouched = 'x';
  char* text = &untouched;
  AsyncResult result;
  EXPECT_EQ(call(&text, AsyncResult::Callback, &result), 0) << what;
  EXPECT_TRUE(result.done()) << what;
  EXPECT_EQ(result.Wait(), EINVAL) << what;
  EXPECT_EQ(text, &untouched) << what;
}

TEST_F(BucketCallsTest, MissingLongAndUnparsableArgumentsAreRefusedAtOnce) {
  const std::string name(63, 'n');
  const std::string tooLong(64, 'n');
  const std::string parent(1023, 'p');
  const std::string longParent(1024, 'p');
  const std::string props = fs::S3AccountProperties().SerializeAsString();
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
  for (const auto& [what, call] : cases) ExpectRefused(what, call);
}

// Names just short enough are queued, and the call-back comes with the operation's outcome.
TEST_F(BucketCallsTest, NamesThatFitAreQueuedWithTheFailureTextHandedOut) {
  const std::string name(63, 'n');
  char* text = nullptr;
  AsyncResult result;
  EXPECT_EQ(
      fs::RemoveS3Bucket(fs_, name.c_str(), name.c_str(), &text, AsyncResult::Callback, &result),
      0);
  ASSERT_NE(text, nullptr);
  result.Wait();
}

}  // namespace
}  // namespace vorn::test

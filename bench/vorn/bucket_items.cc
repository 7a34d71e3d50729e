// Object-store bucket creation, in the domain "bench" whose account 1 has its bucket volume: the
// stand-in program makes it, so each creation asks the CLDB for the parent and makes no volume.

#include <atomic>
#include <string>

#include "api/hdfs/fs_handle.h"
#include "base/check.h"
#include "items.h"
#include "objectstore/bucket_admin.h"

namespace vorn::bench {
namespace {

constexpr int kBucketsPerSample = 20;

std::vector<double> CreateBuckets(Session& session) {
  static std::atomic<int> next = 0;
  fs::VorClient* const client = *fs::ConnectedClientOf(session.fs);
  fs::BucketAdmin& buckets = fs::BucketAdmin::Of(*client);
  const auto start = Clock::now();
  for (int i = 0; i < kBucketsPerSample; ++i) {
    std::string error;
    const fs::Status created = buckets.createS3Bucket(
        {.bucket_name = "bench-" + std::to_string(next++), .domain_name = "bench", .account_id = 1},
        {.error = &error});
    VORN_CHECK(created.ok());
  }
  return {MicrosecondsSince(start) / kBucketsPerSample};
}

}  // namespace

std::vector<Item> BucketItems() {
  return {
      {.name = "bucket-create",
       .work = "createS3Bucket of a new bucket in a domain whose account volume exists, the "
               "parent given by the CLDB",
       .figures = {{"bucket", Scale::kLatency, Bar{.value = 50.0, .at_most = true}}},
       .sample = CreateBuckets},
  };
}

}  // namespace vorn::bench

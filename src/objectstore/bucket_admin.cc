#include "objectstore/bucket_admin.h"

#include "client/vor_client.h"

namespace vorn::fs {

BucketAdmin::BucketAdmin(VorClient& client) : client_(client) {}

BucketAdmin& BucketAdmin::Of(VorClient& client) { return client.Attached<BucketAdmin>(); }

Status BucketAdmin::createS3Bucket(const BucketCreateRequest&, const AdminTexts&) {
  return Status(ENOSYS);
}

Status BucketAdmin::removeS3Bucket(std::string_view, const std::optional<std::string>&,
                                   std::string*) {
  return Status(ENOSYS);
}

bool BucketAdmin::isBucketNameValid(std::string_view, std::string*) { return false; }

bool BucketAdmin::isValidIPAddress(std::string_view) { return false; }

Status BucketAdmin::lookupBucket(const std::optional<std::string>&, std::string_view,
                                 S3LookupBucketResponse*) {
  return Status(ENOSYS);
}

Status BucketAdmin::sendBucketDeleteToCldb(const std::optional<std::string>&, std::string_view,
                                           std::string_view, S3RemoveBucketResponse*) {
  return Status(ENOSYS);
}

Status BucketAdmin::CheckAndCreateVolBucketTable(std::string_view) { return Status(ENOSYS); }

}  // namespace vorn::fs

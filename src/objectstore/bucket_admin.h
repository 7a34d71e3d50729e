#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "objectstore/admin_texts.h"

// Object-store buckets: a directory with three tables, the volume's bucket list table beside it,
// and an entry at the object-store service that names the bucket, its domain and its account.
//
// The operations run on the caller's thread (or fiber) and act as its identity. A partly made
// bucket is not rolled back; creating it again reuses what exists.

namespace vorn::fs {

class FidMsg;
class S3LookupBucketResponse;
class S3RemoveBucketResponse;
class S3BucketCreateFinishResponse;
class VorClient;

// What a bucket is made from.
struct BucketCreateRequest {
  std::string parent_path;                 // Empty: the CLDB names the location.
  std::string bucket_name;                 // Must pass BucketAdmin::isBucketNameValid.
  std::optional<std::string> domain_name;  // Absent: left out of every request.
  std::string account_name;                // Sent with the create-finish request only.
  int32_t account_id = 0;                  // Sent when the location is asked.
  bool worm = false;
  uint64_t owner_uid = 0;
  std::optional<bool> inline_ec;  // Absent: not specified; else inline or not.
};

// One per client, attached on first use and owned by the client. It keeps nothing but the client,
// so any number of threads may call it at once. Replies and error texts are the caller's.
class BucketAdmin : public ClientAttachment {
 public:
  explicit BucketAdmin(VorClient& client);

  static BucketAdmin& Of(VorClient& client);

  // 0, or EEXIST when the service knows the bucket already (with "createS3Bucket Failed[b]:
  // BucketExist"), EINVAL for a bad name or a path that does not fit, else the failing step's code.
  Status createS3Bucket(const BucketCreateRequest& bucket, const AdminTexts& texts);

  // Removes the service's entry, then what the directory holds, then the directory.
  Status removeS3Bucket(std::string_view bucket_name, const std::optional<std::string>& domain_name,
                        std::string* error_text);

  // False with the reason in `error_text` (which may be null).
  static bool isBucketNameValid(std::string_view name, std::string* error_text);

  // A numeric IPv4 or IPv6 address, without any name lookup.
  static bool isValidIPAddress(std::string_view text);

  // The exchange's failure only; the reply's status says whether the bucket exists (0).
  Status lookupBucket(const std::optional<std::string>& domain_name, std::string_view bucket_name,
                      S3LookupBucketResponse* reply);

  // The exchange's failure or the reply's status.
  Status sendBucketDeleteToCldb(const std::optional<std::string>& domain_name,
                                std::string_view account_name, std::string_view bucket_name,
                                S3RemoveBucketResponse* reply);

  // Makes "BucketListTable" below `parent_location` unless it exists.
  Status CheckAndCreateVolBucketTable(std::string_view parent_location);

  // Where the CLDB puts the buckets of the domain's account, making the volume first when it is
  // missing. `inline_ec` tells whether that volume erasure-codes as it writes.
  struct ParentLocation {
    std::string path;
    bool inline_ec = false;
  };
  Result<ParentLocation> GetParentLocation(const BucketCreateRequest& bucket,
                                           const AdminTexts& texts);

  // The three tables of a bucket below `parent`/`bucket_name`; an existing one counts as made.
  struct BucketTables {
    Fid olt;
    Fid odt;
    Fid f2o;
  };
  Result<BucketTables> createBucketTables(std::string_view parent, std::string_view bucket_name);

  // One table with one family; an existing table counts as made. An object location table needs
  // `flag32`.
  struct BucketTable {
    std::string_view path;
    bool is_olt = false;
    bool flag32 = false;
    const char* family = "";
    bool flag28 = false;
  };
  Result<Fid> CreateTableForS3Bucket(std::string_view bucket_name, const BucketTable& table);

  // Registers the bucket at the file server of its parent, which tells the object-store service.
  struct BucketFids {
    Fid parent;
    Fid bucket_dir;
    BucketTables tables;
  };
  Status sendBucketCreateFinish(const BucketCreateRequest& bucket, const BucketFids& fids,
                                bool inline_ec, S3BucketCreateFinishResponse* reply);

 private:
  // EINVAL for a bad name; EEXIST when the service knows the bucket, or the lookup's failure.
  Status CheckBucketIsNew(const BucketCreateRequest& bucket, const AdminTexts& texts);
  // The bucket's directory below `parent`, made unless it exists, with the parent's file id.
  Result<BucketFids> MakeBucketDirectory(const std::string& parent, const std::string& name,
                                         const AdminTexts& texts);

  VorClient& client_;
};

}  // namespace vorn::fs

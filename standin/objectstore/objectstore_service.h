#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "standin/catalog.h"
#include "standin/net/service.h"
#include "standin/table.h"

namespace vorn::fs {
class S3BucketProperties;
namespace cldb {
class AeObjectStoreProperties;
}
}  // namespace vorn::fs

namespace vorn::standin {

class Cldb;
class FileService;

// An object-store account. The properties are kept as the client sent them, serialized.
struct AccountRecord {
  int32_t id = 0;
  std::string domain = {};
  std::string name = {};
  bool confirmed = false;  // Its creation was confirmed; until then another creation resumes it.
  bool removing = false;
};

// A bucket, by domain and name: "domain/name".
struct BucketRecord {
  std::string id = {};
  std::string domain = {};
  std::string name = {};
  std::string properties = {};  // A serialized fs::S3BucketProperties.
};

// What the object store knows of a volume that a volume command made for it.
struct ObjectStoreVolume {
  std::string id = {};  // The volume's name.
  int32_t account_id = 0;
  bool account_root = false;
  bool inline_ec = false;
};

// The object-store service of the CLDB nodes (program 6001), with what the CLDB and the file
// servers do for it: the bucket location (313), the volumes of an account (315) and the file
// servers' confirmation of a new bucket (404), which enters it here. Any thread.
//
// The domain of a bucket is that of the volume it lies in, read from the volume's mount path below
// "/var/objstore/domains/"; a bucket elsewhere, and a request without a domain, have the default
// domain "primary".
class ObjectStoreService {
 public:
  ObjectStoreService(Catalog& catalog, Cldb& cldb, FileService& file_servers);
  ~ObjectStoreService();

  Service& service() { return service_; }

  Table<AccountRecord>& accounts() { return accounts_; }
  Table<BucketRecord>& buckets() { return buckets_; }
  Table<ObjectStoreVolume>& volumes() { return volumes_; }

  // The number the next new account gets.
  void SetNextAccountId(int32_t id);

  // How the volumes of new accounts are to be made; replication 3 unless a test says otherwise.
  void SetVolumeProperties(const fs::cldb::AeObjectStoreProperties& properties);
  std::string volume_properties() const;  // Serialized.

  std::optional<fs::S3BucketProperties> FindBucket(std::string_view domain,
                                                   std::string_view name) const;

  // Where a bucket volume of the account lies, when the account has no root volume.
  static std::string BucketVolumeName(int32_t account_id);
  static std::string BucketVolumePath(std::string_view domain, int32_t account_id);
  static std::string RootVolumeName(int32_t account_id);

 private:
  struct Procedures;

  Catalog& catalog_;
  Table<AccountRecord> accounts_;
  Table<BucketRecord> buckets_;
  Table<ObjectStoreVolume> volumes_;

  mutable std::mutex mutex_;
  int32_t next_account_id_ = 1;    // Guarded by mutex_.
  std::string volume_properties_;  // Guarded by mutex_.

  Service service_;
};

}  // namespace vorn::standin

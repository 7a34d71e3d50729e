#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "client/attachments.h"
#include "objectstore/admin_texts.h"

// Object-store accounts: a root volume with a "meta" directory of eight tables, and any number of
// bucket volumes. Also the volume commands that bucket creation shares: building a create command,
// creating, mounting and removing volumes on the CLDB nodes, and a volume's event table.
//
// The operations run on the caller's thread (or fiber) and act as its identity. Nothing is rolled
// back; running a creation again completes it.

namespace vorn::fs {

class S3AccountProperties;
class TableAttr;
class VorClient;

namespace cldb {
class AeObjectStoreProperties;
class TierLookupResponse;
class VolumeLookupResponse;
}  // namespace cldb

// One per client, attached on first use and owned by the client. It keeps nothing but the client,
// so any number of threads may call it at once; two that make or remove the same account race as
// two administrators would.
class AccountAdmin : public ClientAttachment {
 public:
  explicit AccountAdmin(VorClient& client);

  static AccountAdmin& Of(VorClient& client);

  // Reserves the account at the object-store service, makes its root volume, directory and
  // tables, and confirms it.
  Status createS3Account(std::string_view domain_name, std::string_view account_name,
                         const S3AccountProperties& properties, const AdminTexts& texts);

  // Removes the account's bucket volumes, then its root volume, and confirms; a failing removal
  // ends it without a confirmation.
  Status deleteS3Account(std::string_view domain_name, std::string_view account_name,
                         const AdminTexts& texts);

  // The volume-create arguments; EINVAL for a value that may not stand in a command, or a text
  // longer than `texts.command_capacity` - 1 bytes.
  struct CreateCommand {
    int32_t account_id = 0;
    std::string_view mount_path;
    std::string_view volume_name;
    bool accounts_root = false;
    bool worm = false;
    bool inline_ec = false;
  };
  static Result<std::string> FillCreateCommandRequest(const CreateCommand& command,
                                                      const cldb::AeObjectStoreProperties& props,
                                                      size_t capacity);

  // Runs the create command `arguments`; a volume that the command reports failed but that exists
  // is mounted if need be.
  Status volumeCreate(const std::string& arguments, std::string_view volume_name,
                      std::string_view mount_path, const AdminTexts& texts);

  Status removeVolume(std::string_view volume_name, const AdminTexts& texts);

  // Makes the event table of a volume whose buckets use inline erasure coding.
  Status createPelkEventDB(std::string_view volume_name, std::string* error_text);

  // The root volume, its "meta" directory and the account's tables.
  Status createAccountMetaInfrastructure(std::string_view account_name, int32_t account_id,
                                         std::string_view domain_name,
                                         const cldb::AeObjectStoreProperties& props,
                                         const AdminTexts& texts);

  // Makes each of the eight tables that is missing; 0 when all are there.
  Status createAccountDbTables(int32_t account_id, std::string_view meta_path);

  // One table with the family "DefaultCf"; an existing table counts as made.
  Status createDBTable(std::string_view path, const TableAttr& attr);

  Status confirmS3AccountCreate(std::string_view account_name, std::string_view domain_name);

  // The reply's status holds the outcome.
  void getVolumeProperties(std::string_view volume_name, std::string* error_text,
                           cldb::VolumeLookupResponse* reply);
  void getTierProperties(uint32_t tier_id, std::string* error_text,
                         cldb::TierLookupResponse* reply);
  // Empty when the tier has none or cannot be read.
  std::string getTierMetaMountPath(uint32_t tier_id, std::string* error_text);

  Status createEventTable(std::string_view path, std::string* error_text);

 private:
  // Runs a volume command; the reply's status when no node took it.
  Status RunCommand(int command, const std::string& args, int* outcome);

  VorClient& client_;
};

}  // namespace vorn::fs

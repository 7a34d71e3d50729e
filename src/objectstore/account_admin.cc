#include "objectstore/account_admin.h"

#include "client/vor_client.h"

namespace vorn::fs {

AccountAdmin::AccountAdmin(VorClient& client) : client_(client) {}

AccountAdmin& AccountAdmin::Of(VorClient& client) { return client.Attached<AccountAdmin>(); }

Status AccountAdmin::createS3Account(std::string_view, std::string_view, const S3AccountProperties&,
                                     const AdminTexts&) {
  return Status(ENOSYS);
}

Status AccountAdmin::deleteS3Account(std::string_view, std::string_view, const AdminTexts&) {
  return Status(ENOSYS);
}

Result<std::string> AccountAdmin::FillCreateCommandRequest(const CreateCommand&,
                                                           const cldb::AeObjectStoreProperties&,
                                                           size_t) {
  return Status(ENOSYS);
}

Status AccountAdmin::volumeCreate(const std::string&, std::string_view, std::string_view,
                                  const AdminTexts&) {
  return Status(ENOSYS);
}

Status AccountAdmin::removeVolume(std::string_view, const AdminTexts&) { return Status(ENOSYS); }

Status AccountAdmin::createPelkEventDB(std::string_view, std::string*) { return Status(ENOSYS); }

}  // namespace vorn::fs

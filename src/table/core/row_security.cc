#include "table/core/row_security.h"

#include "base/status_codes.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "table/core/table.h"

namespace vorn::fs {

bool WantsEncryptedRows(const VorClient& client, const Table& table) {
  const Inode& inode = table.inode();
  return client.secure() && (inode.tableWireSecurity() || inode.layout().wireSecurityEnabled);
}

std::function<Status()> RefreshAttributes(VorClient& client, const Table& table) {
  return [&client, &table] {
    VorClntFileAttr attr;
    VORN_TRY(client.Attached<Attributes>().GetAttr(table.fid(), &attr, {.force_server = true}));
    // Attributes that still let the rows go in the clear would have them refused again, and
    // under hard mount for ever.
    if (!WantsEncryptedRows(client, table)) return Status(kErrPlainTextRefused);
    return Status::Ok();
  };
}

}  // namespace vorn::fs

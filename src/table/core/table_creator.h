#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class TableClient;
class TableAttr;
class TableAces;
class SetattrMsg;
class ExtendedError;

// A table to make in a directory that the caller has resolved, under a name that the caller has
// split off its path.
struct NewTable {
  std::string_view name;
  Fid parent;
  std::optional<std::string_view> user_name = {};  // Whose table it is; the caller's by default.
  uint32_t mode = 0;
  const TableAttr* attr = nullptr;
  const TableAces* aces = nullptr;
  int flag = -1;  // The attributes' user flag: -1 leaves it unset, 1 sets it, anything else clears.

  // Set when no server of the parent's container could be found, for the entries that negate.
  bool* no_server = nullptr;
};

// Makes tables, with one tablet or split at given keys. Waits; any thread or fiber. A user who
// cannot be resolved gets that code, and nothing is sent.
class TableCreator {
 public:
  explicit TableCreator(TableClient& tables) : tables_(tables) {}

  // One request makes the table and its entry. With `eerror`, an extended error in the reply is
  // the result, and is copied out.
  Result<Fid> CreateTableRPC(const NewTable& table, ExtendedError* eerror = nullptr);

  // The table without an entry, with a tablet for each range between the split keys, which must
  // ascend strictly (else EINVAL, unsent); then its entry. A failed step leaves what the earlier
  // ones made.
  Result<Fid> CreatePreSplitTableRPC(const NewTable& table,
                                     std::span<const std::string> split_keys);

  // The first two steps of that, with the owner and mode already in `sattr`.
  Result<Fid> CreatePreSplitOrphanTable(const NewTable& table, const SetattrMsg& sattr,
                                        std::span<const std::string> split_keys);

  // Gives the table `child` its name in the directory.
  Status DirConnectTable(const Fid& parent, std::string_view name, const Fid& child,
                         bool* no_server = nullptr);

 private:
  TableClient& tables_;
};

}  // namespace vorn::fs

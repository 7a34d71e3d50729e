#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "vorn/file_attr.h"
#include "vorn/readdir_options.h"

namespace vorn::fs {

class VorClient;

// The flags are the server's to interpret.
struct ReaddirLiteOptions {
  bool with_attributes = false;  // Request field 8.
  uint32_t max_entries = 0;      // 0 for the whole directory.
  uint64_t cookie = 0;           // Of the entry after which to go on.
  bool flag3 = false;
  bool flag10 = false;
  bool flag11 = false;
};

// Lists directories, as the current identity; both calls wait. They append one record to `entries`
// for each entry, with its name and cookie, and on a failure those of the earlier pages stay.
// `eod`, which may be null, learns whether the end was reached. EIO if the server's pages lead
// nowhere.
class DirectoryReader {
 public:
  explicit DirectoryReader(VorClient& client) : client_(client) {}

  // With attributes. A volume link has those of the volume's root, and is left out if they cannot
  // be had. `path` names the directory in the log; if it is a whole path from the root, the entries
  // also go into the file-id cache.
  Status Readdir(const Fid& dir, std::string_view path, std::vector<VorClntFileAttr>* entries,
                 const ReaddirOptions& options = {}, bool* eod = nullptr);

  // The entries as the server gives them, without "." and "..". `name` is only logged.
  Status ReaddirLite(const Fid& dir, std::string_view name, std::vector<VorClntFileAttr>* entries,
                     const ReaddirLiteOptions& options = {}, bool* eod = nullptr);

 private:
  VorClient& client_;
};

}  // namespace vorn::fs

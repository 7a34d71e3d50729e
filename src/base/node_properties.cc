/*
 * Loads the node's properties in four steps (open, fstat, read, parse). The first step that fails
 * prints a message and ends the load with a default NodeProperties, so a caller cannot tell a
 * failure from a file that holds the defaults.
 */
#include "base/node_properties.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/environment.h"
#include "base/error_text.h"
#include "base/files.h"
#include "base/format.h"
#include "proto/common.pb.h"

namespace vorn::fs {

NodeProperties GetNodeProperties() {
  const std::string name = VornClusterDefaults().nodepropsfilename();
  const std::string path = StrFormat("%s%s%s", VornHome(), "/server/data/", name);
  const Result<UniqueFd> fd = OpenFileToRead(path);
  if (!fd.ok()) {
    PrintFormat(stderr, "error opening %s. Using default, err=%s\n", path, fd.status());
    return {};
  }

  struct stat info;
  if (fstat(fd->get(), &info) != 0) {
    PrintFormat(stderr, "stat on file %s returned error: %s. Using default", path,
                ErrorText(errno));
    return {};
  }

  // The read gets a fixed limit, not the size that fstat found.
  const Result<std::string> bytes = ReadOpenedFile(fd->get(), path, kMaxSettingsFileSize);
  if (!bytes.ok()) {
    PrintFormat(stderr, "Could not read %s. Using default. err=%s\n", path, bytes.status());
    return {};
  }

  NodeProperties properties;
  if (!properties.ParseFromString(*bytes)) {
    PrintFormat(stderr, "Could not parse nodeProperties. %s might be corrupted, Using default\n",
                name);
    // Gives a fresh object, since a failed parse can leave `properties` partly filled.
    return {};
  }
  return properties;
}

bool GetNodeIsFips() { return GetNodeProperties().isfips(); }

}  // namespace vorn::fs

#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "standin/catalog.h"
#include "standin/fileserver/file_options.h"
#include "standin/fileserver/file_view.h"
#include "standin/net/service.h"

namespace vorn::standin {

// The file-server program of one cluster, with all its files. Every file server serves this one
// object, and answers for the containers that the catalog gives it.
class FileService {
 public:
  explicit FileService(Catalog& catalog, const FileOptions& options = {});
  ~FileService();

  Service& service() { return service_; }

  // The stored files, without requests and permission checks.
  FileView& files() { return files_; }

  FileSettings& settings();

  // For the other servers of the cluster that work on files.
  fileserver::State& state() { return *state_; }

  // Lets local reads and writes that name `shmid` use memory of a client in this process. It must
  // stay valid while such requests arrive.
  void ShareRegion(int32_t shmid, std::span<char> region);

 private:
  std::unique_ptr<fileserver::State> state_;
  FileView files_;
  Service service_;
};

}  // namespace vorn::standin

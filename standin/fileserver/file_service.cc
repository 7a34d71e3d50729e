/*
 * Puts the file-server program together: one state, a view that reaches it directly and a service
 * that reaches it through procedures. The constructor registers the procedures group by group, so
 * a new group needs its call here before requests can reach it.
 */
#include "standin/fileserver/file_service.h"

#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin {

// The view is given the state by reference, so `state_` must stay declared before `files_`.
FileService::FileService(Catalog& catalog, const FileOptions& options)
    : state_(std::make_unique<fileserver::State>(catalog, options)),
      files_(*state_),
      service_(fs::FileServerProgramId) {
  fileserver::Procedures procedures(service_, *state_);
  AddLookupProcedures(procedures);
  AddCreateProcedures(procedures);
  AddRemoveProcedures(procedures);
  AddAttributeProcedures(procedures);
  AddXAttrProcedures(procedures);
  AddVolumeProcedures(procedures);
  AddKeyValueProcedures(procedures);
  AddDanglingProcedures(procedures);
  AddContainerProcedures(procedures);
  AddChunkProcedures(procedures);
  AddClusterScanProcedures(procedures);
  AddReadProcedures(procedures);
  AddWriteProcedures(procedures);
}

FileService::~FileService() = default;

FileSettings& FileService::settings() { return state_->settings; }

void FileService::ShareRegion(int32_t shmid, std::span<char> region) {
  state_->regions.Put({shmid, region});
}

}  // namespace vorn::standin

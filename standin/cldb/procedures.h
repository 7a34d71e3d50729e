#pragma once

// The procedures of the CLDB, one file for each topic.
namespace vorn::standin {

class Cldb;

void AddContainerProcedures(Cldb& cldb);
void AddVolumeProcedures(Cldb& cldb);
void AddClusterProcedures(Cldb& cldb);
void AddIdentityProcedures(Cldb& cldb);

}  // namespace vorn::standin

#pragma once

#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "table/core/table_call.h"

namespace vorn::fs {

// The table-service operations and their lines. A line that needs more than the call's file id is
// written by the operation itself.

inline constexpr TableOp kGetTableAttrOp = {
    .procedure = GetTableSchemaProc,
    .is_update = false,
    .label = "GetTableAttr",
    .enter = "-- Enter GetTableAttr -- table %llu.%llu.%llu",
    .exit = "-- Exit GetTableAttr -- table %llu.%llu.%llu",
    .success = "GetTableAttr: success",
    .failure = "GetTableAttr failed for table error %s(%lld) for fid %llu.%llu.%llu"};

inline constexpr TableOp kListColumnFamilyOp = {
    .procedure = ColumnFamilyScanProc, .is_update = true, .label = "ListColumnFamily"};

inline constexpr TableOp kTabletLookupOp = {
    .procedure = TabletLookupProc, .is_update = false, .label = "LookupTabletRPC"};

inline constexpr TableOp kTabletListingOp = {
    .procedure = TabletLookupProc, .is_update = false, .label = "GetTabletsRPC"};

inline constexpr TableOp kPartitionLookupOp = {
    .procedure = GetPartitionSplitsProc, .is_update = true, .label = "LookupPartitionRPC"};

inline constexpr TableOp kOpenAttrsOp = {
    .procedure = GetTableOpenAttrsProc,
    .is_update = true,
    .label = "FetchOpenTableAttrs",
    .enter = "-- Enter FetchTableOpenAttrs -- table %llu.%llu.%llu",
    .exit = "-- Exit FetchTableOpenAttrs -- table %llu.%llu.%llu",
    .success = "FetchOpenTableAttrs: success for fid %llu.%llu.%llu",
    .failure_fid = "FetchOpenTableAttrs failed for fid %llu.%llu.%llu"};

inline constexpr TableOp kListIndexesOp = {
    .procedure = TableReplicaListProc, .is_update = true, .label = "GetTableIndices"};

inline constexpr TableOp kCreateTableOp = {
    .procedure = TableCreateProc, .is_update = true, .label = "CreateTable"};

inline constexpr TableOp kCraftTabletOp = {
    .procedure = TabletCraftProc, .is_update = true, .label = "CreateTablet"};

inline constexpr TableOp kDirConnectOp = {.procedure = DirConnectProc,
                                          .is_update = true,
                                          .label = "DirConnect",
                                          .program = kFileServerProgram};

// The put, with the lines it writes itself. Its rows go to the object-store index service when they
// carry its row information.
inline constexpr uint16_t kIndexRowProgram = 39;

inline constexpr TableOp kPutOp = {.procedure = PutProc, .is_update = true, .label = "DBPutRPC"};

inline constexpr TableOp kIndexPutOp = {
    .procedure = 1, .is_update = true, .label = "DBPutRPC", .program = kIndexRowProgram};

inline constexpr TableOp kGetOp = {.procedure = GetProc, .is_update = true, .label = "DBGetRPC"};

inline constexpr TableOp kMultiTabletGetOp = {
    .procedure = MultiTabletGetProc, .is_update = true, .label = "DBMultiTabletGetRPC"};

inline constexpr TableOp kScanOp = {.procedure = ScanProc, .is_update = true, .label = "DBScanRPC"};

inline constexpr uint16_t kStreamProgram = 37;

inline constexpr TableOp kLogCompactionEventOp = {
    .procedure = 7, .is_update = true, .label = "AddLogCompactionEvent", .program = kStreamProgram};

}  // namespace vorn::fs

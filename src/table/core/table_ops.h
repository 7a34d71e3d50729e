/*
 * Describes remote operations as compile-time constants that callers hand to TableCall with a file
 * id, a request and a reply. Each gives a procedure, is_update and a label; some add trace and
 * error lines, another program or master_only, and a field left out takes its default from
 * TableOp. Nothing here ties an operation to its message types, so the caller must pass the
 * request and reply that fit the procedure. The designated initialisers must keep the order in
 * which TableOp declares its fields, or the header does not compile.
 */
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

// is_update is true for this listing and for other reads below, such as the get and the scan, so
// it cannot be taken to mean that the operation changes data.
inline constexpr TableOp kListColumnFamilyOp = {
    .procedure = ColumnFamilyScanProc, .is_update = true, .label = "ListColumnFamily"};

// The family changes and the attribute change write their own lines, which depend on the reply.
inline constexpr TableOp kCreateFamilyOp = {
    .procedure = ColumnFamilyCreateProc, .is_update = true, .label = "CreateColumnFamily"};
inline constexpr TableOp kModifyFamilyOp = {
    .procedure = ColumnFamilyModifyProc, .is_update = true, .label = "ModifyColumnFamily"};
inline constexpr TableOp kDeleteFamilyOp = {
    .procedure = ColumnFamilyDeleteProc, .is_update = true, .label = "DeleteColumnFamily"};
inline constexpr TableOp kModifyTableAttrOp = {
    .procedure = AttrModifyProc, .is_update = true, .label = "ModifyTableAttr"};

// Shares its procedure with the tablet listing below; the label is what tells the two apart.
inline constexpr TableOp kTabletLookupOp = {
    .procedure = TabletLookupProc, .is_update = false, .label = "LookupTabletRPC"};

inline constexpr TableOp kTabletListingOp = {
    .procedure = TabletLookupProc, .is_update = false, .label = "GetTabletsRPC"};

inline constexpr TableOp kPartitionLookupOp = {
    .procedure = GetPartitionSplitsProc, .is_update = true, .label = "LookupPartitionRPC"};

// The failure line is in failure_fid, whose format takes just the three parts of the file id. The
// failure field used elsewhere has an error text and code before them, so a format cannot be moved
// from one field to the other unchanged.
inline constexpr TableOp kOpenAttrsOp = {
    .procedure = GetTableOpenAttrsProc,
    .is_update = true,
    .label = "FetchOpenTableAttrs",
    .enter = "-- Enter FetchTableOpenAttrs -- table %llu.%llu.%llu",
    .exit = "-- Exit FetchTableOpenAttrs -- table %llu.%llu.%llu",
    .success = "FetchOpenTableAttrs: success for fid %llu.%llu.%llu",
    .failure_fid = "FetchOpenTableAttrs failed for fid %llu.%llu.%llu"};

// Uses the same procedure as kListReplicasOp. The request decides what is listed: GetTableIndices
// sets getsindexes, and the label keeps the two apart.
inline constexpr TableOp kListIndexesOp = {
    .procedure = TableReplicaListProc, .is_update = true, .label = "GetTableIndices"};

inline constexpr TableOp kTabletSyncStateOp = {.procedure = TabletBucketReplTimeRequestProc,
                                               .is_update = true,
                                               .label = "DBCheckTabletSyncStateRPC"};

// One procedure serves both ways of making a table; the request's orphan field, set by
// CreatePreSplitOrphanTable, is what leaves out the directory entry.
inline constexpr TableOp kCreateTableOp = {
    .procedure = TableCreateProc, .is_update = true, .label = "CreateTable"};

inline constexpr TableOp kCraftTabletOp = {
    .procedure = TabletCraftProc, .is_update = true, .label = "CreateTablet"};

// The entry is made by the file server, so the program is named here. The procedure belongs to
// that program, and without the field the call would go to TableOp's default one.
inline constexpr TableOp kDirConnectOp = {.procedure = DirConnectProc,
                                          .is_update = true,
                                          .label = "DirConnect",
                                          .program = kFileServerProgram};

// The put, with the lines it writes itself. Its rows go to the object-store index service when they
// carry its row information.
inline constexpr TableOp kPutOp = {
    .procedure = PutProc, .is_update = true, .label = "DBPutRPC", .master_only = true};

// Has the same label as kPutOp, so the label does not show which of the two programs a put went
// to. The procedure number has meaning only within kIndexRowProgram.
inline constexpr TableOp kIndexPutOp = {.procedure = 1,
                                        .is_update = true,
                                        .label = "DBPutRPC",
                                        .program = kIndexRowProgram,
                                        .master_only = true};

inline constexpr TableOp kGetOp = {.procedure = GetProc, .is_update = true, .label = "DBGetRPC"};

inline constexpr TableOp kMultiTabletGetOp = {
    .procedure = MultiTabletGetProc, .is_update = true, .label = "DBMultiTabletGetRPC"};

inline constexpr TableOp kScanOp = {.procedure = ScanProc, .is_update = true, .label = "DBScanRPC"};

// The requests that change one row and are answered at once. They always go to the master.
inline constexpr TableOp kIncrementOp = {
    .procedure = IncrementProc, .is_update = true, .label = "DBIncrementRPC"};
inline constexpr TableOp kCheckAndPutOp = {
    .procedure = CheckAndPutProc, .is_update = true, .label = "DBCheckAndPutRPC"};
inline constexpr TableOp kAppendOp = {
    .procedure = AppendProc, .is_update = true, .label = "DBAppendRPC"};
inline constexpr TableOp kUpdateAndGetOp = {.procedure = UpdateAndGetProc,
                                            .is_update = true,
                                            .label = "DBUpdateAndGetRPC",
                                            .master_only = true};
inline constexpr TableOp kJsonUpdateAndGetOp = {.procedure = JsonUpdateAndGetProc,
                                                .is_update = true,
                                                .label = "DBJsonUpdateAndGetRPC",
                                                .master_only = true};

// The procedure number belongs to kStreamProgram, so the two must be changed together.
inline constexpr TableOp kLogCompactionEventOp = {
    .procedure = 7, .is_update = true, .label = "AddLogCompactionEvent", .program = kStreamProgram};

// The enter and exit formats take the three parts of the file id, here called a region; the
// failure format takes the error text and code before them. Changing the number or order of the
// placeholders would break the match with the arguments.
inline constexpr TableOp kSplitTabletOp = {
    .procedure = TabletSplitProc,
    .is_update = true,
    .label = "SplitTableRegion",
    .enter = "-- Enter SplitTableRegion -- region %llu.%llu.%llu",
    .exit = "-- Exit SplitTableRegion -- region %llu.%llu.%llu",
    .success = "SplitTableRegion success",
    .failure = "SplitTableRegion failed with error %s(%lld) for region %llu.%llu.%llu"};

// Called pack in the label and lines, but the procedure is the tablet compaction.
inline constexpr TableOp kPackTabletOp = {
    .procedure = TabletCompactProc,
    .is_update = true,
    .label = "PackTableRegion",
    .enter = "-- Enter PackTableRegion -- region %llu.%llu.%llu",
    .exit = "-- Exit PackTableRegion -- region %llu.%llu.%llu",
    .success = "PackTableRegion success",
    .failure = "PackTableRegion failed with error %s(%lld) for region %llu.%llu.%llu"};

inline constexpr TableOp kMergeTabletOp = {
    .procedure = TabletMergeProc,
    .is_update = true,
    .label = "MergeTableRegion",
    .enter = "-- Enter MergeTableRegion -- region %llu.%llu.%llu",
    .exit = "-- Exit MergeTableRegion -- region %llu.%llu.%llu",
    .success = "MergeTableRegion success",
    .failure = "MergeTableRegion failed with error %s(%lld) for region %llu.%llu.%llu"};

inline constexpr TableOp kTabletStatOp = {
    .procedure = TabletStatProc,
    .is_update = true,
    .label = "TabletStat",
    .enter = "-- Enter TabletStat -- table %llu.%llu.%llu",
    .exit = "-- Exit TabletStat -- table %llu.%llu.%llu",
    .success = "TabletStat: success",
    .failure = "TabletStat failed, error %s(%lld), tablet %llu.%llu.%llu"};

inline constexpr TableOp kSchemaRefreshOp = {
    .procedure = SchemaRefreshProc,
    .is_update = true,
    .label = "SchemaRefresh",
    .enter = "-- Enter SchemaRefresh -- region %llu.%llu.%llu",
    .exit = "-- Exit SchemaRefresh -- region %llu.%llu.%llu",
    .success = "SchemaRefresh: success",
    .failure = "SchemaRefresh failed, error %s(%lld) for fid %llu.%llu.%llu"};

// The replica and upstream operations write their own lines, which depend on the reply.
inline constexpr TableOp kAddReplicaOp = {
    .procedure = TableReplicaAddProc, .is_update = true, .label = "AddTableReplica"};
// Differs from kAddReplicaOp in the procedure alone; the label is the same, so it does not tell
// which of the two was sent.
inline constexpr TableOp kAddReplicaWithCopyOp = {
    .procedure = TableReplicaAddWithCopyProc, .is_update = true, .label = "AddTableReplica"};
inline constexpr TableOp kEditReplicaOp = {
    .procedure = TableReplicaEditProc, .is_update = true, .label = "EditTableReplica"};
inline constexpr TableOp kRemoveReplicaOp = {
    .procedure = TableReplicaRemoveProc, .is_update = true, .label = "RemoveTableReplica"};
// The other user of TableReplicaListProc; a change to that procedure's request or reply touches
// kListIndexesOp too.
inline constexpr TableOp kListReplicasOp = {
    .procedure = TableReplicaListProc, .is_update = true, .label = "ListTableReplicas"};
inline constexpr TableOp kReplicaStatsOp = {.procedure = TableReplicaStatsProc,
                                            .is_update = true,
                                            .label = "GetTableReplicationStatsOnCid"};
inline constexpr TableOp kAddUpstreamOp = {
    .procedure = TableUpstreamAddProc, .is_update = true, .label = "AddTableUpstream"};
inline constexpr TableOp kListUpstreamsOp = {
    .procedure = TableUpstreamListProc, .is_update = true, .label = "ListTableUpstreams"};
inline constexpr TableOp kRemoveUpstreamOp = {
    .procedure = TableUpstreamRemoveProc, .is_update = true, .label = "RemoveTableUpstream"};

}  // namespace vorn::fs

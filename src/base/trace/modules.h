/*
 * Defines the trace modules once, as a macro list from which the enumeration here and the tables
 * of names and levels in the source file are expanded. A module's id is its place in the list, so
 * the expansions agree as long as they all come from it. Lookups turn an id into its row and a
 * level into its name, and both accept values outside their tables. Since ids are shared, a row
 * inserted in the middle would renumber the ones after it; a new row belongs at the end, together
 * with a higher kModuleCount.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The trace modules in id order, which the whole platform shares: name, default level, and how a
// line shows its id.
#define VORN_TRACE_MODULES(X)              \
  X(Global, kInfo, kServer)                \
  X(RPC, kError, kServer)                  \
  X(MessageQueue, kError, kServer)         \
  X(CacheMgr, kInfo, kServer)              \
  X(IO, kInfo, kServer)                    \
  X(IOMgr, kInfo, kServer)                 \
  X(Transaction, kError, kServer)          \
  X(Log, kError, kServer)                  \
  X(Cleaner, kInfo, kServer)               \
  X(Allocator, kError, kServer)            \
  X(BTreeMgr, kError, kServer)             \
  X(BTree, kError, kServer)                \
  X(BTreeDelete, kError, kServer)          \
  X(BTreeOwnership, kInfo, kServer)        \
  X(VorServerFile, kError, kServer)        \
  X(VorServerDir, kInfo, kServer)          \
  X(YFSReadAhead, kInfo, kServer)          \
  X(Container, kInfo, kServer)             \
  X(ConAlloc, kInfo, kServer)              \
  X(Snapshot, kInfo, kServer)              \
  X(Util, kError, kServer)                 \
  X(CLDBHA, kInfo, kServer)                \
  X(Replication, kInfo, kServer)           \
  X(PunchHole, kInfo, kServer)             \
  X(KvStore, kInfo, kServer)               \
  X(Truncate, kError, kServer)             \
  X(Orphanage, kInfo, kServer)             \
  X(FileServer, kInfo, kServer)            \
  X(Heartbeat, kError, kServer)            \
  X(Defer, kError, kServer)                \
  X(ServerCommand, kInfo, kServer)         \
  X(Write, kError, kServer)                \
  X(DB, kInfo, kServer)                    \
  X(DBRpc, kInfo, kServer)                 \
  X(DBFilters, kInfo, kServer)             \
  X(HighLatency, kInfo, kServer)           \
  X(DBLocks, kError, kServer)              \
  X(DBMemIndex, kError, kServer)           \
  X(DBPermission, kInfo, kServer)          \
  X(DBRepl, kInfo, kServer)                \
  X(AceCache, kError, kClient)             \
  X(XAttr, kError, kClient)                \
  X(Quorel, kInfo, kServer)                \
  X(QuorelLG, kInfo, kServer)              \
  X(LogStream, kInfo, kServer)             \
  X(FileAccess, kInfo, kServer)            \
  X(FSProfile, kInfo, kServer)             \
  X(Resync, kInfo, kServer)                \
  X(SnapIdCache, kInfo, kServer)           \
  X(PolicyServerHA, kError, kServer)       \
  X(CldbS3ServerHA, kError, kServer)       \
  X(PolicyCache, kInfo, kServer)           \
  X(S3Server, kInfo, kServer)              \
  X(NFSD, kInfo, kNfs)                     \
  X(NFSDProfile, kInfo, kNfs)              \
  X(Cidcache, kError, kClient)             \
  X(Client, kError, kClient)               \
  X(Fidcache, kError, kClient)             \
  X(Fidmap, kError, kClient)               \
  X(Inode, kError, kClient)                \
  X(JniCommon, kError, kClient)            \
  X(Shmem, kError, kClient)                \
  X(Table, kError, kClient)                \
  X(FSCommon, kError, kClient)             \
  X(LibHdfsApi, kError, kClient)           \
  X(LibHdfsApiSupport, kError, kClient)    \
  X(LibHdfsFCClusterConf, kError, kClient) \
  X(FSCK, kInfo, kServer)                  \
  X(FsckInf, kInfo, kServer)               \
  X(Hoststats, kError, kClient)            \
  X(Tabletcache, kError, kClient)          \
  X(Replicator, kInfo, kClient)            \
  X(BulkLoadClient, kInfo, kClient)        \
  X(ApiCommon, kError, kClient)            \
  X(LibTableApi, kError, kClient)          \
  X(JniGateway, kInfo, kClient)            \
  X(ReadAhead, kError, kClient)            \
  X(StreamsClient, kError, kClient)        \
  X(StreamsProducer, kError, kClient)      \
  X(StreamsListener, kError, kClient)      \
  X(FuseAPI, kError, kClient)              \
  X(UidCache, kError, kClient)             \
  X(Fuse, kError, kClient)                 \
  X(Audit, kInfo, kClient)                 \
  X(Fusell, kError, kClient)               \
  X(FuseOps, kError, kClient)              \
  X(FuseOpsAsync, kError, kClient)         \
  X(FuseCommonAsync, kError, kClient)      \
  X(FuseSupportAsync, kError, kClient)     \
  X(FuseMonitor, kInfo, kClient)           \
  X(FuseIno, kError, kClient)              \
  X(FuseMain, kError, kClient)             \
  X(ProfileRpc, kInfo, kClient)            \
  X(NFSExport, kError, kClient)            \
  X(NFSHandle, kError, kClient)            \
  X(UniqCache, kError, kClient)            \
  X(DirentCache, kError, kClient)          \
  X(AuditStreams, kError, kClient)         \
  X(Volcache, kError, kClient)             \
  X(Pathcache, kError, kClient)            \
  X(TableMetrics, kError, kClient)         \
  X(VcdidMapMgr, kInfo, kClient)           \
  X(VcdIO, kInfo, kClient)                 \
  X(TRELGateway, kInfo, kClient)           \
  X(EC, kInfo, kClient)                    \
  X(TTokenCache, kInfo, kClient)           \
  X(FCDirentCache, kError, kClient)        \
  X(Kafka, kInfo, kServer)                 \
  X(Policycache, kError, kClient)          \
  X(DBPolicyManager, kInfo, kServer)       \
  X(TRELGatewayStm, kInfo, kClient)        \
  X(KVTable, kInfo, kClient)               \
  X(RDMA, kInfo, kServer)                  \
  X(TRELGatewayFcr, kInfo, kClient)        \
  X(MSI, kInfo, kClient)                   \
  X(StreamMetrics, kInfo, kClient)         \
  X(TRELGatewayIEC, kError, kClient)

namespace vorn::fs {

// A module at level N admits the lines of levels 0 to N.
enum class TraceLevel : uint8_t {
  // This is level 0, which a module admits at whatever level it is set to, so these lines cannot
  // be switched off by level.
  kFatal,  // Written out at once, with everything buffered. The process goes on.
  // A module at this level admits the values 0 and 1, so its warnings and informational lines are
  // dropped. Many rows of the list start here.
  kError,
  // No row of the list starts at this level; a module gets it only by request.
  kWarn,
  // This is the other level at which rows start. It admits everything but debug lines.
  kInfo,
  // No row starts here either, so debug lines stay off until the level of their module is raised.
  kDebug,
  // Its value is 5, above kDebug, so a module that really held it would admit every line.
  // SetModuleLevel therefore stores the default from the module's row instead. It has to stay
  // last, as the values also index the table of level names.
  kDefault,  // Only in a request for a level: the module's default.
};

// The values count up from 0 in list order: Global is 0, RPC is 1, MessageQueue is 2. One byte
// leaves room for 256 ids. A number cast to this type may name no module, which is why the lookups
// check the range.
enum class Module : uint8_t {
// The name of a row serves both as an enumerator here and, turned into a string, as the text in
// the module table. It must therefore be a valid identifier and occur only once.
#define VORN_MODULE_ENUMERATOR(name, level, family) name,
  VORN_TRACE_MODULES(VORN_MODULE_ENUMERATOR)
#undef VORN_MODULE_ENUMERATOR
};

// The third column of the list picks one of these. It affects how an id is shown, not which lines
// are admitted.
enum class IdFamily : uint8_t { kServer, kNfs, kClient };

// The members stand in the order in which the row macro fills them, so reordering them means
// changing that macro as well.
struct ModuleRow {
  // Points to a string literal, so it stays valid for the life of the process.
  const char* name;
  // The level at the start, and the one to which a request for kDefault returns.
  TraceLevel defaultLevel;
  IdFamily family;
};

// Written out by hand because the arrays and range checks need it. An assertion next to the module
// table stops the build if it differs from the number of rows.
inline constexpr size_t kModuleCount = 117;

// The module's row, or a placeholder for an id that no module has.
const ModuleRow& ModuleInfo(Module module);

// "FATAL" to "DEBUG", and "DEFAULT".
const char* LevelInfo(TraceLevel level);

// The level of that name, in any case.
std::optional<TraceLevel> ParseTraceLevel(std::string_view name);

}  // namespace vorn::fs

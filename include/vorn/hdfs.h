/* The file-system C interface of the Vorn client. C99, and usable from C++.
 *
 * Unless its comment says otherwise, a function gives 0 or a pointer on success, and -1 or NULL
 * with errno on failure. errno may also hold one of the cluster's own codes. A null or empty
 * argument, or a negative length, is EINVAL.
 *
 * A path is absolute, relative to the working directory, or a "vornfs:" URI whose host is ignored.
 * With the working directory it may have 1023 bytes; a longer one is ENAMETOOLONG. A symbolic link
 * that leads to another cluster is followed there.
 *
 * Every function may be called from any thread, and threads may share handles and open files. By
 * default a call waits for as long as the cluster cannot be reached.
 *
 * A child that the process forks after its first connect cannot use the library: there every
 * function that connects or takes a handle fails at once with ENOTRECOVERABLE, and the log says
 * why. Fork before the first connect, or exec in the child. */
#ifndef VORN_HDFS_H_
#define VORN_HDFS_H_

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tSize;   /* A count of bytes in one read or write. */
typedef int64_t tOffset; /* A position in a file, or a size. */
typedef uint16_t tPort;
typedef time_t tTime; /* Seconds since the epoch. */

typedef struct hdfs_internal* hdfsFS;       /* A connection to a cluster, as one user. */
typedef struct hdfsFile_internal* hdfsFile; /* An open file. */

/* ---- Connecting ---- */

/* Connects as the process's user, or on a secure cluster as the ticket's. `cluster` is "default",
 * a name from the clusters file, or the host of a CLDB that listens at `port`. Connections to one
 * cluster share a client, with its caches. End the handle with hdfsDisconnect. */
VORN_EXPORT hdfsFS hdfsConnect(const char* cluster, tPort port);

/* The same as another user. The user is ignored if the ticket does not allow impersonation, and so
 * are a null name and the uid -1. */
VORN_EXPORT hdfsFS hdfsConnectAsUser(const char* cluster, tPort port, const char* user);
VORN_EXPORT hdfsFS hdfsConnectAsUid(const char* cluster, tPort port, int uid);

/* The same with a client of the handle's own. */
VORN_EXPORT hdfsFS hdfsConnectNewInstance(const char* cluster, tPort port);
VORN_EXPORT hdfsFS hdfsConnectAsUserNewInstance(const char* cluster, tPort port, const char* user);

/* Frees the handle. Close its files first. */
VORN_EXPORT int hdfsDisconnect(hdfsFS fs);

/* Collects the arguments of a connect. It keeps the caller's strings without copying them. */
struct hdfsBuilder;

/* Free it with hdfsFreeBuilder, whether or not it was used to connect. */
VORN_EXPORT struct hdfsBuilder* hdfsNewBuilder(void);
VORN_EXPORT void hdfsFreeBuilder(struct hdfsBuilder* builder);

VORN_EXPORT void hdfsBuilderSetNameNode(struct hdfsBuilder* builder, const char* cluster);
VORN_EXPORT void hdfsBuilderSetNameNodePort(struct hdfsBuilder* builder, tPort port);
VORN_EXPORT void hdfsBuilderSetUserName(struct hdfsBuilder* builder, const char* user);
VORN_EXPORT void hdfsBuilderSetForceNewInstance(struct hdfsBuilder* builder);

/* These two are accepted and have no effect. The second returns 0 or a negated errno value. */
VORN_EXPORT void hdfsBuilderSetKerbTicketCachePath(struct hdfsBuilder* builder, const char* path);
VORN_EXPORT int hdfsBuilderConfSetStr(struct hdfsBuilder* builder, const char* key,
                                      const char* value);

/* Connects as hdfsConnectAsUser does. The builder stays the caller's. */
VORN_EXPORT hdfsFS hdfsBuilderConnect(struct hdfsBuilder* builder);

/* ---- Settings of the whole process ---- */

/* Loads the tickets in that file. Returns 0 or the errno value itself: EINVAL for a null or empty
 * path or for what is not a regular file (EISDIR for a directory), EFBIG for a file over 16 MiB or
 * a device. */
VORN_EXPORT int hdfsSetTicketAndKeyFile(const char* path);

/* How long a server may take to answer, from 30 to 904 seconds. */
VORN_EXPORT int hdfsSetRpcTimeout(int seconds);

/* Sets the number of writer threads, ahead of the first connect. Returns the number set before. */
VORN_EXPORT int hdfsSetThreads(int count);

/* The working directory is one for all handles. The getter returns `buffer`, or fails with ERANGE
 * if the directory and its terminator do not fit. */
VORN_EXPORT char* hdfsGetWorkingDirectory(hdfsFS fs, char* buffer, size_t bufferSize);
/* ENAMETOOLONG if the directory, after joining a relative path, has more than 1023 bytes. */
VORN_EXPORT int hdfsSetWorkingDirectory(hdfsFS fs, const char* path);

/* ---- Open files ---- */

/* Opens a file with O_RDONLY, O_WRONLY or O_RDWR. A writing open creates the file and its parents,
 * and TRUNCATES a file that exists unless O_APPEND is given, which starts at the end. `blockSize`
 * is a new file's chunk size: a multiple of 65536, or 0 for the default. `bufferSize` is ignored,
 * and replication is the volume's. EINVAL for any other access mode, with nothing opened; EACCES
 * without the permission. End it with hdfsCloseFile. */
VORN_EXPORT hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int bufferSize,
                                  short replication, tSize blockSize);

/* The same. For a writing open `createInfo`, unless null, gets the size in bytes that the server
 * reports with the creation, or 0. */
VORN_EXPORT hdfsFile hdfsOpenFile2(hdfsFS fs, const char* path, int flags, int bufferSize,
                                   short replication, tSize blockSize, int* createInfo);

/* Waits for buffered writes and reports their failure. Frees the file even then. */
VORN_EXPORT int hdfsCloseFile(hdfsFS fs, hdfsFile file);

/* The position of hdfsRead and hdfsWrite. It may lie beyond the end. */
VORN_EXPORT int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos);
VORN_EXPORT tOffset hdfsTell(hdfsFS fs, hdfsFile file);

/* Reads at the position, through a cache, and advances it. Returns the count, which is short only
 * at the end of the file. A failure leaves the position where it was. */
VORN_EXPORT tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length);

/* Reads at `position`, past the cache. Neither uses nor changes the file's position. */
VORN_EXPORT tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length);

/* Writes at the position and advances it. Returns `length` once the data is buffered; a later
 * failure to store it is reported by the next write, flush or close. */
VORN_EXPORT tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length);

/* The same at `position`. Neither uses nor changes the file's position. */
VORN_EXPORT tSize hdfsPwrite(hdfsFS fs, hdfsFile file, tOffset position, const void* buffer,
                             tSize length);

/* Waits until the servers have acknowledged every write so far. */
VORN_EXPORT int hdfsFlush(hdfsFS fs, hdfsFile file);

/* The WHOLE size of the file, wherever the position is; at most 2147483647. */
VORN_EXPORT int hdfsAvailable(hdfsFS fs, hdfsFile file);

/* 1 or 0. A file that is open for both answers 0 to each, as does a null one. */
VORN_EXPORT int hdfsFileIsOpenForRead(hdfsFile file);
VORN_EXPORT int hdfsFileIsOpenForWrite(hdfsFile file);

/* No file is opened with direct reads, so the first answers 0. */
VORN_EXPORT int hdfsFileUsesDirectRead(hdfsFile file);
VORN_EXPORT void hdfsFileDisableDirectRead(hdfsFile file);

/* Reads are not counted: every field is 0. */
struct hdfsReadStatistics {
  uint64_t totalBytesRead;
  uint64_t totalLocalBytesRead;
  uint64_t totalShortCircuitBytesRead;
  uint64_t totalZeroCopyBytesRead;
};

/* Free the record with hdfsFileFreeReadStatistics. */
VORN_EXPORT int hdfsFileGetReadStatistics(hdfsFile file, struct hdfsReadStatistics** stats);
VORN_EXPORT void hdfsFileFreeReadStatistics(struct hdfsReadStatistics* stats);

/* The total less the local bytes. */
VORN_EXPORT int64_t hdfsReadStatisticsGetRemoteBytesRead(const struct hdfsReadStatistics* stats);

/* ---- Names ---- */

/* 0 if the path exists. The second form asks the servers whatever is cached, and stays on the
 * handle's cluster. */
VORN_EXPORT int hdfsExists(hdfsFS fs, const char* path);
VORN_EXPORT int hdfsExists2(hdfsFS fs, const char* path);

/* Makes a directory and its parents. One that exists is a success; a file of that name is EEXIST.
 * `createInfo` is as in hdfsOpenFile2. */
VORN_EXPORT int hdfsCreateDirectory(hdfsFS fs, const char* path);
VORN_EXPORT int hdfsCreateDirectory2(hdfsFS fs, const char* path, int* createInfo);

/* Removes a file, a link or a directory; ENOTEMPTY unless it is empty or `recursive` is set. */
VORN_EXPORT int hdfsDelete(hdfsFS fs, const char* path, int recursive);

/* Replaces a file at `newPath`, and moves into a directory there. The old file is removed before
 * the rename, not atomically with it. Takes no URIs. EXDEV between volumes or clusters. */
VORN_EXPORT int hdfsRename(hdfsFS fs, const char* oldPath, const char* newPath);

/* Gives a file a further name; if `newPath` is a directory, its own name in there. Takes no URIs,
 * and stays on the handle's cluster. EISDIR for a directory, EEXIST if the name is taken. */
VORN_EXPORT int hdfsCreateHardlink(hdfsFS fs, const char* oldPath, const char* newPath);

/* Shortens a file, and RETURNS 1 on success. EPERM for a greater or negative length, EBUSY while
 * the file is open through this client, EISDIR for a directory. */
VORN_EXPORT int hdfsTruncateFile(hdfsFS fs, const char* path, tOffset newLength);

/* These three always fail with EOPNOTSUPP. */
VORN_EXPORT int hdfsCopy(hdfsFS srcFS, const char* src, hdfsFS dstFS, const char* dst);
VORN_EXPORT int hdfsMove(hdfsFS srcFS, const char* src, hdfsFS dstFS, const char* dst);
VORN_EXPORT int hdfsSetReplication(hdfsFS fs, const char* path, int16_t replication);

/* ---- Attributes ---- */

typedef enum tObjectKind {
  kObjectKindFile = 'F', /* Everything but a directory. */
  kObjectKindDirectory = 'D'
} tObjectKind;

/* The strings are never null. */
typedef struct hdfsFileInfo {
  tObjectKind mKind;
  char* mName; /* The absolute path. */
  tTime mLastMod;
  tOffset mSize;
  short mReplication;
  tOffset mBlockSize;
  char* mOwner; /* A name, or the number of an id that has none. */
  char* mGroup;
  short mPermissions;
  tTime mLastAccess;
} hdfsFileInfo;

/* Describes the path; a symbolic link is not followed. Free with hdfsFreeFileInfo(info, 1). */
VORN_EXPORT hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path);

/* Describes a directory's entries, without "." and "..". Free the array with hdfsFreeFileInfo. An
 * empty directory gives the count 0 and a pointer that is not null and needs no freeing. */
VORN_EXPORT hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* numEntries);

/* Frees the records and their strings. With a count below 1 it only sets errno. */
VORN_EXPORT void hdfsFreeFileInfo(hdfsFileInfo* info, int numEntries);

/* A null name, or the id -1, leaves that one as it is; one of the two must be given. */
VORN_EXPORT int hdfsChown(hdfsFS fs, const char* path, const char* owner, const char* group);
VORN_EXPORT int hdfsChown2(hdfsFS fs, const char* path, int uid, int gid);

/* Unlike the calls around it, this follows a symbolic link. */
VORN_EXPORT int hdfsChmod(hdfsFS fs, const char* path, short mode);

/* In seconds and in milliseconds. A time of 0 stays as it is; one of the two must be given. */
VORN_EXPORT int hdfsUtime(hdfsFS fs, const char* path, tTime mtime, tTime atime);
VORN_EXPORT int hdfsUtimeMillis(hdfsFS fs, const char* path, int64_t mtime, int64_t atime);

/* Sets an extended attribute such as "user.colour" to at least one byte. `flags` is ignored.
 * This call and the next stay on the handle's cluster. */
VORN_EXPORT int hdfsSetXattr(hdfsFS fs, const char* path, const char* name, int flags,
                             const char* value, int valueLength);

/* Copies the value, without a terminator, and returns its length; ERANGE if it does not fit. A null
 * buffer of length 0 only asks for the length. */
VORN_EXPORT int hdfsGetXattr(hdfsFS fs, const char* path, const char* name, char* buffer,
                             int bufferLength);

/* ---- Access-control entries ---- */

/* One expression such as "u:ann | g:staff" for each right, or null for no entry. */
typedef struct hdfsFileAces {
  char* readFile;
  char* writeFile;
  char* executeFile;
  char* addChild;
  char* deleteChild;
  char* lookupDir;
  char* readDir;
} hdfsFileAces;

/* The longest chain of symbolic links that the calls below follow, 8; a longer one is EINVAL. */
VORN_EXPORT extern const int MAX_SYMLINK_HEIGHT;

/* The spacing of the texts in the buffer of hdfsGetAces, 5. */
VORN_EXPORT extern const int PADDING_BUF_LEN;

/* Points the slots of the rights that have entries into `buffer`, and leaves the others alone. Each
 * text needs its length and twice PADDING_BUF_LEN, or the call fails with ERANGE. RETURNS 0 or the
 * errno value itself. These three calls take no URIs, and answer a null handle with EBADF. */
VORN_EXPORT int hdfsGetAces(hdfsFS fs, const char* path, void* buffer, int bufferLength,
                            hdfsFileAces* aces);

/* Sets the given entries; with `replaceAll` the others are dropped. With `recursive` it goes on
 * below a directory, following no link there, up to the first failure. RETURNS 0 or the errno value
 * itself. */
VORN_EXPORT int hdfsSetAces(hdfsFS fs, const char* path, const hdfsFileAces* aces, int replaceAll,
                            int recursive);

/* Drops all entries. */
VORN_EXPORT int hdfsDeleteAces(hdfsFS fs, const char* path);

/* ---- Where things are ---- */

/* The servers of each block of a range: result[block][server], both lists ended by null. EINVAL if
 * the range starts at or beyond the end of the file. Free it with hdfsFreeHosts. */
VORN_EXPORT char*** hdfsGetHosts(hdfsFS fs, const char* path, tOffset start, tOffset length);
VORN_EXPORT void hdfsFreeHosts(char*** blockHosts);

/* 256 MiB. */
VORN_EXPORT tOffset hdfsGetDefaultBlockSize(hdfsFS fs);

/* The block size of the path or of its nearest ancestor below the root, or else the default. */
VORN_EXPORT tOffset hdfsGetDefaultBlockSizeAtPath(hdfsFS fs, const char* path);

/* The cluster's disk space in bytes. */
VORN_EXPORT tOffset hdfsGetCapacity(hdfsFS fs);
VORN_EXPORT tOffset hdfsGetUsed(hdfsFS fs);

/* The bytes in the container that holds the path, at most 2147483647; 0 if that cannot be told. */
VORN_EXPORT int hdfsGetNameContainerSizeBytes(hdfsFS fs, const char* path);

/* The calls from here to markAsHostStats answer a null handle with EBADF. */

/* Write the path of a file id, given as numbers or as "cid.cinum.uniq", into `path`, which must
 * hold 1024 bytes. They give -1 for a bad argument, and otherwise RETURN 0 or the errno value. */
VORN_EXPORT int hdfsGetPathFromFid2(hdfsFS fs, uint32_t cid, uint32_t cinum, uint32_t uniq,
                                    char* path);
VORN_EXPORT int hdfsGetPathFromFidStr(hdfsFS fs, const char* fid, char* path);

/* Write the name of the index table (indexCid.indexCinum.indexUniq) of the table cid.cinum.uniq
 * into `name`, which must hold 1024 bytes. -1 for a bad argument, else RETURN 0 or the errno value:
 * ENOENT when the table has no such index. */
VORN_EXPORT int hdfsGetIndexNameFromFids(hdfsFS fs, uint32_t cid, uint32_t cinum, uint32_t uniq,
                                         uint32_t indexCid, uint32_t indexCinum, uint32_t indexUniq,
                                         char* name);

/* Free the name with free(). */
VORN_EXPORT char* hdfsGetVolumeName(hdfsFS fs, uint32_t volumeId);

/* ---- For the cluster's resident tools ---- */

/* Fetches the list of CLDBs anew. Returns 0 even if no CLDB answers. */
VORN_EXPORT int updateCldbInfo(hdfsFS fs);

/* When the file that records unreachable CLDBs was last changed; 0 if there is none. */
VORN_EXPORT tTime cldbInfoFileModTime(hdfsFS fs);

/* Marks the handle's client as that of the host-statistics service. */
VORN_EXPORT void markAsHostStats(hdfsFS fs);

/* ---- Calls that need a Java VM ----
 *
 * The C interface has none. Each of these fails with errno EINTERNAL and changes nothing. */

#define EINTERNAL 255

struct hadoopRzOptions;
struct hadoopRzBuffer;

/* These two return EINTERNAL. */
VORN_EXPORT int hdfsConfGetStr(const char* key, char** value);
VORN_EXPORT int hdfsConfGetInt(const char* key, int32_t* value);

VORN_EXPORT int hdfsDisableDomainSocketSecurity(void);
VORN_EXPORT tSize readDirect(hdfsFS fs, hdfsFile file, void* buffer, tSize length);
VORN_EXPORT struct hadoopRzOptions* hadoopRzOptionsAlloc(void);
VORN_EXPORT int hadoopRzOptionsSetSkipChecksum(struct hadoopRzOptions* options, int skip);
VORN_EXPORT int hadoopRzOptionsSetByteBufferPool(struct hadoopRzOptions* options,
                                                 const char* className);
VORN_EXPORT struct hadoopRzBuffer* hadoopReadZero(hdfsFile file, struct hadoopRzOptions* options,
                                                  int32_t maxLength);
VORN_EXPORT void hadoopRzBufferFree(hdfsFile file, struct hadoopRzBuffer* buffer);

/* These work on what the calls above would give. */
VORN_EXPORT void hdfsConfStrFree(char* value);
VORN_EXPORT void hadoopRzOptionsFree(struct hadoopRzOptions* options);
VORN_EXPORT int32_t hadoopRzBufferLength(const struct hadoopRzBuffer* buffer);
VORN_EXPORT const void* hadoopRzBufferGet(const struct hadoopRzBuffer* buffer);

#ifdef __cplusplus
}
#endif

#endif /* VORN_HDFS_H_ */

// Opening a file.

#include <fcntl.h>
#include <sys/stat.h>

#include "api/hdfs/file_handle.h"
#include "api/hdfs/path_argument.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/names/path_text.h"
#include "file/open/opening.h"
#include "file/paths/path_attributes.h"
#include "vorn/hdfs.h"

namespace vorn::fs {
namespace {

// A block size must be 0 or a multiple of this: 131072 passes, while 100000 leaves 34464 and is
// refused by Open.
constexpr tSize kBlockSizeUnit = 65536;

// The file servers' AccessRead and AccessModify.
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessModify = 4;

struct OpenArguments {
  int flags = 0;
  // Filled in by Open from the flags; hdfsOpenFile2 leaves it at the default.
  hdfsStreamType type = INPUT_STREAM;
  int16_t replication = 0;
  tSize block_size = 0;
  int* create_info = nullptr;
};

using OpenFile = std::unique_ptr<InodePlus>;

// Reading gives 1, writing gives 4, and a type that allows both gives 5.
uint32_t getVornAccessBits(hdfsStreamType type) {
  return (IsReadable(type) ? kAccessRead : 0) | (IsWritable(type) ? kAccessModify : 0);
}

// The caller's size wins, then the configured one. The result is 0 when neither is given, and
// OpenForWriting then leaves the chunk size out of the mask. Open has already refused negative
// sizes, which would turn huge here.
uint64_t ChunkSizeFor(tSize block_size) {
  const VorClientInitParams& params = Settings().params;
  return block_size == 0 && params.chunkSizePresentInConf ? params.chunkSize : block_size;
}

Result<OpenFile> OpenExisting(VorClient& client, hdfsStreamType type, std::string_view path,
                              bool overwrite) {
  VORN_ASSIGN(OpenFile file, open(client, type, path));

  // A creation empties only a file that has the name itself; this one lies behind a link.
  if (overwrite) {
    VORN_TRY(file->client().Attached<Attributes>().SetAttr(
        file->fid(), {.mask = kSetSize, .fileSize = 0}, {.check_owner = true}));
  }
  return file;
}

Result<OpenFile> OpenForWriting(VorClient& client, std::string_view path,
                                const OpenArguments& arguments) {
  path = WithoutFinalSlashes(path);
  if (!HasLastName(path)) return Status(EINVAL);

  const bool append = (arguments.flags & O_APPEND) != 0;
  const uint64_t chunk_size = ChunkSizeFor(arguments.block_size);
  uint64_t create_info = 0;
  // Without O_APPEND the file is opened to be overwritten, whatever the other flags say, so O_RDWR
  // alone also empties an existing file.
  const NewFile wanted = {.type = arguments.type,
                          .mode = getModeBits(ACCESSPERMS),
                          .overwrite = !append,
                          .replication = arguments.replication,
                          .chunkSize = chunk_size,
                          .attrMask = chunk_size != 0 ? kSetChunkSize : 0,
                          .createInfo = arguments.create_info != nullptr ? &create_info : nullptr};
  Result<OpenFile> file = create(client, path, wanted);
  // Taken from the creation before the EEXIST case, so the caller's value is written on failure
  // too and does not come from OpenExisting.
  if (arguments.create_info != nullptr) *arguments.create_info = static_cast<int>(create_info);

  if (file.status() == EEXIST) file = OpenExisting(client, wanted.type, path, wanted.overwrite);
  // Starts the file's own position at the end, whether the file was created or already there: with
  // a size of 500, the first hdfsWrite goes to 500.
  if (file.ok() && append) (*file)->Seek((*file)->inode().fileSize());
  return file;
}

// Checks that the user may open the file in its type, then sets up the read-ahead cache. On
// failure the file stays open, and Open closes it.
Status MakeReady(InodePlus& file, std::string_view path) {
  const int pages = file.getCacheSize();
  Status status =
      file.client().Attached<Attributes>().hasAccess(file.fid(), getVornAccessBits(file.type()));
  if (!status.ok()) {
    VORN_ERROR(LibHdfsApi, "Open failed for file %s, err %d", path, status.code());
    return status;
  }

  status = file.createRACache(pages);
  if (!status.ok()) VORN_ERROR(LibHdfsApi, "Unable to create ra cache for file %s", path);
  return status;
}

// The arguments are checked before the cluster is asked for the file, so a bad block size or bad
// flags cannot create or empty anything.
Result<hdfsFile> Open(hdfsFS fs, const char* given, OpenArguments arguments) {
  VORN_ASSIGN(VorClient* const client, Enter(fs));
  VORN_TRY(CheckPath(given));
  if (arguments.block_size < 0) return VORN_INVALID("blocksize cannot be negative");
  if (arguments.block_size % kBlockSizeUnit != 0) {
    return VORN_INVALID("blocksize should be either 0 or a multiple of 65536");
  }
  const Result<hdfsStreamType> type = getFileTypeFromFlags(arguments.flags);
  if (!type.ok()) return VORN_INVALID("flags should be O_RDONLY, O_WRONLY or O_RDWR");
  arguments.type = *type;
  VORN_ASSIGN(const std::string path, PathOrUri(given));

  // Only a writable type goes through creation; opening to read leaves a missing file missing.
  VORN_ASSIGN(OpenFile file, IsWritable(arguments.type) ? OpenForWriting(*client, path, arguments)
                                                        : open(*client, INPUT_STREAM, path));
  if (const Status status = MakeReady(*file, path); !status.ok()) {
    // The error of the close is dropped so that the caller sees why the open failed.
    file->closeFile(/*flush=*/true).IgnoreError();
    return status;
  }
  // The handle takes over the open file, and hdfsCloseFile is what releases both.
  return new hdfsFile_internal{std::move(file)};
}

}  // namespace
}  // namespace vorn::fs

using namespace vorn::fs;

hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int bufferSize, short replication,
                      tSize blockSize) {
  return hdfsOpenFile2(fs, path, flags, bufferSize, replication, blockSize, nullptr);
}

// bufferSize is accepted for the sake of the interface and has no effect. createInfo may be null,
// and then no creation figure is asked for.
hdfsFile hdfsOpenFile2(hdfsFS fs, const char* path, int flags, int /*bufferSize*/,
                       short replication, tSize blockSize, int* createInfo) {
  return ToC(Open(fs, path,
                  {.flags = flags,
                   .replication = replication,
                   .block_size = blockSize,
                   .create_info = createInfo}));
}

// Creating a file below a directory that Java names by its id, with the directories on the way.

#include <string>
#include <string_view>

#include "api/jni/fs/directories_by_fid.h"
#include "api/jni/fs/error_value.h"
#include "api/jni/fs/fid_native.h"
#include "api/jni/fs/java_files.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/names/close.h"
#include "file/names/file_creator.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "vorn/file_attr.h"

namespace vorn::fs::jni {
namespace {

// name_may_be_null keeps its default of false, so the code below may dereference the name once
// ReadFidStrings has succeeded.
constexpr FidNativeTexts kCreateFid = {"createFid failed, could not extract parent fid",
                                       "createFid failed, could not extract filename",
                                       "createFid failed, invalid fid, FID name length of 0",
                                       "createFid failed, invalid file, file name length of 0"};

// What both createFid natives pass on. The mask, mode and chunk size serve the new file and also
// the directories made on the way to it.
struct FileByFid {
  uint32_t mask;
  uint32_t mode;
  uint64_t chunk_size;
  bool overwrite;
};

// Empties the existing regular file that a create has opened; closes it if that fails.
Result<InodeRef> Overwrite(VorClient& client, InodeRef existing, const FidStrings& strings) {
  // The mask names the size alone, so this request carries no other attribute.
  const Status cut = client.Attached<Attributes>().SetAttr(
      existing->fid(), {.mask = kSetSize, .fileSize = 0}, {.flush_first = true});
  if (cut.ok()) return existing;
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kInfo,
                   "createFid: file with pfid %s and name %s already exists, truncate failed",
                   strings.parent, *strings.name);
  // A failure to close is ignored, because the caller is to hear why the truncation failed.
  Close(std::move(existing), /*flush=*/true).IgnoreError();
  return cut;
}

// The open file; without a handle when the name ends with a slash and names directories only.
Result<InodeRef> CreateBelow(VorClient& client, const Fid& parent, const FidStrings& strings,
                             const FileByFid& file) {
  // A view into the caller's strings, as are the names split from it, so `strings` has to outlive
  // this call. The last slash parts directories from file: "a/b/f" gives a and b, then f; "f"
  // gives no directories and the file goes straight into `parent`; "a/b/" gives a and b with no
  // file.
  const std::string_view name = *strings.name;
  const size_t slash = name.rfind('/');
  const std::string_view fileName = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::vector<std::string_view> directories =
      Components(slash == std::string_view::npos ? "" : name.substr(0, slash));
  // A name made of slashes only, such as "/", asks for nothing that could be made.
  if (directories.empty() && fileName.empty()) return Status(EINVAL);

  // Java passes no compress flag to createFid, unlike mkdirsFid, so directories on the way are
  // requested as compressed.
  const MkdirOptions directory = {
      .mode = file.mode, .mask = file.mask, .compress = true, .chunk_size = file.chunk_size};
  // ENOTDIR even for the last name, since a file that has it cannot hold the new one.
  const WalkedDirectories walked =
      MakeDirectories(client, parent, directories, directory, Status(ENOTDIR));
  VORN_TRY(walked.last.status());
  // Directories only: the last one decides. For "a/b/" an existing b is EEXIST, while a new b is a
  // success with an empty InodeRef, whether or not a was there.
  if (fileName.empty()) return walked.existed ? Result<InodeRef>(Status(EEXIST)) : InodeRef();

  VorClntFileAttr attrs;
  attrs.mask = file.mask;
  attrs.mode = file.mode;
  attrs.chunkSize = file.chunk_size;
  // The file goes into the last directory walked, which is `parent` when there were none.
  CreateResult made = client.Attached<FileCreator>().Create(*walked.last, fileName, attrs);
  if (made.status.ok()) return std::move(made.inode);
  // Only a regular file is emptied and taken over; another kind of entry stays as it is and the
  // caller gets EEXIST.
  if (made.status == EEXIST && file.overwrite && made.attr.IsRegular()) {
    return Overwrite(client, std::move(made.inode), strings);
  }
  // A failed create can still bring an open inode, that of the existing file. Nobody takes it over
  // here, so it is closed before the status goes back.
  if (made.inode) Close(std::move(made.inode), /*flush=*/true).IgnoreError();
  return made.status;
}

// Common to both natives: reads the strings, runs the create, then turns its result into a handle
// or an error.
jlong CreateFid(JNIEnv* env, jlong handle, jstring javaParent, jstring javaName,
                const FileByFid& file, jobject errorValue, jobject user) {
  const std::optional<FidStrings> strings =
      ReadFidStrings(env, kCreateFid, javaParent, javaName, errorValue);
  // ReadFidStrings has already logged the failure and set the error value.
  if (!strings) return 0;

  // In a lambda, so that the early returns of the macros leave only the lambda, and a failure of
  // any step reaches the one place below that reports it.
  Result<InodeRef> created = [&]() -> Result<InodeRef> {
    VORN_TRY(CheckFidStrings(kCreateFid, *strings));
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug,
                     " -- Enter JNI createFid -- parent fid = %s, file = %s", strings->parent,
                     *strings->name);
    // Has to come before CreateBelow: it makes `user` the identity of this thread, under which the
    // directories and the file are made.
    VORN_ASSIGN(const FidStart start, EnterAtFid(env, handle, strings->parent, user));
    return CreateBelow(*start.client, start.parent, *strings, file);
  }();

  jlong result = 0;
  if (created.ok()) {
    // An empty InodeRef means that only directories were made: Java gets 0 and an untouched
    // "error". So 0 alone does not prove a failure.
    if (*created) result = HoldFileForJava(std::move(*created));
  } else {
    SetError(env, errorValue, created.code());
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kInfo, "createFid failed for pfid %s, file %s",
                     strings->parent, *strings->name);
  }
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug,
                   "-- Exit JNI createFid -- parent fid %s, file %s, inode %p, err %d",
                   strings->parent, *strings->name, reinterpret_cast<void*>(result),
                   created.code());
  return result;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornClient_createFid(
    JNIEnv* env, jclass, jlong client, jstring parentFid, jstring name, jint mask, jint mode,
    jlong chunkSize, jobject errorValue, jobject user) {
  // Without overwrite an existing file is closed again and reported as EEXIST.
  return CreateFid(env, client, parentFid, name,
                   {static_cast<uint32_t>(mask), static_cast<uint32_t>(mode),
                    static_cast<uint64_t>(chunkSize), /*overwrite=*/false},
                   errorValue, user);
}

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornClient_createFid2(
    JNIEnv* env, jclass, jlong client, jstring parentFid, jstring name, jint mask, jint mode,
    jlong chunkSize, jboolean overwrite, jobject errorValue, jobject user) {
  return CreateFid(env, client, parentFid, name,
                   {static_cast<uint32_t>(mask), static_cast<uint32_t>(mode),
                    static_cast<uint64_t>(chunkSize), overwrite != JNI_FALSE},
                   errorValue, user);
}

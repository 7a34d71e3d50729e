// Creating, opening, shortening, removing and closing files.

#include <algorithm>
#include <optional>
#include <string>

#include "api/jni/fs/java_files.h"
#include "api/jni/fs/path_native.h"
#include "base/status_codes.h"
#include "base/trace/gtrace.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/names/close.h"
#include "file/names/directory_maker.h"
#include "file/names/file_creator.h"
#include "file/names/file_opener.h"
#include "file/paths/door_path.h"
#include "file/paths/path_attributes.h"
#include "file/paths/remove.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "vorn/file_attr.h"

namespace vorn::fs::jni {
namespace {

constexpr PathNativeTexts kCreate = {" -- Enter JNI Create -- %s", " -- Exit JNI Create -- %s",
                                     "Create failed, could not get path name",
                                     "Create failed, invalid path, NULL string"};
constexpr PathNativeTexts kOpen = {" -- Enter JNI Open -- %s", "-- Exit JNI Open -- %s",
                                   "Open failed, could not get path name ",
                                   "Open failed, invalid path, path name length of 0"};
// Truncate takes no user from Java and passes a null one below, hence sets_user is false.
constexpr PathNativeTexts kTruncate = {
    " -- Enter JNI Truncate -- %s ", " -- Exit JNI Truncate -- %s",
    "Truncate failed, could not get path name", "Truncate failed, could not get path name",
    /*sets_user=*/false};
constexpr PathNativeTexts kRemove = {" -- Enter JNI remove -- %s", " -- Exit JNI remove -- %s",
                                     "remove failed, could not get path name ",
                                     "remove failed, invalid path, path name length of 0"};

// The codes that a parent may well fail with, logged only for debugging.
constexpr int kUsualParentFailures[] = {EACCES, kErrCrossCluster, 10019, 20024};

// What Java asks of a create. Either of accept_existing and truncate_existing lets an existing
// regular file be taken over; the second also empties it first.
struct NewFile {
  VorClntFileAttr attrs;
  bool accept_existing;
  bool truncate_existing;
  bool create_parents;
};

// The trail of a parent on another cluster, with the final name after it.
std::string TrailWithName(const std::string& trail, std::string_view path) {
  // The trail covers the parent only, so the last part of the path is added, slash included: the
  // trail "/x/y" and the path "/link/dir/f" give "/x/y/f".
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? trail : trail + std::string(path.substr(slash));
}

// One create: the parent made sure of, then the file made in it. Each of the two is tried once
// more when a parent that the caches hold may be stale.
class Creation {
 public:
  // Keeps references to all three arguments, which must outlive the object. The create native uses
  // it as a temporary within one expression, while they are alive.
  Creation(VorClient& client, const std::string& path, const NewFile& file);
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;

  // Returns a handle that Java then holds, or 0 with the failure. An existing file that is taken
  // over gives both a handle and EEXIST.
  NativeResult<jlong> Run();

 private:
  // Nothing when the parent has been forgotten and the create starts again.
  std::optional<NativeResult<jlong>> Attempt();
  // Logs the failure and, for a parent on another cluster, adds the trail that Java needs to go on
  // there.
  NativeResult<jlong> ParentFailed(Status failure) const;
  // Decides what becomes of a file that was there already. The open inode is either closed or
  // handed to Java, so no path leaves it open without an owner.
  NativeResult<jlong> Existing(CreateResult existing) const;

  VorClient& client_;
  const std::string& path_;
  const NewFile& file_;
  // Used only to forget the cached parent before another attempt.
  DoorPath at_;
  // The path up to its last slash: "/a" for "/a/b", and empty for "/b".
  std::string parent_;
  std::string name_;
  // Written through chain_.trail_path while the parent is traversed, and read by ParentFailed.
  std::string trail_;
  // Holds a pointer to this object's own trail_. A copied Creation would still write into the
  // trail of the first, which is why copying is deleted.
  const ChainOptions chain_;
  // Separate from createRetry_, so that a retry spent on the parent leaves the create its own.
  StaleRetry parentRetry_;
  StaleRetry createRetry_;
};

// Prepares the options for missing parents from the attributes of the file: they get its mode,
// mask and chunk size, and are compressed only if the mask has kSetCompressed.
Creation::Creation(VorClient& client, const std::string& path, const NewFile& file)
    : client_(client),
      path_(path),
      file_(file),
      at_(Door::kJava, client, path),
      chain_{.directory = {.mode = file.attrs.mode,
                           .mask = file.attrs.mask,
                           .compress = (file.attrs.mask & kSetCompressed) != 0,
                           .chunk_size = file.attrs.chunkSize},
             .create_parents = file.create_parents,
             .trail_path = &trail_} {
  const size_t slash = path.rfind('/');
  VORN_DEBUG(JniCommon, "start = %s, end = %s", path.c_str(),
             slash == std::string::npos ? "(nil)" : path.c_str() + slash);
  // Without a slash the whole path becomes the parent and the name stays empty, which Run refuses.
  parent_ = slash == std::string::npos ? path : path.substr(0, slash);
  if (slash != std::string::npos) name_ = path.substr(slash + 1);
}

NativeResult<jlong> Creation::Run() {
  // Catches a path without a slash and one that ends with a slash, before a parent is made for it.
  if (name_.empty()) return {0, Status(EINVAL)};
  // Ends because Attempt returns nothing only when one of the two retries allowed it. With one
  // retry each, there are at most three passes.
  while (true) {
    if (std::optional<NativeResult<jlong>> done = Attempt()) return std::move(*done);
  }
}

std::optional<NativeResult<jlong>> Creation::Attempt() {
  VORN_DEBUG(JniCommon, "parent = %s, end = %s", parent_.c_str(), name_.c_str());
  // Done afresh in each attempt, so that after ForgetParent a new id is found and not the stale
  // one used again.
  const Result<Fid> parent =
      client_.Attached<DirectoryMaker>().TraverseAndCreateDirs(parent_, std::nullopt, chain_);
  if (!parent.ok()) {
    // A failure that is not put down to a stale cache, or that comes back after the retry, is
    // final.
    if (!parentRetry_.Allows(parent.status())) return ParentFailed(parent.status());
    at_.ForgetParent();
    return std::nullopt;
  }

  CreateResult made =
      client_.Attached<FileCreator>().Create(*parent, name_, file_.attrs, {.path = path_});
  if (made.status.ok()) {
    VORN_DEBUG(JniCommon, "<VornClient::create %s, inode %p", path_.c_str(),
               static_cast<const void*>(made.inode.get()));
    // Java holds the file from here on and must end it with closeFile.
    return NativeResult<jlong>{HoldFileForJava(std::move(made.inode))};
  }
  // Asked before the status is judged, since a stale parent can make the create itself fail though
  // the traversal succeeded.
  if (createRetry_.Allows(made.status)) {
    at_.ForgetParent();
    return std::nullopt;
  }
  // EEXIST alone needs a closer look, because the caller may have agreed to an existing file.
  if (made.status != EEXIST) return NativeResult<jlong>{0, made.status};
  return Existing(std::move(made));
}

NativeResult<jlong> Creation::ParentFailed(Status failure) const {
  const int code = failure.code();
  // Failures expected of a parent, such as EACCES or one on another cluster, would fill the log as
  // errors, so they go to the debug level.
  VORN_TRACE(
      JniCommon,
      std::ranges::count(kUsualParentFailures, code) != 0 ? TraceLevel::kDebug : TraceLevel::kError,
      "create failed, parent mkdir error = %d", code);
  // For other codes the trail stays empty.
  return {0, failure, code == kErrCrossCluster ? TrailWithName(trail_, path_) : std::string()};
}

// A regular file that the caller may take over; the caller gets it and EEXIST together.
NativeResult<jlong> Creation::Existing(CreateResult existing) const {
  const bool reuse = file_.accept_existing || file_.truncate_existing;
  // Consent to an existing file covers regular files only: a directory with the name is refused
  // even when accept_existing is set.
  if (!reuse || !existing.attr.IsRegular()) {
    VORN_ERROR(JniCommon, "Create failed for file %s, it already exists %s", path_.c_str(),
               existing.attr.IsDirectory() ? "as a directory" : "");
    // The inode may be absent, so it is tested first. A failure to close is ignored in favour of
    // EEXIST.
    if (existing.inode) Close(std::move(existing.inode), /*flush=*/true).IgnoreError();
    return {0, Status(EEXIST)};
  }
  if (file_.truncate_existing) {
    // The caller would write over the old content, believing the file empty.
    const Status cut = client_.Attached<Attributes>().SetAttr(
        existing.inode->fid(), {.mask = kSetSize, .fileSize = 0}, {.flush_first = true});
    // Without the truncation the file is not handed over: Java gets 0 and the error of the
    // truncation, not EEXIST.
    if (!cut.ok()) {
      VORN_ERROR(JniCommon, "Create failed for file %s, truncation error %d", path_.c_str(),
                 cut.code());
      Close(std::move(existing.inode), /*flush=*/true).IgnoreError();
      return {0, cut};
    }
  }
  // A handle and an error at once. A caller that looks at "error" alone would take this for a
  // failure and leave the file open.
  return {HoldFileForJava(std::move(existing.inode)), Status(EEXIST)};
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

// Creates a file and returns its handle, or 0. The unnamed int is ignored.
JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornClient_create(
    JNIEnv* env, jclass, jlong client, jstring path, jint mask, jint mode, jint,
    jboolean acceptExisting, jboolean truncateExisting, jshort replication, jlong chunkSize,
    jboolean createParents, jobject errorValue, jobject user) {
  // `attrs` starts from its defaults and gets four fields below; the others stay as they are.
  NewFile file = {.accept_existing = acceptExisting != JNI_FALSE,
                  .truncate_existing = truncateExisting != JNI_FALSE,
                  .create_parents = createParents != JNI_FALSE};
  file.attrs.mask = static_cast<uint32_t>(mask);
  file.attrs.mode = static_cast<uint32_t>(mode);
  file.attrs.replication = replication;
  file.attrs.chunkSize = static_cast<uint64_t>(chunkSize);
  // A status that arises before the Creation runs becomes handle 0, the same value that a failed
  // create gives.
  return RunPathNative<jlong>(
      env, kCreate, client, path, errorValue, user, [](Status) { return jlong{0}; },
      [&](VorClient& vorClient, const std::string& chars) {
        return Creation(vorClient, chars, file).Run();
      });
}

// Opens an existing file and returns the attributes object that stands for it in Java, or null.
// The unnamed int is ignored, so it has no influence on how the file is opened.
JNIEXPORT jobject JNICALL Java_com_vorn_fs_jni_VornClient_open(JNIEnv* env, jclass, jlong client,
                                                               jstring path, jint,
                                                               jobject errorValue, jobject user) {
  return RunPathNative<jobject>(
      env, kOpen, client, path, errorValue, user, [](Status) -> jobject { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jobject> {
        // Declared before the open, which fills it through the pointer, and passed on only with a
        // failure.
        std::string trail;
        Result<InodeRef> opened =
            vorClient.Attached<FileOpener>().Open(chars, {.file_only = true, .trail_path = &trail});
        // Logged before the file is moved to Java, while `opened` still has its pointer.
        VORN_DEBUG(JniCommon, "-- Exit JNI Open -- %s, inode %p, err %d", chars.c_str(),
                   opened.ok() ? static_cast<const void*>(opened->get()) : nullptr,
                   opened.ok() ? 0 : opened.code());
        if (!opened.ok()) return {nullptr, opened.status(), trail};
        return {GiveFileToJava(env, std::move(*opened))};
      });
}

// Sets the size of a file named by its path. With no user argument, null is passed in its place.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_truncate(JNIEnv* env, jclass, jlong client,
                                                                jstring path, jlong size,
                                                                jobject errorValue) {
  return RunPathNative<jint>(
      env, kTruncate, client, path, errorValue, nullptr,
      [](Status status) { return StatusResult(status); },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jint> {
        DoorPath at(Door::kJava, vorClient, chars);
        // Filled by truncate, for the log line only; Java does not get the id.
        Fid fid;
        const Status status = truncate(at, static_cast<uint64_t>(size), &fid);
        VORN_DEBUG(JniCommon, " -- Exit JNI Truncate -- %s %d.%d.%d", chars.c_str(), fid.cid,
                   fid.cinum, fid.uniq);
        return {StatusResult(status), status, at.trail_path()};
      });
}

// Removes a file, or a directory with its content if `recursive` is set. Here remove(at, ...) is
// picked by its DoorPath argument and is not the C library's function. The unnamed int is ignored.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_remove(JNIEnv* env, jclass, jlong client,
                                                              jstring path, jboolean recursive,
                                                              jint, jobject errorValue,
                                                              jobject user) {
  return RunPathNative<jint>(
      env, kRemove, client, path, errorValue, user, UserFailureResult,
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jint> {
        DoorPath at(Door::kJava, vorClient, chars);
        const Status status = remove(at, recursive != JNI_FALSE);
        return {StatusResult(status), status, at.trail_path()};
      });
}

// Ends Java's hold on a file and closes it. The client handle is ignored, since the file handle
// alone finds the inode.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_closeFile(JNIEnv*, jclass, jlong, jlong file,
                                                                 jboolean flush) {
  // Takes the reference out of Java's keeping first, so this function owns it whether or not the
  // close succeeds.
  InodeRef inode = TakeFileFromJava(file);
  if (!inode) {
    VORN_ERROR(JniCommon, "closeFile: unknown file handle %lld", static_cast<long long>(file));
    return EINVAL;
  }
  // Copied now, because Close consumes the inode and the exit line still needs the name.
  const std::string name = inode->name();
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Enter JNI closeFile -- %s", name.c_str());
  const Status status = Close(std::move(inode), flush != JNI_FALSE);
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Exit JNI closeFile -- %s", name.c_str());
  // Java is done with the file: what the thread has logged need not wait for the flusher.
  if (GTrace* const trace = GT.load()) trace->Buffer().Dump(/*flush=*/true);
  return StatusResult(status);
}

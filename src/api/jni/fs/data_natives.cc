// Reading and writing the pages of the Java client, and flushing, advising and closing files.

#include <sys/uio.h>

#include <array>
#include <climits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/jni/fs/class_set.h"
#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/java_files.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/fs/servers.h"
#include "api/jni/support/field.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "base/trace.h"
#include "cldb/container_cache.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/io/file_advice.h"
#include "file/io/read/file_read.h"
#include "file/io/write/file_write.h"
#include "file/names/close.h"
#include "file/names/file_opener.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/fileserver.pb.h"
#include "vorn/async/chunks.h"

namespace vorn::fs::jni {
namespace {

constexpr jlong kPageSize = 8192;
constexpr size_t kMaxReadRun = 64;
constexpr size_t kMaxWriteRun = 16;
constexpr jint kReadFailed = INT_MAX;

constinit Field g_pageId("pageId", "J");
constinit Field g_validStart("validStart", "I");
constinit Field g_validLen("validLen", "I");
constinit Field g_bbuf("bbuf", "Ljava/nio/ByteBuffer;");

constinit Field g_chunkCid("cid", "I");
constinit Field g_chunkCinum("cinum", "I");
constinit Field g_chunkUniq("uniq", "I");
constinit Field g_chunkOffset("offset", "J");

// What a page covers, with the memory that it points at.
struct PageRange {
  jlong id = 0;
  jint start = 0;
  jint length = 0;
  uint8_t* memory = nullptr;

  uint64_t offset() const { return static_cast<uint64_t>(id) * kPageSize + start; }
  uint64_t end() const { return offset() + length; }
};

enum class PageKind { kPage, kNull, kRefused };

// A page is refused when its range does not lie within a direct buffer of a page.
PageKind ReadPage(JNIEnv* env, jobjectArray pages, jsize index, PageRange* range) {
  const LocalRef page(env, env->GetObjectArrayElement(pages, index));
  if (!page) return PageKind::kNull;
  const jfieldID id = g_pageId.IdIn(env, page.get());
  const jfieldID start = g_validStart.IdIn(env, page.get());
  const jfieldID length = g_validLen.IdIn(env, page.get());
  const jfieldID bbuf = g_bbuf.IdIn(env, page.get());
  if (id == nullptr || start == nullptr || length == nullptr || bbuf == nullptr)
    return PageKind::kRefused;

  *range = {env->GetLongField(page.get(), id), env->GetIntField(page.get(), start),
            env->GetIntField(page.get(), length)};
  const LocalRef buffer(env, env->GetObjectField(page.get(), bbuf));
  if (!buffer) return PageKind::kRefused;
  range->memory = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer.get()));
  const jlong capacity = env->GetDirectBufferCapacity(buffer.get());
  if (range->memory == nullptr || range->id < 0 || range->start < 0 || range->length < 0 ||
      range->start + jlong{range->length} > std::min(capacity, kPageSize)) {
    VORN_ERROR(JniCommon, "Page %d: range %d+%d outside its buffer", index, range->start,
               range->length);
    return PageKind::kRefused;
  }
  return PageKind::kPage;
}

// The pages of one request: those that follow each other, up to `limit`. A null page ends the
// pages of a read, after the run before it; a write refuses it.
class Runs {
 public:
  enum class OnNull { kEnd, kRefuse };

  Runs(JNIEnv* env, jobjectArray pages, size_t limit, OnNull on_null)
      : env_(env),
        pages_(pages),
        count_(pages != nullptr ? env->GetArrayLength(pages) : 0),
        limit_(limit),
        on_null_(on_null) {}

  jsize count() const { return count_; }
  bool refused() const { return refused_; }
  bool FirstIsNull() const {
    return count_ > 0 && !LocalRef(env_, env_->GetObjectArrayElement(pages_, 0));
  }

  // The next run, empty once the pages are used up or one is refused. `follows` says whether a
  // page may join the run after another.
  template <typename Follows>
  std::span<iovec> Next(uint64_t* offset, Follows follows) {
    size_t used = 0;
    std::optional<PageRange> previous;
    while (!ended_ && next_ < count_ && used < limit_) {
      PageRange page;
      const PageKind kind = ReadPage(env_, pages_, next_, &page);
      if (kind == PageKind::kNull && on_null_ == OnNull::kEnd) {
        ended_ = true;
        break;
      }
      if (kind != PageKind::kPage) {
        refused_ = true;
        return {};
      }
      if (previous && !follows(*previous, page)) break;
      if (!previous) *offset = page.offset();
      vector_[used++] = {page.memory + page.start, static_cast<size_t>(page.length)};
      previous = page;
      ++next_;
    }
    return {vector_.data(), used};
  }

 private:
  JNIEnv* const env_;
  const jobjectArray pages_;
  const jsize count_;
  const size_t limit_;
  const OnNull on_null_;
  jsize next_ = 0;
  bool ended_ = false;
  bool refused_ = false;
  std::array<iovec, kMaxReadRun> vector_{};
};

uint64_t LengthOf(std::span<const iovec> run) {
  uint64_t total = 0;
  for (const iovec& each : run) total += each.iov_len;
  return total;
}

// A file that Java holds and may read and write.
Inode* UsableFile(jlong handle) {
  Inode* inode = JavaFile(handle);
  return inode != nullptr && inode->isValid() && inode->attributes().IsRegular() ? inode : nullptr;
}

void ReadChunkFid(JNIEnv* env, jobject chunk, SecondaryFid* out) {
  if (chunk == nullptr || g_chunkOffset.IdIn(env, chunk) == nullptr) return;
  const jlong index = env->GetLongField(chunk, g_chunkOffset.IdIn(env, chunk));
  if (index < 0) return;
  out->chunkIndex = static_cast<uint64_t>(index);
  if (const jfieldID cid = g_chunkCid.IdIn(env, chunk)) out->fid.cid = env->GetIntField(chunk, cid);
  if (const jfieldID cinum = g_chunkCinum.IdIn(env, chunk)) {
    out->fid.cinum = env->GetIntField(chunk, cinum);
  }
  if (const jfieldID uniq = g_chunkUniq.IdIn(env, chunk)) {
    out->fid.uniq = env->GetIntField(chunk, uniq);
  }
}

void WriteChunkFid(JNIEnv* env, jobject chunk, const SecondaryFid& fid) {
  if (chunk == nullptr) return;
  g_chunkOffset.Set(
      env, chunk,
      fid.chunkIndex == SecondaryFid::kNoChunk ? jlong{-1} : static_cast<jlong>(fid.chunkIndex));
  g_chunkCid.Set(env, chunk, static_cast<jint>(fid.fid.cid));
  g_chunkCinum.Set(env, chunk, static_cast<jint>(fid.fid.cinum));
  g_chunkUniq.Set(env, chunk, static_cast<jint>(fid.fid.uniq));
}

// Where the servers of the parent's container are, as Java knows it.
Status AddServers(JNIEnv* env, VorClient& client, uint32_t cid, jobjectArray addresses,
                  jintArray ports) {
  VORN_ASSIGN(const std::vector<ServerAddress> servers, ReadServers(env, addresses, ports));
  if (cid != 0 && !servers.empty()) {
    client.Attached<FileOpener>().AddIpsToCache(cid, servers, "readRPC for OpenFid2");
  }
  return Status::Ok();
}

struct ReadRequest {
  jlong file;
  jobjectArray pages;
  jlong intendReadTillOffset;
  jobject chunkFid;
  jstring parentFid;
  jobjectArray addresses;
  jintArray ports;
  jstring name;
  jobject errorValue;
  jobject attributes;
  jobject user;
};

// What a read names besides its pages, taken from Java before the first run.
struct ReadTarget {
  Fid parent;  // Of the file to open, when there is no handle; container 0 without one.
  std::optional<std::string> name;
  SecondaryFid chunk;
};

// Nothing when the call goes on; else what it returns.
std::optional<jint> LoadTarget(JNIEnv* env, VorClient& client, const ReadRequest& request,
                               ReadTarget* target) {
  if (request.parentFid != nullptr) {
    const std::string text = ReadString(env, request.parentFid).value_or("");
    const std::optional<Fid> parsed = Fid::Parse(text);
    if (!parsed) {
      VORN_ERROR(JniCommon, "Could not parse fid %s", text.c_str());
      VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Exit JNI readRPC -- Invalid pfid %s",
                       text.c_str());
      return 0;
    }
    target->parent = *parsed;
  }
  if (!AddServers(env, client, target->parent.cid, request.addresses, request.ports).ok()) {
    VORN_ERROR(JniCommon, "readRPC: server addresses and ports do not fit");
    return kReadFailed;
  }
  if (request.name != nullptr) target->name = ReadString(env, request.name);
  ReadChunkFid(env, request.chunkFid, &target->chunk);
  return std::nullopt;
}

// The file that the runs read, and what they have read of it.
struct ReadProgress {
  Inode* inode = nullptr;  // Null until the first run opens it, when the call named none.
  InodeRef opened;         // By the first run, if there was no file.
  uint64_t total = 0;
  bool eof = false;
};

Status ReadRun(VorClient& client, const ReadRequest& request, ReadTarget& target, uint64_t offset,
               std::span<iovec> run, ReadProgress* progress) {
  const uint64_t length = LengthOf(run);
  Inode* inode = progress->inode;
  if (inode != nullptr) inode->FlushBuffers(offset + length, /*wait=*/true).IgnoreError();
  Result<ReadOutcome> read =
      ReadRPC(client, {.inode = inode,
                       .offset = offset,
                       .length = static_cast<uint32_t>(length),
                       .iovs = run,
                       .intendReadTillOffset = static_cast<uint64_t>(request.intendReadTillOffset),
                       .secondaryFid = &target.chunk,
                       .fid = inode == nullptr ? target.parent : Fid(),
                       .name = inode == nullptr ? target.name : std::nullopt});
  VORN_DEBUG(JniCommon, "1:RPC: off %llu, pages %zu, byteRead %lld, eof %d",
             static_cast<unsigned long long>(offset), run.size(),
             read.ok() ? static_cast<long long>(read->bytes) : -read.code(),
             read.ok() && read->eof);
  VORN_TRY(read.status());
  if (inode == nullptr && read->opened) {
    progress->opened = std::move(read->opened);
    progress->inode = progress->opened.get();
  }
  progress->total += read->bytes;
  progress->eof = read->eof || read->bytes < length;
  return Status::Ok();
}

// Reads run after run until the pages or the file end. False when a read fails or a page is
// refused; a file that the first run opened is closed again.
bool ReadRuns(VorClient& client, const ReadRequest& request, const std::string& who,
              ReadTarget& target, Runs& runs, ReadProgress* progress) {
  const auto follows = [](const PageRange& previous, const PageRange& next) {
    return next.offset() == previous.end();
  };
  const auto abandon = [progress] {
    if (progress->opened) Close(std::move(progress->opened), /*flush=*/false).IgnoreError();
    return false;
  };
  uint64_t offset = 0;
  for (std::span<iovec> run; !progress->eof && !(run = runs.Next(&offset, follows)).empty();) {
    if (const Status status = ReadRun(client, request, target, offset, run, progress);
        !status.ok()) {
      VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Exit JNI readRPC -- %s err = %d",
                       who.c_str(), status.code());
      return abandon();
    }
  }
  return runs.refused() ? abandon() : true;
}

// Tells Java the chunk, the handle and the file's attributes, and encodes the byte count.
jint ReportRead(JNIEnv* env, const ReadRequest& request, const SecondaryFid& chunk,
                ReadProgress& progress, const std::string& who) {
  WriteChunkFid(env, request.chunkFid, chunk);
  const jlong handle = progress.opened ? HoldFileForJava(std::move(progress.opened)) : request.file;
  SetFilePtr(env, request.errorValue, handle);
  if (request.attributes != nullptr && progress.inode != nullptr) {
    FillInodeAttr(env, request.attributes, *progress.inode, handle);
  }
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Exit JNI readRPC -- %s ", who.c_str());
  const uint64_t total = progress.total;
  return progress.eof ? static_cast<jint>(~total) : static_cast<jint>(total);
}

jint Read(JNIEnv* env, VorClient& client, const ReadRequest& request) {
  const Inode* named = JavaFile(request.file);
  const std::string who = named != nullptr ? named->name() : "for openFid2";
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Enter JNI readRPC -- %s ", who.c_str());
  Inode* inode = nullptr;
  if (request.file != 0 && (inode = UsableFile(request.file)) == nullptr) {
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Exit JNI readRPC -- %s, Invalid inode",
                     who.c_str());
    return kReadFailed;
  }
  Runs runs(env, request.pages, kMaxReadRun, Runs::OnNull::kEnd);
  if (runs.count() <= 0) {
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Exit JNI readRPC -- %s numPages <= 0",
                     who.c_str());
    return 0;
  }
  if (runs.FirstIsNull()) {
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Exit JNI readRPC -- %s NULL page",
                     who.c_str());
    return 0;
  }
  // A refused user must not read as a count of bytes.
  if (!SetThreadUser(env, client, request.user).ok()) return kReadFailed;

  ReadTarget target;
  if (const std::optional<jint> early = LoadTarget(env, client, request, &target)) return *early;
  ReadProgress progress = {.inode = inode};
  if (!ReadRuns(client, request, who, target, runs, &progress)) return kReadFailed;
  return ReportRead(env, request, target.chunk, progress, who);
}

jint Write(JNIEnv* env, VorClient& client, Inode& inode, jobjectArray pages, jlong flushOffset,
           bool sync, jobject user) {
  const std::string who = inode.name();
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Enter JNI writeRPC -- %s", who.c_str());
  if (const Status set = SetThreadUser(env, client, user); !set.ok()) return UserFailureResult(set);

  Runs runs(env, pages, kMaxWriteRun, Runs::OnNull::kRefuse);
  if (runs.count() <= 0) return -EINVAL;
  const auto follows = [](const PageRange& previous, const PageRange& next) {
    return next.id == previous.id + 1 && previous.start + previous.length == kPageSize &&
           next.start == 0;
  };
  uint64_t offset = 0;
  for (std::span<iovec> run; !(run = runs.Next(&offset, follows)).empty();) {
    if (const Status status = WriteBuffered(inode, offset, run); !status.ok()) {
      VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Exit JNI writeRPC -- %s", who.c_str());
      return -std::abs(status.code());
    }
  }
  if (runs.refused()) return -EINVAL;
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Exit JNI writeRPC -- %s", who.c_str());
  if (sync) inode.FlushBuffers(static_cast<uint64_t>(flushOffset), /*wait=*/true).IgnoreError();
  return std::abs(WriteError(inode).code());
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_readRPC(
    JNIEnv* env, jclass, jlong client, jlong file, jobjectArray pages, jlong intendReadTillOffset,
    jobject chunkFid, jstring parentFid, jobjectArray addresses, jintArray ports, jstring name,
    jobject errorValue, jobject attributes, jobject user) {
  VorClient* vorClient = JavaClient(client);
  if (vorClient == nullptr) return kReadFailed;
  return Read(env, *vorClient,
              {file, pages, intendReadTillOffset, chunkFid, parentFid, addresses, ports, name,
               errorValue, attributes, user});
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_writeRPC(JNIEnv* env, jclass, jlong client,
                                                                jlong file, jobjectArray pages,
                                                                jlong flushOffset, jboolean sync,
                                                                jobject user) {
  VorClient* vorClient = JavaClient(client);
  Inode* inode = UsableFile(file);
  if (vorClient == nullptr || inode == nullptr) {
    const Fid fid = inode != nullptr ? inode->fid() : Fid();
    VORN_DEBUG(JniCommon, "JNI writeRPC, Invalid inode: %u.%u.%u", fid.cid, fid.cinum, fid.uniq);
    return -EINVAL;
  }
  return Write(env, *vorClient, *inode, pages, flushOffset, sync != JNI_FALSE, user);
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_flushJniBuffers(JNIEnv*, jclass, jlong,
                                                                       jlong file,
                                                                       jlong flushOffset) {
  Inode* inode = JavaFile(file);
  if (inode == nullptr) return EINVAL;
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Enter JNI flushJniBuffers -- %s",
                   inode->name().c_str());
  inode->FlushBuffers(static_cast<uint64_t>(flushOffset), /*wait=*/true).IgnoreError();
  VORN_DEBUG(JniCommon, " -- Exit JNI flushJniBuffers -- ");
  return std::abs(WriteError(*inode).code());
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_adviseFile(JNIEnv* env, jclass, jlong client,
                                                                  jlong file, jint advice,
                                                                  jlong offset, jlong length,
                                                                  jobject user) {
  if (advice != 0) return 0;
  VorClient* vorClient = JavaClient(client);
  Inode* inode = JavaFile(file);
  if (vorClient == nullptr || inode == nullptr || offset < 0 || length < 0) return EINVAL;
  VORN_DEBUG(JniCommon, " -- Enter JNI advise DONTNEED-- %s", inode->name().c_str());
  if (const Status set = SetThreadUser(env, *vorClient, user); !set.ok())
    return UserFailureResult(set);
  const Status status = AdviseFile(*inode, {.type = ADVISE_FILE_DONTNEED,
                                            .offset = static_cast<uint64_t>(offset),
                                            .length = static_cast<uint64_t>(length)});
  VORN_DEBUG(JniCommon, " -- Exit JNI advise DONTNEED-- ");
  return std::abs(status.code());
}

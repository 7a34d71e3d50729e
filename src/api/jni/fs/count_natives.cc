// Counting what a tree holds.

#include <array>
#include <deque>
#include <vector>

#include "api/jni/fs/light_listing.h"
#include "api/jni/fs/path_native.h"
#include "api/jni/support/local_ref.h"
#include "base/error_text.h"
#include "client/vor_client.h"
#include "file/names/directory_reader.h"
#include "file/paths/door_path.h"
#include "file/paths/path_attributes.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/common.pb.h"

namespace vorn::fs::jni {
namespace {

constexpr PathNativeTexts kCount = {"getfilecount : path %s", "getfilecount: done for path %s",
                                    "getfilecount failed: Name is empty",
                                    "getfilecount failed: Name is empty"};

// Total, directories, regular files, symbolic links, volume links, devices, key-value stores and
// a spare that stays 0: the arguments of VornFileCount.
using Counters = std::array<jlong, 8>;

void UpdateFileTypeCounter(const VorClntFileAttr& attr, Counters& counters) {
  ++counters[0];
  switch (attr.type) {
    case FTDirectory:
      ++counters[1];
      break;
    case FTRegular:
      ++counters[2];
      break;
    case FTSymlink:
      ++counters[3];
      break;
    case FTVolLink:
      ++counters[4];
      break;
    case FTDevice:
      ++counters[5];
      break;
    case FTKvstore:
      ++counters[6];
      break;
    default:
      VORN_ERROR(JniCommon, "getfilecount: Unknown file type, fid %s. Ignoring.",
                 attr.fid.ToString().c_str());
  }
}

// Breadth first, entering directories only.
Status Count(VorClient& client, const VorClntFileAttr& start, Counters& counters) {
  UpdateFileTypeCounter(start, counters);
  std::deque<Fid> queue;
  if (start.type == FTDirectory) queue.push_back(start.fid);
  while (!queue.empty()) {
    const Fid dir = queue.front();
    queue.pop_front();
    std::vector<VorClntFileAttr> entries;
    const Status status =
        DirectoryReader(client).ReaddirLite(dir, "", &entries, JavaLightListing(true));
    if (MayBeStale(status)) continue;  // Gone while the walk went on.
    if (!status.ok()) {
      VORN_ERROR(JniCommon, "getfilecount: readdirlite failed with error = %s(%d) for fid %s",
                 ErrorText(status), status.code(), dir.ToString().c_str());
      return status;
    }
    VORN_DEBUG(JniCommon, "getfilecount: readdirlite returned %zu entries for fid %s",
               entries.size(), dir.ToString().c_str());
    for (const VorClntFileAttr& entry : entries) {
      UpdateFileTypeCounter(entry, counters);
      if (entry.type == FTDirectory) queue.push_back(entry.fid);
    }
  }
  return Status::Ok();
}

jobject NewFileCount(JNIEnv* env, const Counters& counters) {
  const LocalRef countClass(env, env->FindClass("com/vorn/fs/jni/VornFileCount"));
  if (!countClass) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "VornFileCount: Unable to obtain class VornFileCount");
    return nullptr;
  }
  const jmethodID ctor = env->GetMethodID(countClass.get(), "<init>", "(JJJJJJJJ)V");
  if (ctor == nullptr) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "VornFileCount: Unable to obtain constructor for VornFileCount");
    return nullptr;
  }
  return env->NewObject(countClass.get(), ctor, counters[0], counters[1], counters[2], counters[3],
                        counters[4], counters[5], counters[6], counters[7]);
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jobject JNICALL Java_com_vorn_fs_jni_VornClient_fileCount(JNIEnv* env, jclass,
                                                                    jlong client, jstring path,
                                                                    jobject errorValue,
                                                                    jobject user) {
  return RunPathNative<jobject>(
      env, kCount, client, path, errorValue, user, [](Status) -> jobject { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jobject> {
        DoorPath at(Door::kJava, vorClient, chars);
        const Result<VorClntFileAttr> start = lookupattr(at);
        if (!start.ok()) {
          VORN_ERROR(JniCommon, "getfilecount: Error %d in lookup of %s", start.code(),
                     chars.c_str());
          return {nullptr, start.status(), at.trail_path()};
        }
        Counters counters{};
        if (const Status status = Count(vorClient, *start, counters); !status.ok()) {
          return {nullptr, status};
        }
        return {NewFileCount(env, counters)};
      });
}

// The statistics and tablets of tables, and the administration of single tablets.

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/fid_native.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/support/java_values.h"
#include "api/jni/table/admin_call.h"
#include "base/trace.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/dbserver.pb.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/tablet_admin.h"
#include "table/core/tablet_locator.h"

namespace vorn::fs::jni {
namespace {

// The most tablets that one listing asks for.
constexpr uint32_t kMaxTabletsListed = 1000;

struct StatsTexts {
  // Refuses a null path, as distinct from one that cannot be read.
  const char* nullPath;
  const char* noPath;
  // Used when the text of the index's id cannot be read. An id that is read but does not parse is
  // reported by the status of the parse.
  const char* noFid;
};

constexpr StatsTexts kTableStats = {"GetTableStats failed, table path cannot be null",
                                    "GetTableStats failed, could not get table path",
                                    "GetTableStats failed, could not get index fid"};
constexpr StatsTexts kRangeStats = {"GetScanRangeStats failed, table path cannot be null",
                                    "GetScanRangeStats failed, could not get table path",
                                    "GetScanRangeStats failed, could not get index fid"};

// Reads the path and the index's id; then `before`; then the user, and opens the table by the id
// when there is one, else by the path.
bool OpenForStats(AdminCall& call, const StatsTexts& texts, jlong client, jstring path,
                  jstring indexFid, jobject user, const std::function<bool()>& before) {
  // Each early return gives false after the call object has been told of the failure, or after
  // `before` has done so itself; the caller just returns null.
  if (path == nullptr) return call.Refuse(texts.nullPath);
  if (!call.ReadPath(path)) return false;
  std::optional<std::string> fidText;
  // A null id means that the path names the table to open. A present one is read here but parsed
  // only after `before` and the user step, so a missing key is reported ahead of a malformed id.
  if (indexFid != nullptr) {
    fidText.emplace();
    if (!call.ReadText(indexFid, texts.noFid, &*fidText)) return false;
  }
  // `before` may be empty, as gettablestats passes a null function; calling an empty std::function
  // would throw.
  if (before && !before()) return false;
  if (!call.SetUser(client, user)) return false;
  if (!fidText) return call.Open();
  const Result<Fid> fid = ParseFid(*fidText);
  if (!fid.ok()) return call.Check(fid.status());
  return call.OpenByFid(*fid);
}

// Copies the table's totals as they stand; both statistics natives use it for whole-table answers.
TableBasicStats StatsOf(const TableStats& stats) {
  TableBasicStats out;
  out.set_numrows(stats.rows);
  out.set_totalsize(stats.bytes);
  out.set_numtablets(stats.tablets);
  return out;
}

// Whether a tablet that starts at `start` lies past `end`, the keys compared whole.
bool StartsPast(std::string_view start, std::string_view end) {
  // Bytes compare as unsigned values and a prefix sorts before a longer key. With `end` "m", a
  // tablet that starts at "m" is not past it, but one that starts at "ma" is.
  return std::string_view(start) > end;
}

// The last two texts are format strings: `enter` takes the id's text, `exit` takes the text and
// then the code. Their placeholders must keep matching the trace calls in OnTablet.
struct TabletTexts {
  const char* noFid;
  const char* emptyFid;
  const char* enter;
  const char* exit;
};

// The four natives of one tablet: no table is opened, no user set, and a failure is stored in the
// error value's `error` alone.
template <typename Act>
jbyteArray OnTablet(JNIEnv* env, const TabletTexts& texts, jlong clientHandle, jstring fidText,
                    jobject errorValue, Act act) {
  // `code` stays 0 or becomes a positive errno value, and `reply` stays null unless `act` sets it.
  // The natives that change a tablet ignore the reply, and tabletstat is the one that fills it.
  int code = 0;
  jbyteArray reply = nullptr;
  const std::optional<std::string> text = ReadString(env, fidText);
  if (!text) {
    // An exception from reading the string is cleared, so that the failure reaches Java through
    // the error value.
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "%s", texts.noFid);
    code = EINVAL;
  } else if (text->empty()) {
    VORN_ERROR(JniCommon, "%s", texts.emptyFid);
    code = EINVAL;
  } else {
    VORN_DEBUG(JniCommon, texts.enter, *text);
    // An id that does not parse and a client handle that Java does not hold both end as EINVAL;
    // the parse's own code is not passed on. Both are checked before `act`, which gets a parsed
    // id.
    const Result<Fid> fid = ParseFid(*text);
    VorClient* client = JavaClient(clientHandle);
    if (!fid.ok()) {
      code = EINVAL;
    } else if (client == nullptr) {
      code = EINVAL;
    } else {
      // `abs` gives Java a positive code whichever sign the operation used, and success stays 0.
      code = std::abs(act(client->Attached<TableClient>().tablets(), *fid, &reply).code());
    }
    VORN_DEBUG(JniCommon, texts.exit, *text, code);
  }
  // On success the error value is not written, so it keeps what the caller put there.
  if (code != 0) SetError(env, errorValue, code);
  return reply;
}

constexpr TabletTexts kSplit = {
    "splittableregion failed, could not get fid", "splittableregion failed, invalid fid",
    " -- Enter JNI splittableregion -- fid = %s", "-- Exit JNI splittableregion-- %s, err %lld"};
constexpr TabletTexts kPack = {
    "packtableregion failed, could not get fid", "packtableregion failed, invalid fid",
    " -- Enter JNI packtableregion -- fid = %s", "-- Exit JNI packtableregion-- %s, err %lld"};
constexpr TabletTexts kMerge = {
    "mergetableregion failed, could not get fid", "mergetableregion failed, invalid fid",
    " -- Enter JNI mergetableregion -- fid = %s", "-- Exit JNI mergetableregion-- %s, err %lld"};
constexpr TabletTexts kStat = {"tabletstat failed, could not extract fid",
                               "tabletstat failed, invalid fid, FID name length of 0",
                               " -- Enter JNI tabletstat -- fid = %s",
                               "-- Exit JNI tabletstat-- %s, err %lld"};

constexpr AdminNative kStatsNative = {.noPath = "GetTableStats failed, could not get table path"};
constexpr AdminNative kRangeNative = {.noPath =
                                          "GetScanRangeStats failed, could not get table path"};
constexpr AdminNative kTabletsNative = {.noPath = "GetTablets failed, could not get path name"};
constexpr AdminNative kTabletsByFidNative = {
    .noPath = "GetTabletsWithFid failed, could not get index fid"};

// The listing of gettablets and gettabletswithfid, once the table is open.
jbyteArray ListTablets(AdminCall& call, const std::string& start, const std::string& end,
                       bool spaceUsage, bool prefetch, const char* prefetchLine) {
  // Lists tablets in one of two ways. With `prefetch` the full map is fetched for the range, and a
  // failure there is logged and falls through to the second way: a single request from `start` for
  // at most kMaxTabletsListed tablets.
  Table& table = call.table();
  TabletLocator& locator = call.tables().locator();
  TabletLookupResponse reply;
  if (prefetch) {
    VORN_DEBUG(JniCommon, prefetchLine, call.fid());
    const Status fetched = locator.GetFullTabletMap(table, start, end, &reply);
    if (fetched.ok()) {
      // Relaxed order is enough for a counter that only has to add up and does not guard other
      // data.
      clientStats.dbTabletsListed.fetch_add(reply.tablets_size(), std::memory_order_relaxed);
      if (spaceUsage) TabletLocator::PopulateTabletStats(table, &reply);
      return call.Reply(reply);
    }
    VORN_ERROR(JniCommon, "GetFullTabletMap failed with error %d", fetched.code());
    // Whatever the failed fetch left behind is dropped, so that the request below starts from an
    // empty reply.
    reply.Clear();
  }
  // `end` is not part of this request, so the listing can run past it.
  if (!call.Check(locator.GetTabletsRPC(table, start, kMaxTabletsListed, &reply))) return nullptr;
  // The call can succeed while the server's answer carries an error, so the status inside the
  // reply is checked separately.
  if (!call.Check(Status(reply.status()))) return nullptr;
  clientStats.dbTabletsListed.fetch_add(reply.tablets_size(), std::memory_order_relaxed);
  if (spaceUsage) {
    // The early stop relies on tablets arriving in order of their start keys. With `end` "m" and
    // starts "", "g" and "p", usage is asked for the first two; "p" ends the loop but stays in the
    // reply without usage.
    for (TabletDesc& tablet : *reply.mutable_tablets()) {
      // An empty end key leaves only the tablets that start at the beginning of the table.
      if (StartsPast(tablet.startkey(), end)) break;
      const Status asked = call.tables().tablets().GetTabletEntrySpaceUsage(
          Fid::From(tablet.fid()), tablet.mutable_spaceusage());
      // One tablet whose usage cannot be read fails the whole listing.
      if (!call.Check(asked)) return nullptr;
    }
  }
  return call.Reply(reply);
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jbyteArray JNICALL
Java_com_vorn_fs_jni_VornClient_gettablestats(JNIEnv* env, jclass, jlong client, jstring path,
                                              jstring indexFid, jobject errorValue, jobject user) {
  AdminCall call(env, kStatsNative, errorValue);
  // The null last argument means that there is nothing to check between reading the id and setting
  // the user.
  if (!OpenForStats(call, kTableStats, client, path, indexFid, user, nullptr)) return nullptr;
  return call.Reply(StatsOf(call.table().getStats()));
}

// Estimates the rows and bytes of a key range from the share of the table's tablets that lie in
// it. The keys themselves are not counted.
JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_getscanrangestats(
    JNIEnv* env, jclass, jlong client, jstring path, jstring indexFid, jbyteArray startKey,
    jbyteArray endKey, jobject errorValue, jobject user) {
  AdminCall call(env, kRangeNative, errorValue);
  // OpenForStats runs this after reading the path and id and before setting the user. It only
  // tests for null; the bytes are read once the table is open.
  const auto keys = [&] {
    if (startKey == nullptr)
      return call.Refuse("GetScanRangeStats failed, could not get start key");
    if (endKey == nullptr) return call.Refuse("GetScanRangeStats failed, could not get end key");
    return true;
  };
  if (!OpenForStats(call, kRangeStats, client, path, indexFid, user, keys)) return nullptr;
  const std::string start = ReadBytes(env, startKey);
  const std::string end = ReadBytes(env, endKey);
  const TableStats stats = call.table().getStats();
  // Both keys must be empty for the shortcut to the whole table's totals. If just one is, the
  // range is open on one side and still goes through the tablet count.
  if (start.empty() && end.empty()) {
    VORN_DEBUG(JniCommon,
               "getscanrangestats: start key and end key are empty, returning full table stats "
               "from the inode for fid %llu.%llu.%llu",
               call.fid());
    return call.Reply(StatsOf(stats));
  }
  VORN_DEBUG(JniCommon,
             "getscanrangestats: Prefetching and caching the entire tablet map for fid "
             "%llu.%llu.%llu",
             call.fid());
  TabletLookupResponse listing;
  // The two ways below each set both numbers: the tablets in the range and the total to divide by.
  uint64_t inRange = 0;
  uint64_t divisor = 0;
  const Status fetched =
      call.tables().locator().GetFullTabletMap(call.table(), start, end, &listing);
  if (fetched.ok()) {
    inRange = static_cast<uint64_t>(listing.tablets_size());
    // The total comes from the same listing as the count, not from the table's statistics.
    divisor = listing.totaltablets();
  } else {
    VORN_ERROR(JniCommon, "GetFullTabletMap failed with error %d", fetched.code());
    // Without the map, the locator counts the tablets in the range, and the table's own tablet
    // count serves as the total. Only a failure of this second way fails the call.
    const Result<int> counted =
        call.tables().locator().GetNumTabletsInRange(call.table(), start, end);
    if (!call.Check(counted.status())) return nullptr;
    inRange = static_cast<uint64_t>(*counted);
    divisor = stats.tablets;
  }
  TableBasicStats estimate;
  // The tablet count is reported as found, while rows and bytes are scaled. With 3 of 8 tablets
  // and 1000 rows, 3 * 1000 / 8 gives 375; dividing first would give 3 / 8 = 0 in whole numbers,
  // so the product must come first.
  estimate.set_numtablets(inRange);
  // No tablets to divide by: nothing is known of the range.
  estimate.set_numrows(divisor == 0 ? 0 : inRange * stats.rows / divisor);
  estimate.set_totalsize(divisor == 0 ? 0 : inRange * stats.bytes / divisor);
  VORN_DEBUG(JniCommon,
             "getscanrangestats: numRangeTablets %d numTotalTablets %d numRows %ld totalSize %ld",
             inRange, divisor, estimate.numrows(), estimate.totalsize());
  return call.Reply(estimate);
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_gettablets(
    JNIEnv* env, jclass, jlong client, jstring path, jbyteArray startKey, jbyteArray endKey,
    jboolean spaceUsage, jboolean prefetch, jobject errorValue, jobject user) {
  AdminCall call(env, kTabletsNative, errorValue);
  // Path and keys are checked before the user is set and the table opened, so a missing key is
  // reported without an open.
  if (!call.ReadPath(path)) return nullptr;
  if (startKey == nullptr) {
    call.Refuse("GetTablets failed, could not get start key");
    return nullptr;
  }
  if (endKey == nullptr) {
    call.Refuse("GetTablets failed, could not get end key");
    return nullptr;
  }
  // An empty array is accepted as a key and only a null one is refused.
  const std::string start = ReadBytes(env, startKey);
  const std::string end = ReadBytes(env, endKey);
  if (!call.SetUser(client, user) || !call.Open()) return nullptr;
  return ListTablets(call, start, end, spaceUsage != JNI_FALSE, prefetch != JNI_FALSE,
                     "gettablets: Prefetching and caching the entire tablet map for fid "
                     "%llu.%llu.%llu");
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_gettabletswithfid(
    JNIEnv* env, jclass, jlong client, jstring fidText, jbyteArray startKey, jbyteArray endKey,
    jboolean spaceUsage, jboolean prefetch, jobject errorValue, jobject user) {
  AdminCall call(env, kTabletsByFidNative, errorValue);
  std::string text;
  if (!call.ReadText(fidText, "GetTabletsWithFid failed, could not get index fid", &text)) {
    return nullptr;
  }
  // The id is parsed at once here, so a malformed id is reported ahead of a missing key, the
  // reverse of the order in OpenForStats.
  const Result<Fid> fid = ParseFid(text);
  if (!call.Check(fid.status())) return nullptr;
  if (startKey == nullptr) {
    call.Refuse("GetTabletsWithFid failed, could not get start key");
    return nullptr;
  }
  if (endKey == nullptr) {
    call.Refuse("GetTabletsWithFid failed, could not get end key");
    return nullptr;
  }
  const std::string start = ReadBytes(env, startKey);
  const std::string end = ReadBytes(env, endKey);
  // The table is opened by its id, with no path involved; from here on the listing is the same as
  // for gettablets.
  if (!call.SetUser(client, user) || !call.OpenByFid(*fid)) return nullptr;
  return ListTablets(call, start, end, spaceUsage != JNI_FALSE, prefetch != JNI_FALSE,
                     "gettabletswithfid: Prefetching and caching the entire tablet map for fid "
                     "%llu.%llu.%llu");
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_splittableregion(JNIEnv* env, jclass,
                                                                        jlong client, jstring fid,
                                                                        jboolean ignoreTooSmall,
                                                                        jobject errorValue) {
  (void)OnTablet(env, kSplit, client, fid, errorValue,
                 [&](TabletAdmin& tablets, const Fid& tablet, jbyteArray*) {
                   // Java's flag is turned into a bool by comparing it with JNI_FALSE, so any
                   // non-zero value counts as true.
                   return tablets.SplitTableRegion(tablet, ignoreTooSmall != JNI_FALSE);
                 });
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_packtableregion(JNIEnv* env, jclass,
                                                                       jlong client, jstring fid,
                                                                       jint type,
                                                                       jobject errorValue) {
  (void)OnTablet(env, kPack, client, fid, errorValue,
                 [&](TabletAdmin& tablets, const Fid& tablet, jbyteArray*) {
                   // `type` goes on unchanged; this layer does not check its range.
                   return tablets.PackTableRegion(tablet, type);
                 });
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_mergetableregion(JNIEnv* env, jclass,
                                                                        jlong client, jstring fid,
                                                                        jobject errorValue) {
  (void)OnTablet(env, kMerge, client, fid, errorValue,
                 [&](TabletAdmin& tablets, const Fid& tablet, jbyteArray*) {
                   // The id is the sole argument of the merge, so no choice of a neighbouring
                   // tablet is made here.
                   return tablets.MergeTableRegion(tablet);
                 });
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_tabletstat(JNIEnv* env, jclass,
                                                                        jlong client, jstring fid,
                                                                        jobject errorValue) {
  // The lambda writes the array through `reply`, and OnTablet returns it. When the status request
  // fails, `reply` is not touched and stays null.
  return OnTablet(env, kStat, client, fid, errorValue,
                  [&](TabletAdmin& tablets, const Fid& tablet, jbyteArray* reply) {
                    TabletStatResponse stat;
                    VORN_TRY(tablets.TabletStat(tablet, &stat));
                    *reply = NewMessage(env, stat);
                    // If the array cannot be made, the pending exception is cleared and the status
                    // is still Ok, so Java gets null and the error value is not written.
                    if (*reply == nullptr) env->ExceptionClear();
                    return Status::Ok();
                  });
}

}  // extern "C"

// The replicas and upstreams of tables, and the key-value stores read through tables' servers.

#include <cerrno>
#include <optional>
#include <string>

#include "api/jni/support/java_values.h"
#include "api/jni/table/admin_call.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "table/core/db_defaults.h"
#include "table/core/replicas.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "vorn/key_value.h"

namespace vorn::fs::jni {
namespace {

// Administers the replicas and upstreams of tables for Java, and reads key-value stores by lookup
// or by batched scan. Each native works through an AdminCall, built from the constant with its
// message for a missing path, and returns early at the first step that fails. The usual order is
// to read the arguments, set the user or find the client, open the table, run the operation on its
// fid and check the status. The scan differs in being given a fid, so it opens nothing. Adding or
// editing a replica ends with a schema refresh on the tablets.
constexpr AdminNative kListReplicas = {.noPath =
                                           "ListtableReplicas failed, could not get path name "};
constexpr AdminNative kAddReplica = {.noPath = "AddTableReplica failed, could not get path name "};
constexpr AdminNative kEditReplica = {.noPath =
                                          "EditTableReplica failed, could not get path name "};
constexpr AdminNative kRemoveReplica = {.noPath =
                                            "RemoveTableReplica failed, could not get path name "};
constexpr AdminNative kListUpstreams = {.noPath =
                                            "ListtableUpstreams failed, could not get path name "};
constexpr AdminNative kAddUpstream = {.noPath =
                                          "AddTableUpstream failed, could not get path name "};
constexpr AdminNative kRemoveUpstream = {
    .noPath = "RemoveTableUpstream failed, could not get path name "};
constexpr AdminNative kLookupKv = {.noPath = "LookupKV failed, could not get path name "};
// The scan reads no path, so it passes this same text to Refuse itself when the fid is missing.
constexpr AdminNative kScanKv = {.noPath = "ScanKV failed, could not get Fid."};

// The schema pointer is taken once into a local, so the null test and the version read concern the
// same schema. A table with no schema counts as version 0.
uint64_t SchemaVersion(const Table& table) {
  const auto schema = table.schema();
  return schema != nullptr ? schema->version() : 0;
}

// The word that addtablereplica returns, by the kind of replica.
jint AddedWord(const TableReplicaDesc& desc, DirectCopyInfo direct, ChangelogInfo changelog,
               SIInfo sindex) {
  const DBInternalDefaults& defaults = dbInternalDefaults();
  // The class name is compared with two defaults to choose among the three words. A descriptor
  // without a class name skips both comparisons and gets the direct word.
  if (desc.has_replicaclassname()) {
    if (desc.replicaclassname() == defaults.replicaclassnameforchangelog()) return changelog;
    if (desc.replicaclassname() == defaults.replicaclassnameforsindex()) return sindex;
  }
  // Also reached by a class name that equals neither default.
  return direct;
}

// An upstream's add or remove.
void ChangeUpstream(JNIEnv* env, const AdminNative& native, jlong client, jstring path,
                    jbyteArray descBytes, const char* noDesc, const char* unparsable,
                    jobject errorValue, jobject user, bool add) {
  AdminCall call(env, native, errorValue);
  TableUpstreamDesc desc;
  // The steps run left to right and stop at the first that fails, so a bad descriptor is refused
  // before the table is opened, and Open runs only once the user is set.
  if (!call.ReadPath(path) || !call.ReadMessage(descBytes, &desc, noDesc, unparsable) ||
      !call.SetUser(client, user) || !call.Open()) {
    return;
  }
  Replicas& replicas = call.tables().replicas();
  uint64_t version = 0;
  // Nothing follows the operation, so Check's answer is not needed to steer the code, as it is in
  // the natives that go on to a reply or a refresh.
  call.Check(add ? replicas.AddTableUpstream(call.fid(), desc, &version)
                 : replicas.RemoveTableUpstream(call.fid(), desc));
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_listtablereplicas(
    JNIEnv* env, jclass, jlong client, jstring path, jboolean wantStats, jboolean second,
    jboolean refreshNow, jboolean sindexes, jboolean fifth, jobject errorValue, jobject user) {
  AdminCall call(env, kListReplicas, errorValue);
  if (!call.ReadPath(path) || !call.SetUser(client, user) || !call.Open()) return nullptr;
  TableReplicaListResponse reply;
  // Comparing with JNI_FALSE makes a jboolean of any nonzero value count as true. The schema
  // version comes from the opened table, so this cannot move ahead of Open.
  const Status listed = call.tables().replicas().ListTableReplicas(
      call.fid(), wantStats != JNI_FALSE, second != JNI_FALSE, refreshNow != JNI_FALSE,
      sindexes != JNI_FALSE, fifth != JNI_FALSE, SchemaVersion(call.table()), &reply);
  // The reply is turned into bytes only once the status has passed, so a failed listing gives Java
  // null.
  if (!call.Check(listed)) return nullptr;
  return call.Reply(reply);
}

// The result tells how the add was classified and is no status, so a caller cannot detect failure
// from it. A missing path or descriptor returns 0; later exits return the word for the
// descriptor's kind as it stands at that moment.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_addtablereplica(
    JNIEnv* env, jclass, jlong client, jstring path, jbyteArray descBytes, jbyteArray setupBytes,
    jobject errorValue, jobject user) {
  AdminCall call(env, kAddReplica, errorValue);
  if (!call.ReadPath(path)) return 0;
  if (descBytes == nullptr) {
    call.Refuse("AddTableReplica failed, could not get TableReplicaDesc");
    return 0;
  }
  TableReplicaDesc desc;
  // These hold until AddTableReplica writes through the pointers given to it. For example, a
  // descriptor with the changelog class name, followed by a setup that does not parse, returns
  // CLOG_NOT_DETERMINED.
  DirectCopyInfo direct = DC_NOT_DETERMINED;
  ChangelogInfo changelog = CLOG_NOT_DETERMINED;
  SIInfo sindex = SI_NOT_DETERMINED;
  // Captures by reference, so each call uses the current descriptor and words, including what the
  // add has written by then.
  const auto word = [&] { return AddedWord(desc, direct, changelog, sindex); };
  if (!ReadMessage(env, descBytes, &desc)) {
    call.Refuse("AddTableReplica failed, TableReplicaDesc could not be parsed.");
    return word();
  }
  // The setup is optional. A null array leaves this empty and sends nullptr to the add, while an
  // array that is present, even one of zero bytes, has to parse.
  std::optional<TableReplAutoSetupInfo> setup;
  if (setupBytes != nullptr) {
    setup.emplace();
    const std::string bytes = ReadBytes(env, setupBytes);
    // ReadBytes returns a plain string, in which a failed read could pass for an empty array; the
    // pending exception is what tells them apart.
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      call.Refuse("AddTableReplica failed, could not get TableRepAutoSetupInfo");
      return word();
    }
    if (!setup->ParseFromString(bytes)) {
      call.Refuse("AddTableReplica failed, TableReplAutoSetupInfo could not be parsed.");
      return word();
    }
  }
  if (!call.SetUser(client, user) || !call.Open()) return word();
  uint64_t version = 0;
  const Status added =
      call.tables().replicas().AddTableReplica(call.fid(), desc, setup ? &*setup : nullptr,
                                               {.schema_version = &version,
                                                .direct_copy = &direct,
                                                .changelog = &changelog,
                                                .sindex = &sindex});
  // The refresh needs the version that the add reports, so it comes after the add and only when
  // that succeeded.
  if (call.Check(added)) call.tables().attrs().RefreshSchemaOnAllTablets(call.table(), version);
  return word();
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_edittablereplica(
    JNIEnv* env, jclass, jlong client, jstring path, jstring cluster, jstring replicaPath,
    jstring topic, jboolean flag, jbyteArray descBytes, jobject errorValue, jobject user) {
  AdminCall call(env, kEditReplica, errorValue);
  if (!call.ReadPath(path)) return;
  // The null test comes before the names are read and the parse after them, which settles the
  // message when several arguments are bad: with both the descriptor and the cluster null, the
  // descriptor is the one reported.
  if (descBytes == nullptr) {
    call.Refuse("EditTableReplica failed, could not get TableReplicaDesc");
    return;
  }
  const std::optional<std::string> clusterName = ReadString(env, cluster);
  const std::optional<std::string> replica = ReadString(env, replicaPath);
  // The two names share one message, so Java is not told which of them was missing.
  if (!clusterName || !replica) {
    env->ExceptionClear();
    call.Refuse("EditTableReplica failed, either clustername or replica-path not provided");
    return;
  }
  std::string topicName;
  if (!call.ReadText(topic, "EditTableReplica failed, topic name not provided", &topicName)) return;
  TableReplicaDesc desc;
  if (!ReadMessage(env, descBytes, &desc)) {
    call.Refuse("EditTableReplica failed, TableReplicaDesc could not be parsed.");
    return;
  }
  if (!call.SetUser(client, user) || !call.Open()) return;
  uint64_t version = 0;
  // An empty topic is sent as nullptr, so the edit sees no topic at all instead of a name of
  // length 0. The other names are pointers into local strings, which outlive the call.
  const Status edited = call.tables().replicas().EditTableReplica(
      call.fid(), clusterName->c_str(), replica->c_str(),
      topicName.empty() ? nullptr : topicName.c_str(), flag != JNI_FALSE, desc, &version);
  // A failed edit skips the refresh, since only a successful one gives a version to refresh to.
  if (call.Check(edited)) call.tables().attrs().RefreshSchemaOnAllTablets(call.table(), version);
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_removetablereplica(
    JNIEnv* env, jclass, jlong client, jstring path, jbyteArray descBytes, jobject errorValue,
    jobject user) {
  AdminCall call(env, kRemoveReplica, errorValue);
  TableReplicaDesc desc;
  if (!call.ReadPath(path) ||
      !call.ReadMessage(descBytes, &desc,
                        "RemoveTableReplica failed, could not get TableReplicaDesc",
                        "RemoveTableReplica failed: TableReplicaDesc could not be parsed.") ||
      !call.SetUser(client, user) || !call.Open()) {
    return;
  }
  // A removal takes no version pointer, so no refresh follows here as it does after an add or an
  // edit.
  call.Check(call.tables().replicas().RemoveTableReplica(call.fid(), desc));
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_listtableupstreams(
    JNIEnv* env, jclass, jlong client, jstring path, jobject errorValue, jobject user) {
  AdminCall call(env, kListUpstreams, errorValue);
  if (!call.ReadPath(path) || !call.SetUser(client, user) || !call.Open()) return nullptr;
  TableUpstreamListResponse reply;
  // The reply belongs to this frame and is filled by the call inside Check's argument, so it may
  // be read only after this test.
  if (!call.Check(call.tables().replicas().ListTableUpstreams(call.fid(), &reply))) return nullptr;
  return call.Reply(reply);
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_addtableupstream(JNIEnv* env, jclass,
                                                                        jlong client, jstring path,
                                                                        jbyteArray desc,
                                                                        jobject errorValue,
                                                                        jobject user) {
  // The final true selects the add; the two texts are for a descriptor that is null and for one
  // that does not parse.
  ChangeUpstream(env, kAddUpstream, client, path, desc,
                 "AddTableUpstream failed, could not get TableUpstreamDesc",
                 "AddTableUpstream failed, TableUpstreamDesc could not be parsed.", errorValue,
                 user, true);
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_removetableupstream(
    JNIEnv* env, jclass, jlong client, jstring path, jbyteArray desc, jobject errorValue,
    jobject user) {
  // The same path as the add, with false selecting the removal.
  ChangeUpstream(env, kRemoveUpstream, client, path, desc,
                 "RemoveTableUpstream failed, could not get TableUpstreamDesc",
                 "RemoveTableUpstream failed: TableUpstreamDesc could not be parsed.", errorValue,
                 user, false);
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_lookupkv(JNIEnv* env, jclass,
                                                                      jlong client, jstring path,
                                                                      jbyteArray keyBytes,
                                                                      jobject errorValue) {
  AdminCall call(env, kLookupKv, errorValue);
  KvStoreKey key;
  // There is no user argument, so FindClient stands where other natives call SetUser. It has to
  // succeed before the client is used for the lookup.
  if (!call.ReadPath(path) ||
      !call.ReadMessage(keyBytes, &key, "LookupKV failed, could not get key ",
                        "LookupKV failed, KvStoreKey could not be parsed.") ||
      !call.FindClient(client)) {
    return nullptr;
  }
  VORN_DEBUG(JniCommon, " --- Enter JNI LookupKV -- %s", call.path());
  if (!call.Open()) return nullptr;
  KvstoreLookupResponse reply;
  // Two codes have to pass: the result of the call, then the status carried in the reply. The
  // second is looked at only if the first was good, so the status of a reply from a failed call is
  // not consulted.
  if (!call.Check(Status(LookupKV(&call.client(), call.fid(), key, &reply))) ||
      !call.Check(Status(reply.status()))) {
    return nullptr;
  }
  jbyteArray array = NewMessage(env, reply);
  // An exception still pending when a native returns is thrown in Java; clearing it makes a failed
  // allocation a plain null.
  if (array == nullptr) env->ExceptionClear();
  return array;
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_scankvgivenfid(
    JNIEnv* env, jclass, jlong client, jbyteArray fidBytes, jbyteArray startBytes,
    jbyteArray endBytes, jobject errorValue) {
  AdminCall call(env, kScanKv, errorValue);
  // Both required arrays are tested for null before either is parsed, so a missing start key is
  // reported even when the fid bytes are malformed.
  if (fidBytes == nullptr) {
    call.Refuse("ScanKV failed, could not get Fid.");
    return nullptr;
  }
  if (startBytes == nullptr) {
    call.Refuse("ScanKV failed, could not get start key ");
    return nullptr;
  }
  FidMsg fid;
  KvStoreKey start;
  std::optional<KvStoreKey> end;
  if (!ReadMessage(env, fidBytes, &fid)) {
    call.Refuse("ScanKV failed, fid could not be parsed.");
    return nullptr;
  }
  if (!ReadMessage(env, startBytes, &start)) {
    call.Refuse("ScanKV failed, start key could not be parsed.");
    return nullptr;
  }
  // The end key is optional. The message is created only when bytes were given, so a null array
  // leaves it empty and the scan receives nullptr for its end.
  if (endBytes != nullptr && !ReadMessage(env, endBytes, &end.emplace())) {
    call.Refuse("ScanKV failed, end key could not be parsed.");
    return nullptr;
  }
  // Only the client is needed from here on, since the fid already names the store.
  if (!call.FindClient(client)) return nullptr;
  const Fid store = Fid::From(fid);
  VORN_DEBUG(JniCommon, " --- Enter JNI ScanKV --%llu.%llu.%llu", store);
  KvstoreScanResponse reply;
  const int scanned = ScanKVBatch(&call.client(), store, start, end ? &*end : nullptr, &reply);
  // The call gives the reply's status as its result; a full page is a batch all the same.
  const bool fullPage = scanned == ENOSPC && reply.status() == ENOSPC;
  // With ENOSPC as both result and status, Check is skipped and the batch is returned. With ENOSPC
  // as the result but 0 in the reply, the failure is the call's own and Check receives it.
  if (!fullPage && !call.Check(Status(scanned))) return nullptr;
  // A call that returned 0 can still carry a failing status. Only 0 and ENOSPC go on to the reply;
  // others are made positive and reported.
  if (reply.status() != 0 && reply.status() != ENOSPC) {
    call.Check(Status(std::abs(reply.status())));
    return nullptr;
  }
  // The whole reply goes to Java, status included, so the caller can tell a full page from a batch
  // that ended with status 0.
  jbyteArray array = NewMessage(env, reply);
  if (array == nullptr) env->ExceptionClear();
  return array;
}

}  // extern "C"

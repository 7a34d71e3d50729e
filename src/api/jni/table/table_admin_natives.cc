// Creating tables, and the administration of their families and attributes.

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/table/admin_call.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/connect.h"
#include "client/vor_client.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelcommon.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_defaults.h"
#include "table/core/bulk_requests.h"
#include "table/core/db_defaults.h"
#include "table/core/family_admin.h"
#include "table/core/replicas.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/rows/table_admin.h"

namespace vorn::fs::jni {
namespace {

constexpr const char* kNoTableServer = "CreateTable, Could not get server info for cid ";

constexpr AdminNative kCreateTable = {.noPath = "CreateTable failed, could not get path name "};
constexpr AdminNative kCreateFamily = {.noPath =
                                           "CreateColumnFamily failed, could not get path name "};
constexpr AdminNative kModifyFamily = {.noPath =
                                           "ModifyColumnFamily failed, could not get path name "};
constexpr AdminNative kDeleteFamily = {.noPath =
                                           "DeleteColumnFamily failed, could not get path name "};
constexpr AdminNative kListFamilies = {
    .noPath = "ListColumnFamily failed, could not get path name ",
    .flushingClose = false,
    .replyEnomem = true};
constexpr AdminNative kModifyAttr = {.noPath = "ModifyTableAttr failed, could not get path name "};
constexpr AdminNative kBasicAttrs = {.noPath =
                                         "GetTableBasicAttrs failed, could not get table path"};
constexpr AdminNative kTableAttr = {.noPath = "ListTableAttr failed, could not get path name ",
                                    .replyEnomem = true};

// The split keys of a new table; none for a null array, an empty list for an empty one.
std::optional<std::vector<std::string>> ReadKeys(JNIEnv* env, jobjectArray keys) {
  if (keys == nullptr) return std::nullopt;
  std::vector<std::string> read;
  const jsize count = env->GetArrayLength(keys);
  for (jsize i = 0; i < count; ++i) {
    // GetObjectArrayElement makes a new local reference on each pass, and JNI promises room for
    // only 16 by default, so the reference is held by an object that lives for one pass and not
    // for the whole loop.
    const LocalRef key(env, static_cast<jbyteArray>(env->GetObjectArrayElement(keys, i)));
    read.push_back(ReadBytes(env, key.get()));
  }
  return read;
}

// The texts of the create and modify natives of families.
struct FamilyTexts {
  // The tables below fill these fields by position, so a new text must go in at the same place in
  // both of them.
  const char* noName;
  const char* noAttr;
  const char* unparsable;
};

constexpr FamilyTexts kCreateFamilyTexts = {
    "CreateColumnFamily failed, could not get column name ",
    "CreateColumnFamily failed, could not get SchemaFamily",
    "CreateColumnFamily failed, schemaFamily could not be parsed."};
constexpr FamilyTexts kModifyFamilyTexts = {
    "ModifyColumnFamily failed, could not get column name ",
    "ModifyColumnFamily failed, could not get SchemaFamily",
    "ModifyColumnFamily failed, schemaFamily could not be parsed."};

// Shared body of the create and modify natives. An empty `operation` selects creation; a present
// one, whatever its number, selects modification and is passed on. The result reaches Java through
// `call` alone, since nothing is returned.
void ChangeFamily(JNIEnv* env, const AdminNative& native, const FamilyTexts& texts, jlong client,
                  jstring path, jstring family, jbyteArray attrBytes, std::optional<int> operation,
                  jobject errorValue, jobject user) {
  AdminCall call(env, native, errorValue);
  std::string name;
  ColumnFamilyAttr attr;
  // The `||` chain fixes the order: path, family name, attributes, user, open. The first step that
  // fails ends the call, so the table is opened only after the arguments have been read and the
  // thread's user is set.
  if (!call.ReadPath(path) || !call.ReadText(family, texts.noName, &name) ||
      !call.ReadMessage(attrBytes, &attr, texts.noAttr, texts.unparsable) ||
      !call.SetUser(client, user) || !call.Open()) {
    return;
  }
  ExtendedError extended;
  // Both branches fill the same `extended`, which Check then gets together with the status.
  const Status status =
      operation
          ? apiCommonModifyColumnFamily(call.client(), call.fid(), name.c_str(), attr, *operation,
                                        &extended)
          : apiCommonCreateColumnFamily(call.client(), call.fid(), name.c_str(), attr, &extended);
  call.Check(status, &extended);
}

// Log compaction of a stream is a replica of its table: turning it on adds the replica, turning
// it off removes it. The attribute change then goes without the setting.
bool ChangeLogCompaction(AdminCall& call, TableAttr& attr) {
  // True means that the caller may go on with the attribute change. A change that does not mention
  // compaction returns here and leaves both the replicas and `attr` as they were.
  if (!attr.has_quorelattr() || !attr.quorelattr().has_compactionconfig()) return true;
  const CompactionConfig config = attr.quorelattr().compactionconfig();
  // The event goes to the bulk requests before any replica is touched, for turning compaction off
  // as well as on. If it fails, the replicas stay unchanged and the caller stops.
  if (!call.Check(
          call.tables().bulk().AddLogCompactionEvent(call.fid(), config, std::nullopt, 0))) {
    return false;
  }
  TableReplicaDesc desc;
  // The cluster name and the class name are set for both directions: removal passes a descriptor
  // with just these two, while adding fills in the state, the column and the throttling as well.
  desc.set_clustername(getDefaultClusterName().value_or(""));
  desc.set_replicaclassname(dbInternalDefaults().replicaclassnameforquorellogcompaction());
  Status changed;
  if (config != CompactionDisable) {
    desc.set_rstate(REPLICA_STATE_WAIT_TILL_BULKLOAD);
    // The replica covers one column family, the one that holds the stream's messages. Its id is
    // looked up by name in this table, so a table without that family ends the change here.
    const Result<int32_t> family =
        apiCommonGetFamilyId(call.table().inode(), quorelInternalDefaults().cfmessages().c_str());
    if (!call.Check(family.status())) return false;
    desc.add_columns()->set_cfid(*family);
    desc.set_isthrottled(true);
    uint64_t version = 0;
    // An untouched setup object and a version that is not read afterwards: the call takes both,
    // but this function has no use for what comes back.
    const TableReplAutoSetupInfo setup;
    changed = call.tables().replicas().AddTableReplica(call.fid(), desc, &setup,
                                                       {.schema_version = &version});
  } else {
    changed = call.tables().replicas().RemoveTableReplica(call.fid(), desc);
  }
  // A failed replica change returns with the setting still in `attr`. It is cleared only after
  // success, when the caller passes the rest of `attr` to ModifyTableAttr.
  if (!call.Check(changed)) return false;
  attr.mutable_quorelattr()->clear_compactionconfig();
  return true;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

extern "C" {

// Creates a table and, when `wantServer` is set, returns "host:port" of the master of the
// container that the new table's id names. Null is also the result of a creation that succeeded
// without `wantServer`, or whose server could not be found, so null alone does not mean failure.
JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_createtable(
    JNIEnv* env, jclass, jlong client, jstring path, jstring userName, jbyteArray attrBytes,
    jbyteArray acesBytes, jint mode, jobjectArray splitKeys, jboolean wantServer, jint createFlag,
    jobject errorValue, jobject user) {
  AdminCall call(env, kCreateTable, errorValue);
  if (!call.ReadPath(path)) return nullptr;
  VORN_DEBUG(JniCommon, " -- Enter JNI CreateTable -- %s", call.path());
  // The Java arguments are turned into C++ values before the create call, which then works on
  // copies and needs no JNI access to the key array.
  const std::optional<std::vector<std::string>> keys = ReadKeys(env, splitKeys);
  if (!call.SetUser(client, user)) return nullptr;
  // A null name and one that cannot be read both leave `owner` empty, and `args.userName` then
  // keeps its default.
  const std::optional<std::string> owner =
      userName != nullptr ? ReadString(env, userName) : std::nullopt;
  TableAttr attr;
  TableAces aces;
  // Null bytes are allowed and mean that no attributes were given; bytes that are present but do
  // not parse refuse the call. The access expressions below follow the same rule.
  if (attrBytes != nullptr && !ReadMessage(env, attrBytes, &attr)) {
    call.Refuse("CreateTable failed, TableAttr could not be parsed.");
    return nullptr;
  }
  if (acesBytes != nullptr && !ReadMessage(env, acesBytes, &aces)) {
    call.Refuse("CreateTable failed, TableAces could not be parsed.");
    return nullptr;
  }
  ExtendedError extended;
  // The arguments hold pointers to `attr`, `aces` and `extended`, so these locals must outlive the
  // create call. A null Java array becomes a null pointer, which the callee can tell apart from an
  // empty message.
  CreateTableArgs args{.mode = static_cast<uint32_t>(mode),
                       .attr = attrBytes != nullptr ? &attr : nullptr,
                       .aces = acesBytes != nullptr ? &aces : nullptr,
                       .createFlag = createFlag,
                       .error = &extended};
  if (owner) args.userName = *owner;
  // Without keys the field keeps its default; an empty Java array assigns an empty list.
  if (keys) args.splitKeys = *keys;
  const Result<Fid> made = apiCommonCreateTable(call.client(), call.path(), args);
  // Logged before Check, so that the exit line appears for failures too, with the code made
  // positive.
  VORN_DEBUG(JniCommon, "-- Exit JNI CreateTable -- %s, err %d", call.path(),
             made.ok() ? 0 : std::abs(made.code()));
  // `made` holds an id only when the status is good, so this test must come before `made->cid` is
  // read below.
  if (!call.Check(made.status(), &extended) || wantServer == JNI_FALSE) return nullptr;
  const Result<ContainerHosts> hosts =
      call.client().cid_cache().GetHostsPortsForCid(made->cid, true);
  // The table exists by now, so a failed lookup is only logged and is not passed to Check: Java
  // sees a creation without an error and a null server.
  if (!hosts.ok() || hosts->master.host.empty()) {
    VORN_ERROR(JniCommon, "%s%u", kNoTableServer, made->cid);
    return nullptr;
  }
  const std::string server = hosts->master.host + ":" + std::to_string(hosts->master.port);
  // At most 254 characters are returned. A host of 20 characters with a port of 4 digits gives 20
  // + 1 + 4 = 25 and passes whole.
  return NewString(env, server.substr(0, 254));
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_createcolumnfamily(
    JNIEnv* env, jclass, jlong client, jstring path, jstring family, jbyteArray attr,
    jobject errorValue, jobject user) {
  // The empty operation is what makes ChangeFamily create the family.
  ChangeFamily(env, kCreateFamily, kCreateFamilyTexts, client, path, family, attr, std::nullopt,
               errorValue, user);
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_modifycolumnfamily(
    JNIEnv* env, jclass, jlong client, jstring path, jstring family, jbyteArray attr,
    jint operation, jobject errorValue, jobject user) {
  // The `jint` becomes a present optional, so even operation 0 means modify and not create.
  ChangeFamily(env, kModifyFamily, kModifyFamilyTexts, client, path, family, attr, operation,
               errorValue, user);
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_deletecolumnfamily(
    JNIEnv* env, jclass, jlong client, jstring path, jstring family, jobject errorValue,
    jobject user) {
  AdminCall call(env, kDeleteFamily, errorValue);
  std::string name;
  // The name is read before the user is set and the table opened, so a bad argument costs no open.
  if (!call.ReadPath(path) ||
      !call.ReadText(family, "DeleteColumnFamily failed, could not get column name ", &name) ||
      !call.SetUser(client, user) || !call.Open()) {
    return;
  }
  call.Check(apiCommonDeleteColumnFamily(call.client(), call.fid(), name.c_str()));
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_listcolumnfamily(
    JNIEnv* env, jclass, jlong client, jstring path, jboolean fromServer, jboolean useCached,
    jobject errorValue, jobject user) {
  AdminCall call(env, kListFamilies, errorValue);
  if (!call.ReadPath(path) || !call.SetUser(client, user) || !call.Open()) return nullptr;
  // Two sources for the same listing: the server's scan reply, or the schema bytes that the open
  // table keeps. The second is refreshed first if the caller refuses cached data or the table
  // reports its schema as out of date.
  if (fromServer != JNI_FALSE) {
    ColumnFamilyScanResponse reply;
    if (!call.Check(call.tables().families().ListColumnFamily(call.fid(), true, false, &reply))) {
      return nullptr;
    }
    // A reply that came without the table's id gets the id of the table that was opened, so that
    // Java finds the field set either way.
    if (!reply.has_tablefid()) call.fid().CopyTo(reply.mutable_tablefid());
    return call.Reply(reply);
  }
  Table& table = call.table();
  if (useCached == JNI_FALSE || table.needsSchemaRefresh(0)) {
    (void)call.tables().opener().UpdateSchema(table);
  }
  // The result of the refresh above is dropped on purpose of the flow here: whatever schema the
  // table holds now is used, and only empty bytes count as a failure, reported as EBADF.
  const std::string bytes = table.GetSerializedSchemaBytes(0);
  if (bytes.empty()) {
    call.Check(Status(EBADF));
    return nullptr;
  }
  jbyteArray array = NewBytes(env, bytes);
  // A null array may leave a Java exception pending. It is cleared first, because most JNI calls
  // are not allowed while one is pending, and the failure is then reported as ENOMEM through the
  // error value.
  if (array == nullptr) {
    env->ExceptionClear();
    call.Check(Status(ENOMEM));
  }
  return array;
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_modifytableattr(
    JNIEnv* env, jclass, jlong client, jstring path, jbyteArray attrBytes, jbyteArray acesBytes,
    jboolean modifyFlag, jint tagOperation, jobject errorValue, jobject user) {
  AdminCall call(env, kModifyAttr, errorValue);
  TableAttr attr;
  TableAces aces;
  // The attributes are required here, unlike in createtable; the access expressions stay optional.
  if (!call.ReadPath(path) ||
      !call.ReadMessage(attrBytes, &attr, "ModifyTableAttr failed, could not get AttrNameValue",
                        "ModifyTableAttr failed, Attr could not be parsed.")) {
    return;
  }
  if (acesBytes != nullptr && !ReadMessage(env, acesBytes, &aces)) {
    call.Refuse("ModifyTableAttr failed, Aces could not be parsed.");
    return;
  }
  // ChangeLogCompaction needs the open table for its id and its message family, and it must run
  // before ModifyTableAttr because it takes the compaction setting out of `attr`.
  if (!call.SetUser(client, user) || !call.Open() || !ChangeLogCompaction(call, attr)) return;
  ExtendedError extended;
  uint64_t version = 0;
  // `aces` is passed by address in each case, so a null Java array arrives as an empty message and
  // not as a null pointer.
  const Status changed =
      call.tables().attrs().ModifyTableAttr(call.fid(),
                                            {.attr = &attr,
                                             .aces = &aces,
                                             .modify_flag = modifyFlag != JNI_FALSE,
                                             .operation = tagOperation},
                                            &version, &extended);
  // The version that ModifyTableAttr filled in is handed to the tablets' refresh, which makes
  // sense only after success.
  if (call.Check(changed, &extended)) {
    call.tables().attrs().RefreshSchemaOnAllTablets(call.table(), version);
  }
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_gettablebasicattrs(
    JNIEnv* env, jclass, jlong client, jstring path, jobject errorValue, jobject user) {
  AdminCall call(env, kBasicAttrs, errorValue);
  // A null path gets a text of its own, apart from the one in the descriptor for a path that could
  // not be read.
  if (path == nullptr) {
    call.Refuse("GetTableBasicAttrs failed, table path cannot be null");
    return nullptr;
  }
  if (!call.ReadPath(path) || !call.SetUser(client, user) || !call.Open()) return nullptr;
  const std::optional<BasicAttrs> basic = call.table().getTableBasicAttrs();
  OpenBasicAttrs reply;
  // When the table has no basic attributes to give, the reply goes out with its fields unset and
  // without an error.
  if (basic) {
    reply.set_isjson(basic->json);
    reply.set_hassecondaryindex(basic->has_secondary_index);
    reply.set_isstream(basic->stream);
    reply.set_isolt(basic->object_location);
  }
  return call.Reply(reply);
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_gettableattr(
    JNIEnv* env, jclass, jlong client, jstring path, jobject errorValue, jobject user) {
  AdminCall call(env, kTableAttr, errorValue);
  if (!call.ReadPath(path) || !call.SetUser(client, user) || !call.Open()) return nullptr;
  GetTableSchemaResponse reply;
  if (!call.Check(call.tables().attrs().GetTableAttr(call.fid(), false, false, &reply))) {
    return nullptr;
  }
  // A reply of zero bytes has no field set at all; it is reported as EBADF and not handed to Java
  // as an empty array.
  if (reply.ByteSizeLong() == 0) {
    call.Check(Status(EBADF));
    return nullptr;
  }
  jbyteArray array = call.Reply(reply);
  // The open table takes over the attributes just fetched. This happens whether or not the Java
  // array could be made.
  call.table().setTableAttr(reply.attr());
  return array;
}

}  // extern "C"

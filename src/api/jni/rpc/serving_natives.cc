// RpcNative: starting instances, and serving programs from Java threads.

#include <cstdio>

#include "api/jni/support/field.h"
#include "api/jni/support/java_values.h"
#include "base/format.h"
#include "dispatch/slab.h"
#include "java/com_vorn_fs_jni_RpcNative.h"
#include "proto/security.pb.h"
#include "rpc/binding/ip_stats.h"
#include "rpc/rpc_thr.h"
#include "rpc/serve/new_call.h"
#include "rpc/serve/served_stats.h"

using namespace vorn::fs;
using namespace vorn::fs::jni;

namespace {

// The bytes of a reply that is on its way.
struct JniReplyWA {
  // The reply being sent is built from this string, so the record has to stay in place until the
  // completion callback frees it.
  std::string bytes;
};

// The slab is made on first use and never deleted, so a completion that runs late, even while the
// process is exiting, still finds it. The language makes this first use safe when several threads
// arrive at once.
Slab<JniReplyWA>& ReplyRecords() {
  static auto* const records = new Slab<JniReplyWA>;
  return *records;
}

// The host's statistics block.
struct RpcGuts {
  ServedCallStats served;
  ServedCallStats::Pool reserved[19];
  ServedCallStats::Pool replies;
};
// The block is reached through a raw address handed in from Java, so its layout is fixed. A change
// in the size of `served` or of the 19 reserved pools moves `replies` and stops the build here.
static_assert(offsetof(RpcGuts, replies) == 41736);

// Null until initializeRpcGuts has run, and copyRpcSlabInfo answers 0 for as long as it is.
std::atomic<RpcGuts*> g_guts = nullptr;

struct RequestFields {
  // Looks up each field in turn and stops at the first that is missing. waitForRequest runs this
  // before it fetches a call, so an unsuitable request object never costs a caller its call.
  bool AllIn(JNIEnv* env, jobject request) {
    for (Field* field :
         {&binding, &context, &peerIp, &peerPort, &programId, &procedureId, &bindingEpoch,
          &allowsImpersonation, &isCrossClusterCall, &credsArray, &isLocal, &seqNum, &serverIdx}) {
      if (field->IdIn(env, request) == nullptr) return false;
    }
    return true;
  }

  Field binding{"binding", "J"};
  Field context{"context", "J"};
  Field peerIp{"peerIp", "[B"};
  Field peerPort{"peerPort", "I"};
  Field programId{"programId", "I"};
  Field procedureId{"procedureId", "I"};
  Field bindingEpoch{"bindingEpoch", "I"};
  Field allowsImpersonation{"allowsImpersonation", "Z"};
  Field isCrossClusterCall{"isCrossClusterCall", "Z"};
  Field credsArray{"credsArray", "[B"};
  Field isLocal{"isLocal", "Z"};
  Field seqNum{"seqNum", "J"};
  Field serverIdx{"serverIdx", "I"};
};

// One set serves all threads. constinit makes it ready before any dynamic initialisation runs.
constinit RequestFields g_fields;

// Every field is written, so that an object used again keeps nothing of an earlier caller. False
// when the VM is out of memory.
bool Describe(JNIEnv* env, const RpcCallContext& call, jobject request) {
  const RpcBinding& binding = *call.binding;
  // The address of the socket is only the fallback, for a call whose own peer address is not
  // valid.
  const IpAddr peer = call.peer_addr.isValid() ? call.peer_addr : call.socket_addr;
  const LocalRef address(env, peer.isValid() ? NewAddress(env, peer) : nullptr);
  // Null is also a proper value here, for a peer without a valid address, so only a pending
  // exception tells a failure from it. The same holds for the credentials below.
  if (env->ExceptionCheck()) return false;
  const LocalRef creds(env, call.creds != nullptr ? NewMessage(env, *call.creds) : nullptr);
  if (env->ExceptionCheck()) return false;

  // Both arrays exist by now, so a call that fails for want of memory returns before it has
  // changed the request object.
  g_fields.binding.Set(env, request, ToHandle(&binding));
  // This handle is what Java passes back as `context`, and TakeCall turns it into the call again.
  g_fields.context.Set(env, request, ToHandle(&call));
  g_fields.peerIp.Set(env, request, address.get());
  g_fields.peerPort.Set(env, request, jint{binding.port()});
  // Java has no unsigned int, so an id of 0x80000001 shows there as -2147483647 with the same
  // bits.
  g_fields.programId.Set(env, request, static_cast<jint>(call.program->program_id()));
  g_fields.procedureId.Set(env, request, jint{call.procedure});
  g_fields.bindingEpoch.Set(env, request, static_cast<jint>(call.binding_epoch));
  g_fields.allowsImpersonation.Set(env, request, call.rights.privileged);
  g_fields.isCrossClusterCall.Set(env, request, call.key_type == ClusterKey);
  g_fields.credsArray.Set(env, request, creds.get());
  g_fields.isLocal.Set(env, request, binding.is_local());
  g_fields.seqNum.Set(env, request, static_cast<jlong>(call.ids.seq));
  g_fields.serverIdx.Set(env, request, jint{binding.instance()});
  return true;
}

// Takes back the ownership that waitForRequest let go with release(). A context may be taken once
// only: the result owns the call, and a second owner of the same call would end it twice.
IncomingCall TakeCall(jlong context) { return IncomingCall(FromHandle<RpcCallContext>(context)); }

jint RpcJniInit(JNIEnv* env, RpcSettings settings, jint instance, jint port, jstring cluster,
                jintArray programs) {
  // Tested before the narrowing below, where 65536 would turn into port 0.
  if (!std::in_range<uint16_t>(port)) return -EINVAL;
  settings.port = port;
  settings.cluster_name = ReadString(env, cluster).value_or("");
  for (const uint32_t program : ReadInts(env, programs)) settings.programs.push_back(program);

  const Result<uint16_t> listening = RpcThr::InitializeInstance(settings, instance);
  // One int carries both outcomes: the port as a number from 0 up, or the error code negated, so
  // that EINVAL (22) arrives as -22.
  return listening.ok() ? *listening : -listening.code();
}

}  // namespace

extern "C" {

jint Java_com_vorn_fs_jni_RpcNative_init(JNIEnv* env, jclass, jint port, jstring cluster) {
  return RpcJniInit(env, {}, /*instance=*/0, port, cluster, /*programs=*/nullptr);
}

jint Java_com_vorn_fs_jni_RpcNative_initServer(JNIEnv* env, jclass, jint instance, jint port,
                                               jstring cluster) {
  return RpcJniInit(env, {}, instance, port, cluster, /*programs=*/nullptr);
}

jint Java_com_vorn_fs_jni_RpcNative_initAndExport(JNIEnv* env, jclass, jint port, jstring cluster,
                                                  jintArray programs) {
  return RpcJniInit(env, {}, /*instance=*/0, port, cluster, programs);
}

jint Java_com_vorn_fs_jni_RpcNative_initAndExportServer(JNIEnv* env, jclass, jstring processName,
                                                        jint instance, jint port, jstring cluster,
                                                        jintArray programs, jlong ipStats,
                                                        jint ipStatsLength) {
  RpcSettings settings = {.process_name = ReadString(env, processName).value_or("")};
  // A block needs both an address and a positive length; otherwise the setting keeps its default.
  // The length counts bytes, and a negative one would become a huge size in the span. The span
  // owns nothing, so the memory stays the caller's to keep.
  if (ipStats != 0 && ipStatsLength > 0) {
    settings.ip_stats = std::span(FromHandle<std::byte>(ipStats), ipStatsLength);
  }
  return RpcJniInit(env, std::move(settings), instance, port, cluster, programs);
}

jint Java_com_vorn_fs_jni_RpcNative_registerProgramId(JNIEnv*, jclass, jint id, jint instance) {
  auto program = std::make_unique<RpcProgram>(id);
  // The pointer is only lent until the status is known, so a program that was refused is deleted
  // on return. Codes come back as they are here, not negated as in RpcJniInit.
  const Status status = RpcThr::ExportProgram(program.get(), instance);
  if (status.ok()) program.release();  // An exported program lives for ever.
  return status.code();
}

// Fills `request` and returns the body of the call. Null stands for an unusable request object,
// for no call fetched, or for a failure to build the Java objects; in the last case the call is
// rejected, so that it is not left without an owner.
jbyteArray Java_com_vorn_fs_jni_RpcNative_waitForRequest(JNIEnv* env, jclass, jobject request,
                                                         jint instance) {
  if (request == nullptr || !g_fields.AllIn(env, request)) return nullptr;

  IncomingCall call = RpcThr::FetchNewCall(instance);
  if (call == nullptr) return nullptr;

  jbyteArray body = Describe(env, *call, request) ? NewBytes(env, call->body) : nullptr;
  if (body != nullptr) {
    call.release();  // It is Java's until the reply or the rejection.
  } else {
    RpcThr::RejectCall(std::move(call)).IgnoreError();
  }
  return body;
}

jbyteArray Java_com_vorn_fs_jni_RpcNative_getTicketFromContext(JNIEnv* env, jclass, jlong binding) {
  // The handle is the one Describe stored in `binding`, not the context. Holding a shared pointer
  // keeps the ticket alive while it is being serialised.
  const std::shared_ptr<const Ticket> ticket =
      binding != 0 ? FromHandle<RpcBinding>(binding)->PeerTicket() : nullptr;
  return ticket != nullptr ? NewMessage(env, *ticket) : nullptr;
}

void Java_com_vorn_fs_jni_RpcNative_sendReply(JNIEnv* env, jclass, jlong, jlong context,
                                              jbyteArray reply) {
  // On this path the call is not taken, so it still belongs to Java and can be answered or
  // rejected later.
  if (context == 0 || reply == nullptr) return;
  const std::string bytes = ReadBytes(env, reply);
  RpcThr::SendReply(TakeCall(context), nullptr, {.serialized = bytes}).IgnoreError();
}

jint Java_com_vorn_fs_jni_RpcNative_sendReplyAsync(JNIEnv* env, jclass, jlong, jlong context,
                                                   jbyteArray reply, jboolean failed) {
  if (context == 0 || reply == nullptr) return EINVAL;

  // The record leaves its owner here, and from now on only the completion callback gives it back
  // to the slab.
  JniReplyWA* record = ReplyRecords().Allocate().release();
  // Copied because the Java array is only sure to be reachable until this native returns, and the
  // reply may still be on its way then.
  record->bytes = ReadBytes(env, reply);
  RpcThr::SendReply(TakeCall(context), nullptr,
                    {.serialized = record->bytes, .failed = failed != 0},
                    [record](void*, Status) { ReplyRecords().Free(record); });
  // Zero says that the reply was handed over, not that it arrived: the callback drops the final
  // status.
  return 0;
}

jint Java_com_vorn_fs_jni_RpcNative_rejectCall(JNIEnv*, jclass, jlong, jlong context) {
  // Rejecting uses the call up just as a reply does, so the context is dead afterwards whatever
  // code is returned.
  return context != 0 ? RpcThr::RejectCall(TakeCall(context)).code() : EINVAL;
}

void Java_com_vorn_fs_jni_RpcNative_initializeRpcGuts(JNIEnv*, jclass, jlong block) {
  if (block == 0) return;
  g_guts = FromHandle<RpcGuts>(block);
  RpcThr::InitCLDBRpcStats(g_guts);
}

jint Java_com_vorn_fs_jni_RpcNative_getIPStatSize(JNIEnv*, jclass) { return sizeof(IpStatRec); }

jlong Java_com_vorn_fs_jni_RpcNative_copyRpcSlabInfo(JNIEnv*, jclass) {
  // Loaded once, so that the null test, the writing and the returned handle all concern the same
  // block.
  RpcGuts* guts = g_guts;
  if (guts == nullptr) return 0;

  RpcThr::CopyRpcSlabInfo();
  // In order: records in use, records free, and the size of one record in bytes.
  guts->replies = {ReplyRecords().active_count(), ReplyRecords().avail_count(), sizeof(JniReplyWA)};
  return ToHandle(guts);
}

void Java_com_vorn_fs_jni_RpcNative_shrinkSlabs(JNIEnv*, jclass) {
  ShrinkCallContexts();
  // Only the figure for the reply records is printed; the call contexts shrink without a report.
  PrintFormat(stdout, "JniReplyWA Shrink: Released memory %llu avail\n", ReplyRecords().Shrink());
}

}  // extern "C"

// JNISecurity: issuing and opening tickets, and the process's stores of keys and tickets.

#include "api/jni/security/error_holder.h"
#include "api/jni/support/java_values.h"
#include "java/com_vorn_security_JNISecurity.h"
#include "proto/security.pb.h"
#include "security/security.h"
#include "security/ticket.h"
#include "security/ticket_issuer.h"

using namespace vorn::fs;
using namespace vorn::fs::jni;

namespace {

// The natives below share this one instance, so a key or ticket set by one thread is there for all
// of them.
Security& Stores() { return Security::GetSecurityInstance(); }

// The security layer refuses a number that is no key type.
ServerKeyType KeyType(jint number) { return static_cast<ServerKeyType>(number); }

// The options are the caller's to add.
TicketTerms TermsOf(JNIEnv* env, jstring userName, jint uid, jintArray gids, jlong expiryTime,
                    jlong maxRenewalDuration) {
  // A missing user name is passed on as missing, not as an empty string. The casts keep the bits
  // of the signed Java numbers: a uid of -1 becomes 4294967295, and a negative time becomes a very
  // large one.
  return {.user_name = ReadString(env, userName),
          .uid = static_cast<uint32_t>(uid),
          .gids = ReadInts(env, gids),
          .expiry_time = static_cast<uint64_t>(expiryTime),
          .max_renewal_duration = static_cast<uint64_t>(maxRenewalDuration)};
}

// Makes a new ticket from a serialised one.
template <typename Derive>
jbyteArray DeriveTicket(JNIEnv* env, jbyteArray serialized, jobject err, Derive derive) {
  // Shared by cloning and renewing: parses the old ticket, lets `derive` fill the new one, and
  // returns it serialised. Bytes that do not parse give EBADMSG, and `derive` is not called.
  TicketAndKey old;
  TicketAndKey derived;
  const Status status =
      ReadMessage(env, serialized, &old) ? derive(old, &derived) : Status(EBADMSG);
  // The half-filled ticket of a failed derivation is never returned, because MessageOrError looks
  // at the status first.
  return MessageOrError(env, status, derived, err);
}

jbyteArray OpenTicket(JNIEnv* env, jbyteArray sealed, uint32_t peerIpv4, jobject err) {
  Ticket ticket;
  // The ticket is opened for the given peer address, and its contents go back to Java only when
  // the status is good.
  const Status status = DecryptTicketAwait(ReadBytes(env, sealed), &ticket, IpAddr::V4(peerIpv4));
  return MessageOrError(env, status, ticket, err);
}

}  // namespace

extern "C" {

jbyteArray Java_com_vorn_security_JNISecurity_GenerateTicketAndKeyInternal(
    JNIEnv* env, jclass, jint keyType, jstring userName, jint uid, jintArray gids,
    jintArray extraIds, jlong expiryTime, jlong maxRenewalDuration, jboolean revocable,
    jboolean canImpersonate, jboolean auxFlag2, jboolean auxFlag1, jobjectArray ips,
    jintArray idListA, jintArray idListB, jboolean auxFlag3, jlong capabilities, jobject err) {
  // Leaving a bad address out could make a ticket that is good from anywhere.
  const std::optional<std::vector<IpAddr>> addresses = ReadAddresses(env, ips);
  // An empty optional means that the list could not be read in full, which is not the same as a
  // list with no addresses.
  if (!addresses) return BytesOrError(env, Status(EINVAL), err);

  TicketTerms terms = TermsOf(env, userName, uid, gids, expiryTime, maxRenewalDuration);
  // The parameters stand in the order of the Java signature, where auxFlag2 comes before auxFlag1,
  // and auxFlag1 ends up in local_user_resolution. Naming each option keeps neighbouring booleans
  // from being swapped unnoticed.
  terms.options = {.can_impersonate = canImpersonate != 0,
                   .aux_flag2 = auxFlag2 != 0,
                   .revocable = revocable != 0,
                   .local_user_resolution = auxFlag1 != 0,
                   .ips = *addresses,
                   .id_list_a = ReadInts(env, idListA),
                   .id_list_b = ReadInts(env, idListB),
                   .extra_ids = ReadInts(env, extraIds),
                   .aux_flag3 = auxFlag3 != 0,
                   .capabilities = static_cast<uint64_t>(capabilities)};
  TicketAndKey issued;
  // The ticket is filled while the arguments are being evaluated. That works in any order of
  // evaluation, because MessageOrError takes it by reference and reads it only once it runs.
  return MessageOrError(env, GenerateTicketAndKey(KeyType(keyType), terms, &issued), issued, err);
}

jbyteArray Java_com_vorn_security_JNISecurity_GenerateTicketAndKeyUsingServerKeyInternal(
    JNIEnv* env, jclass, jint keyType, jbyteArray serverKey, jstring userName, jint uid,
    jintArray gids, jlong expiryTime, jlong maxRenewalDuration, jboolean revocable,
    jlong capabilities, jobject err) {
  TicketTerms terms = TermsOf(env, userName, uid, gids, expiryTime, maxRenewalDuration);
  // Options not named here keep their defaults, so this way of issuing cannot pass on
  // impersonation or a list of addresses.
  terms.options = {.revocable = revocable != 0,
                   .capabilities = static_cast<uint64_t>(capabilities)};
  TicketAndKey issued;
  // The server key is an argument of this call, where the native above passes only a key type.
  const Status status = GenerateTicketAndKeyUsingServerKey(
      KeyType(keyType), ReadBytes(env, serverKey), terms, &issued);
  return MessageOrError(env, status, issued, err);
}

jbyteArray Java_com_vorn_security_JNISecurity_CloneAndGenerateTicket(
    JNIEnv* env, jclass, jint keyType, jbyteArray ticketAndKey, jlong expiryTime,
    jlong maxRenewalDuration, jboolean revocable, jobject err) {
  // Only the times and the revocable flag are given anew. No user, uid or groups are passed, so
  // the old ticket is the only source for them.
  const CloneTerms terms = {.expiry_time = static_cast<uint64_t>(expiryTime),
                            .max_renewal_duration = static_cast<uint64_t>(maxRenewalDuration),
                            .revocable = revocable != 0};
  // Capturing by reference is sound because DeriveTicket calls the lambda before it returns and
  // does not keep it.
  return DeriveTicket(env, ticketAndKey, err, [&](const TicketAndKey& old, TicketAndKey* out) {
    return CloneTicketAndKey(KeyType(keyType), old, terms, out);
  });
}

jbyteArray Java_com_vorn_security_JNISecurity_RenewTicketAndKeyInternal(
    JNIEnv* env, jclass, jint keyType, jbyteArray ticketAndKey, jintArray gids, jlong expiryTime,
    jobject err) {
  return DeriveTicket(env, ticketAndKey, err, [&](const TicketAndKey& old, TicketAndKey* out) {
    // The groups are read inside the lambda, so only once the old ticket has been parsed. Here
    // they are given anew, unlike when cloning.
    return RenewTicketAndKey(KeyType(keyType), old, ReadInts(env, gids), expiryTime, out);
  });
}

jbyteArray Java_com_vorn_security_JNISecurity_DecryptTicketInternal(JNIEnv* env, jclass,
                                                                    jbyteArray sealed,
                                                                    jobject err) {
  // This form has no peer to name and passes the number 0 for the address.
  return OpenTicket(env, sealed, /*peerIpv4=*/0, err);
}

jbyteArray Java_com_vorn_security_JNISecurity_DecryptTicketInternal2(JNIEnv* env, jclass,
                                                                     jbyteArray sealed, jobject err,
                                                                     jint peerIpv4) {
  // The address travels as a signed Java int and gets its bits back as unsigned: -2 becomes
  // 4294967294.
  return OpenTicket(env, sealed, peerIpv4, err);
}

jint Java_com_vorn_security_JNISecurity_SetKeyFileInternal(JNIEnv* env, jclass, jint keyType,
                                                           jstring path) {
  // A null path is answered with the code alone and no exception. The test must come first, as the
  // line below needs a string to be there.
  if (path == nullptr) return EINVAL;
  return Stores().keys().SetKeyFile(KeyType(keyType), *ReadString(env, path)).code();
}

jint Java_com_vorn_security_JNISecurity_SetKeyInternal(JNIEnv* env, jclass, jint keyType,
                                                       jbyteArray key) {
  // The key's length and contents are not looked at here; the code returned is the store's
  // verdict.
  return Stores().keys().SetKey(KeyType(keyType), ReadBytes(env, key)).code();
}

jbyteArray Java_com_vorn_security_JNISecurity_GetKeyInternal(JNIEnv* env, jclass, jint keyType,
                                                             jobject err) {
  // A key that cannot be had gives null, with the store's code in the holder.
  return BytesOrError(env, Stores().keys().GetKey(KeyType(keyType)), err);
}

jint Java_com_vorn_security_JNISecurity_SetTicketAndKeyFileInternal(JNIEnv* env, jclass,
                                                                    jstring path) {
  if (path == nullptr) return EINVAL;
  return Stores().ticket_file().SetTicketAndKeyFile(*ReadString(env, path)).code();
}

jstring Java_com_vorn_security_JNISecurity_GetUserTicketAndKeyFileLocation(JNIEnv* env, jclass) {
  // Counted in bytes without a terminator: a path of 4095 is returned, and one of 4096 gives null
  // instead of a shortened path that would name another file.
  constexpr size_t kMaxLength = 4095;
  const std::string path = Stores().ticket_file().GetUserTicketAndKeyFileLocation();
  return path.size() <= kMaxLength ? NewString(env, path) : nullptr;
}

jint Java_com_vorn_security_JNISecurity_SetTicketAndKeyInternal(JNIEnv* env, jclass, jint keyType,
                                                                jstring cluster,
                                                                jbyteArray ticketAndKey) {
  TicketAndKey ticket;
  // Parsed in full before the store is touched, so bad bytes leave the earlier ticket in place.
  if (!ReadMessage(env, ticketAndKey, &ticket)) return EBADMSG;
  // Without a cluster name the ticket is filed under the empty name. The getter below makes the
  // same substitution, so the two agree.
  const std::string name = ReadString(env, cluster).value_or("");
  return Stores().tickets().SetTicketAndKey(KeyType(keyType), name, ticket).code();
}

jbyteArray Java_com_vorn_security_JNISecurity_GetTicketAndKeyForClusterInternal(JNIEnv* env, jclass,
                                                                                jint keyType,
                                                                                jstring cluster,
                                                                                jobject err) {
  const std::string name = ReadString(env, cluster).value_or("");
  TicketAndKey ticket;
  // Asked of the Security instance itself, not of its tickets() store as in the setter above.
  const Status status = Stores().GetTicketAndKeyForCluster(KeyType(keyType), name, &ticket);
  return MessageOrError(env, status, ticket, err);
}

jint Java_com_vorn_security_JNISecurity_UseClusterTicketAsServerTicketInternal(JNIEnv*, jclass) {
  Stores().tickets().UseClusterTicketAsServerTicket();
  // The store reports no status for this step, so the code is always 0.
  return 0;
}

}  // extern "C"

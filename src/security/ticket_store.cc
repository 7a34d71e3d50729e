#include "security/ticket_store.h"

#include <algorithm>

#include "base/files.h"
#include "proto/security.pb.h"
#include "security/crypto/sizes.h"
#include "security/key_file_codec.h"
#include "security/security_log.h"
#include "security/ticket.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxSerializedTicketSize = 65536;

Status DecodeTicket(std::string_view value, TicketAndKey* ticket) {
  if (value.size() <= kEncryptionOverhead) {
    SecurityError("Failed to parse (decode phase) the TicketAndKeyLine \n");
    return Status(EBADF);
  }
  if (GetDecodedLengthForKeyFileData(value) > kMaxSerializedTicketSize) {
    SecurityError("TicketAndKey line too big\n");
    return Status(E2BIG);
  }
  const Result<std::string> bytes = DecodeDataFromKeyFile(value);
  if (!bytes.ok()) {
    SecurityError("Failed to parse (decode phase) the TicketAndKeyLine err: %d\n", bytes.code());
    return Status(EBADF);
  }
  if (!ticket->ParseFromString(*bytes)) {
    SecurityError("Failed to parse (parse protobuf phase) the TicketAndKeyLine entry err %u\n", 0);
    return Status(EBADF);
  }
  return Status::Ok();
}

}  // namespace

Status TicketAndKeyStore::SetTicketAndKey(ServerKeyType type, std::string_view cluster,
                                          const TicketAndKey& ticket) {
  const std::string_view name = cluster.empty() ? "null" : cluster;
  SecurityInfo("Storing the ticketAndkey for key type %u and clusterName %s\n", type, name);
  if (!IsValidKeyType(type)) return Status(EINVAL);

  MutexLock lock(mutex_);
  if (Put(type, {std::string(cluster), std::make_shared<const TicketAndKey>(ticket)})) {
    SecurityInfo("creating new ticketAndkey for key type %u and clusterName %s\n", type, name);
  }
  return Status::Ok();
}

bool TicketAndKeyStore::Put(ServerKeyType type, Entry entry) {
  std::vector<Entry>& entries = entries_[type];
  const auto found = std::ranges::find(entries, entry.cluster, &Entry::cluster);
  if (found != entries.end()) {
    *found = std::move(entry);
    return false;
  }
  entries.push_back(std::move(entry));
  return true;
}

Status TicketAndKeyStore::SetTicketAndKeyWithEncodedString(std::string_view cluster,
                                                           std::string_view value) {
  TicketAndKey ticket;
  VORN_TRY(DecodeTicket(value, &ticket));
  const Result<ServerKeyType> sealed_with = GetTicketKeyType(ticket.encryptedticket());
  if (!sealed_with.ok()) {
    SecurityError("Failed to parse ticket in the TicketAndKeyLine \n");
    return Status(EBADF);
  }
  const ServerKeyType type = *sealed_with == YfsUtilKey ? ServerKey : *sealed_with;
  SecurityInfo("Adding TicketAndKey entry for cluster %s keyType: %d\n", cluster, type);
  return SetTicketAndKey(type, cluster, ticket);
}

Status TicketAndKeyStore::SetTicketAndKeyFile(const std::string& path) {
  const Result<std::string> content = ReadWholeFile(path, kMaxTicketFileSize);
  if (!content.ok()) {
    SecurityInfo("Failed to open ticket and key file %s, err %s (%u)\n", path, content.status(),
                 content.code());
    return content.status();
  }
  for (const std::vector<std::string_view>& words : KeyFileLines(*content)) {
    if (words.size() < 2) {
      SecurityError("TicketAndKey file %s parsing failed clusterName %s\n", path, words[0]);
      return Status(EINVAL);
    }
    const Status stored = SetTicketAndKeyWithEncodedString(words[0], words[1]);
    if (!stored.ok()) {
      SecurityError("Failed to SetTicketAndKeyWithEncodedString err %u\n", stored.code());
      return stored;
    }
  }
  return Status::Ok();
}

Status TicketAndKeyStore::GetTicketAndKeyForCluster(ServerKeyType type, std::string_view cluster,
                                                    TicketAndKey* out) const {
  if (!IsValidKeyType(type)) return Status(EINVAL);
  MutexLock lock(mutex_);
  const auto found = std::ranges::find(entries_[type], cluster, &Entry::cluster);
  if (found == entries_[type].end()) return Status(ENOENT);
  *out = *found->ticket;
  return Status::Ok();
}

Status TicketAndKeyStore::GetTicketAndKeyEntry(ServerKeyType type, size_t index,
                                               std::string* cluster, TicketAndKey* out) const {
  if (!IsValidKeyType(type)) return Status(EINVAL);
  MutexLock lock(mutex_);
  if (index >= entries_[type].size()) return Status(ENOENT);
  const Entry& entry = entries_[type].rbegin()[index];
  *cluster = entry.cluster;
  *out = *entry.ticket;
  return Status::Ok();
}

void TicketAndKeyStore::UseClusterTicketAsServerTicket() {
  MutexLock lock(mutex_);
  const std::vector<Entry>& cluster_tickets = entries_[ClusterKey];
  for (auto entry = cluster_tickets.rbegin(); entry != cluster_tickets.rend(); ++entry) {
    if (!entry->cluster.empty()) Put(ServerKey, *entry);
  }
}

}  // namespace vorn::fs

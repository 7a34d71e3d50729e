/*
 * Keeps the addresses of CLDBs that could not be reached in a small file per user, with a slot per
 * cluster. Reading and writing both start by loading and decoding the whole file. A write trims
 * the new list, compares it with the cluster's slot, and only on a difference puts a complete new
 * file together under a temporary name and renames it over the old one. Readers therefore see
 * either the old contents or the new without taking a lock.
 */
#include "cldb/unreachable_cldbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/trace.h"
#include "base/unique_fd.h"
#include "cldb/unreachable_record.h"

namespace vorn::fs {
namespace {

using Record = UnreachableCldbRecord;

constexpr mode_t kFileMode = 0644;

// The check is made on the open descriptor, not on the path, so the file judged is the one that is
// read even if the name is given to another in between.
bool IsRegularFileOf(uid_t owner, int fd) {
  const Result<struct stat> info = StatOfRegularFile(fd);
  return info.ok() && info->st_uid == owner;
}

// EBADMSG for a value out of range, ENOENT for any other file that is of no use.
Result<Record> GetPersistedCldbInfo(const std::string& path, uid_t owner) {
  // Without O_NONBLOCK, a pipe planted under this name would hold the caller up for ever.
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // The read must fill all kSize bytes, because Decode applies its offsets without looking at the
  // length. A shorter file ends as ENOENT, like one that is missing or has another owner.
  std::string bytes(Record::kSize, '\0');
  if (file.get() < 0 || !IsRegularFileOf(owner, file.get()) ||
      read(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    VORN_DEBUG(Cidcache, "Persisted cldb infomation not available");
    return Status(ENOENT);
  }
  std::optional<Record> record = Record::Decode(bytes);
  // Kept apart from ENOENT because UnreachableCldbInfoChanged has a corrupt file rewritten even
  // when there is nothing to record.
  if (!record) return Status(EBADMSG);
  return *std::move(record);
}

bool Lists(const CldbIpPortInfo& info, const IpAddr& address) {
  return std::ranges::any_of(info.hosts, [&](const CldbIpPortInfo::Host& host) {
    return std::ranges::count(host.addrs, address) > 0;
  });
}

// Why the record has to be written again; null if it need not. Ports do not count.
const char* DescribeChange(const CldbIpPortInfo& recorded, const CldbIpPortInfo& info) {
  if (recorded.numAdditionalIpPorts != info.numAdditionalIpPorts) {
    return "numAdditionalIpPorts mismatched need to persist to unreachableCldb";
  }
  if (std::ranges::any_of(recorded.hosts, [](const auto& host) { return host.addrs.empty(); })) {
    return "numIpsPerCldb is 0 in oldcldbinfo. need to persist unreachableCldb";
  }
  if (recorded.NumAddrs() != info.NumAddrs()) {
    return "newcldb and oldcldb count mismatch need to persistunreachableCldb";
  }
  // With the totals equal, finding the recorded addresses in the new list shows that the two
  // match, as long as neither repeats an address. Recorded {A, B} against {A, C} fails at B. Order
  // and grouping into hosts make no difference.
  for (const CldbIpPortInfo::Host& host : recorded.hosts) {
    for (const IpAddr& address : host.addrs) {
      if (!Lists(info, address)) return "new unreachable cldb entry found need to persist";
    }
  }
  return nullptr;
}

bool UnreachableCldbInfoChanged(const Result<Record>& record, const std::string& cluster_name,
                                const CldbIpPortInfo& info) {
  if (record.status() == EBADMSG) {
    VORN_DEBUG(Cidcache, "unreachableCldbInfo corrupted in disk");
    return true;
  }
  // A missing file or slot is compared as an empty list, so an empty `info` then causes no write,
  // while a single address already differs in the count.
  const CldbIpPortInfo* const recorded = record.ok() ? record->Find(cluster_name) : nullptr;
  const char* const change = DescribeChange(recorded ? *recorded : CldbIpPortInfo(), info);
  if (change != nullptr) VORN_TRACE_SPLIT(Cidcache, TraceLevel::kDebug, "%s", change);
  return change != nullptr;
}

// The name can be guessed, so whatever has it already is left alone and another is drawn.
Result<UniqueFd> CreateTemporary(const std::string& beside, std::string* path) {
  constexpr int kNames = 1000;
  constexpr int kAttempts = 8;
  Status failure;
  // Only EEXIST leads to another draw, for eight names at most. Any other error, such as a missing
  // directory, ends the loop at once.
  for (int attempt = 0; attempt < kAttempts && (failure.ok() || failure == EEXIST); ++attempt) {
    *path = StrFormat("%s.%d.%d", beside, getpid(), RandomBelow(kNames));
    // O_EXCL makes the open fail if the name exists, even as a symbolic link, so the bytes go to a
    // file that this very call created.
    UniqueFd file(open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    if (file.get() >= 0) return file;
    failure = Status::FromErrno();
  }
  VORN_ERROR(Cidcache, "Failed to open file: %s err:%d", *path, failure.code());
  return failure;
}

Status FillTemporary(const UniqueFd& file, const std::string& path, std::string_view bytes) {
  if (const Status status = WriteAll(file.get(), bytes); !status.ok()) {
    VORN_ERROR(Cidcache, "Failed to write to file:%s err: %d", path, status.code());
    return status;
  }
  // The umask may have taken bits from the mode given to open; fchmod sets 0644 regardless of it.
  if (fchmod(file.get(), kFileMode) != 0) {
    VORN_ERROR(Cidcache, "Failed to chmod: %s err: %d", path, errno);
    return Status::FromErrno();
  }
  return Status::Ok();
}

Status RenameCldbInfoFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return Status::Ok();
  VORN_ERROR(Cidcache, "Failed to rename: %s to: %s", from, to);
  return Status::FromErrno();
}

Status WriteCldbInfoToFile(const Record& record, const std::string& path) {
  std::string temporary;
  VORN_ASSIGN(const UniqueFd file, CreateTemporary(path, &temporary));
  Status status = FillTemporary(file, temporary, record.Encode());
  // The rename comes only after all the bytes are written, since it is what makes them visible
  // under the real name. The temporary lies in the same directory because rename cannot cross file
  // systems.
  if (status.ok()) status = RenameCldbInfoFile(temporary, path);
  if (!status.ok()) unlink(temporary.c_str());
  return status;
}

}  // namespace

UnreachableCldbs::UnreachableCldbs(const std::string& directory, std::string cluster_name,
                                   uid_t owner)
    : unreachableCldbFile_(
          StrFormat("%s/unreachableCldbs.%d", directory, static_cast<int>(getuid()))),
      clusterName_(std::move(cluster_name)),
      owner_(owner) {}

bool UnreachableCldbs::NameFits() const {
  if (clusterName_.size() <= Record::kMaxNameLength) return true;
  VORN_DEBUG(Cidcache, "clusterName_: %s length is too long", clusterName_);
  return false;
}

std::optional<CldbIpPortInfo> UnreachableCldbs::GetUnreachableCldbsInfo() const {
  const Result<Record> record = GetPersistedCldbInfo(path(), owner_);
  const CldbIpPortInfo* info = record.ok() && NameFits() ? record->Find(clusterName_) : nullptr;
  if (info == nullptr) {
    VORN_DEBUG(Cidcache, "unreachableCldb info not available");
    return std::nullopt;
  }
  VORN_DEBUG(Cidcache, "Found cldb cluster information for: %s", clusterName_);
  return *info;
}

CldbIpPortInfo UnreachableCldbs::GetUnreachableCldbs() const {
  std::optional<CldbIpPortInfo> info = GetUnreachableCldbsInfo();
  if (!info) return {};
  VORN_DEBUG(Cidcache, "Number of unreachable cldb ips: %d", info->NumAddrs());
  return *std::move(info);
}

int UnreachableCldbs::GetNumAdditionalIpPorts() const {
  const std::optional<CldbIpPortInfo> info = GetUnreachableCldbsInfo();
  if (!info) return 0;
  VORN_DEBUG(Cidcache, "Number of additional ports: %d", info->numAdditionalIpPorts);
  return info->numAdditionalIpPorts;
}

Status UnreachableCldbs::PersistUnreachableCldbs(CldbIpPortInfo info) const {
  // Trimmed first, so that the comparison is with what the file can hold. Otherwise a list of 51
  // hosts would differ from the 50 recorded and be written again each time.
  Record::CutToFit(&info);
  Result<Record> old = GetPersistedCldbInfo(path(), owner_);
  if (!UnreachableCldbInfoChanged(old, clusterName_, info)) {
    VORN_DEBUG(Cidcache, "No need to persist unreachablecldbs");
    return Status::Ok();
  }
  VORN_DEBUG(Cidcache, "Persisting cldbinfo to local uid file");
  if (!NameFits()) return Status(ENAMETOOLONG);
  // Starting from the old record keeps the other clusters' slots; an absent or corrupt file gives
  // way to an empty record.
  Record record = std::move(old).value_or(Record());
  record.Assign(clusterName_, info);
  return WriteCldbInfoToFile(record, path());
}

int64_t UnreachableCldbs::CldbInfoFileModTime() const {
  return StampOfFile(path()).value_or(FileStamp()).mtime_seconds;
}

}  // namespace vorn::fs

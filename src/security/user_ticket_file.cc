#include "security/user_ticket_file.h"

#include <cstring>

#include "base/environment.h"
#include "security/security_log.h"

namespace vorn::fs {

char userTicketPath[1024];

namespace {

constexpr char kTicketDir[] = "/tmp";

std::optional<FileStamp> StampIfAny(const std::string& path) {
  const Result<FileStamp> stamp = StampOfFile(path);
  if (!stamp.ok()) return std::nullopt;
  return *stamp;
}

}  // namespace

std::string UserTicketFile::GetUserTicketAndKeyFileLocation() const {
  if (userTicketPath[0] != '\0') {
    return std::string(userTicketPath, strnlen(userTicketPath, sizeof(userTicketPath)));
  }
  return GetEnv("VORN_TICKETFILE_LOCATION")
      .value_or(StrFormat("%s/vornticket_%s", kTicketDir, std::to_string(euid_)));
}

// Here and below the stamp is taken first, so that a change during the load is noticed later.
Status UserTicketFile::SetTicketAndKeyFile(const std::string& path) {
  MutexLock lock(mutex_);
  const std::optional<FileStamp> stamp = StampIfAny(path);
  VORN_TRY(store_.SetTicketAndKeyFile(path));
  path_ = path;
  loaded_ = stamp;
  return Status::Ok();
}

Status UserTicketFile::GetAndSetTicketAndKeyFile() {
  MutexLock lock(mutex_);
  if (!path_) {
    path_ = GetUserTicketAndKeyFileLocation();
    return LoadWatchedFile(StampIfAny(*path_));
  }

  const std::optional<FileStamp> stamp = StampOfWatchedFile();
  if (!stamp) return Status::Ok();
  const bool changed = stamp != loaded_;
  SecurityDebug(changed ? "ticket file %s is modifed since last check. file mtime %zu "
                          "ticketFileLastModifiedTime_ %zu\n"
                        : "ticket file %s is not modifed since last check. file mtime %zu "
                          "ticketFileLastModifiedTime_ %zu\n",
                *path_, stamp->mtime_seconds, loaded_.value_or(FileStamp()).mtime_seconds);
  return changed ? LoadWatchedFile(stamp) : Status::Ok();
}

Status UserTicketFile::LoadWatchedFile(const std::optional<FileStamp>& stamp) {
  SecurityDebug("GetAndSetTicketAndKeyFile: Using ticketfile %s\n", *path_);
  const Status status = store_.SetTicketAndKeyFile(*path_);
  if (!status.ok()) {
    SecurityDebug("Failed to set ticket and key file %s, err %s (%u)\n", *path_, status,
                  status.code());
    return Status(ENOENT);
  }
  loaded_ = stamp;
  return Status::Ok();
}

std::optional<FileStamp> UserTicketFile::StampOfWatchedFile() const {
  if (!path_) return std::nullopt;
  const std::optional<FileStamp> stamp = StampIfAny(*path_);
  if (!stamp) SecurityDebug("stat on ticket file %s failed\n", *path_);
  return stamp;
}

bool UserTicketFile::IsTicketFileUpdated() const {
  MutexLock lock(mutex_);
  const std::optional<FileStamp> stamp = StampOfWatchedFile();
  return stamp && stamp != loaded_;
}

int64_t UserTicketFile::GetTicketUpdatedTime() const {
  MutexLock lock(mutex_);
  const std::optional<FileStamp> stamp = StampOfWatchedFile();
  return stamp ? stamp->mtime_seconds : -1;
}

}  // namespace vorn::fs

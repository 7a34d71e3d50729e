/*
 * Passes the outside NFS servers that the CLDB names to the host's call-backs, and collects their
 * exports in the background. UpdateReferrals hands over a list and leaves it in the ReferralStore,
 * where FetchExports picks it up on the monitor's thread. That thread runs an installed program
 * with a report path among its arguments, and TakeReport later reads and deletes the file at that
 * path. Start must know the node id before the thread runs, because the path is built from it.
 */
#include "cldb/registration/referrals.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/trace.h"
#include "config/install_paths.h"
#include "proto/cldb.pb.h"
#include "vorn/posix_client.h"

namespace vorn::fs {

void (*clearReferralsCb)() = nullptr;
void (*addReferralsCb)(int count, char** names, char** ips) = nullptr;

namespace {

constexpr Seconds kFetchExportsInterval{600};
constexpr size_t kMaxReferralsToList = 16;
constexpr int kUnreadableReport = -1;

// Texts, with the array of pointers through which C sees them.
class TextArray {
 public:
  void Add(std::string text) { texts_.push_back(std::move(text)); }
  const std::vector<std::string>& texts() const { return texts_; }

  // Ends with a null. Good until the next Add.
  char** pointers() {
    // Rebuilt on each call, because an Add may move the texts, and with them the characters of
    // short strings.
    pointers_.clear();
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

struct Referrals {
  TextArray names;
  TextArray ips;
};

// The latest list, which the host may go on pointing into until the next one.
class ReferralStore {
 public:
  static ReferralStore& Instance() {
    static auto* const store = new ReferralStore;
    return *store;
  }

  void Set(std::shared_ptr<const Referrals> referrals) {
    const std::lock_guard lock(mutex_);
    // The swap leaves the old list in the parameter, which outlives the lock, so its texts are
    // freed outside the mutex.
    latest_.swap(referrals);
  }

  std::shared_ptr<const Referrals> Get() {
    const std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const Referrals> latest_;
};

std::atomic<bool> referralThrActive = false;

// "name,first address,name,first address".
std::string ListOf(const Referrals& referrals, size_t count) {
  std::vector<std::string_view> words;
  for (size_t index = 0; index < count; ++index) {
    const std::string_view ips = referrals.ips.texts()[index];
    words.push_back(referrals.names.texts()[index]);
    // Only the first address goes in: a server "a" with the addresses "x,y" gives "a,x". Without a
    // comma, find returns npos and the whole text is taken.
    words.push_back(ips.substr(0, ips.find(',')));
  }
  return Join(words, ",");
}

// Runs a program, without a shell, and waits for its end. False if it cannot be started.
bool RunProgram(TextArray& command) {
  // The library's threads block signals, and the program must not inherit that.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  char** const argv = command.pointers();
  pid_t child = 0;
  const int error = posix_spawn(&child, argv[0], nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return false;
  // The exit code is dropped, so true means that the program was started, not that it did its
  // work.
  TEMP_FAILURE_RETRY(waitpid(child, nullptr, 0));
  return true;
}

// Anybody can make a file in /tmp, so nothing but this user's own is believed.
Result<UniqueFd> OpenOwnFile(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a pipe
  // without a writer. The checks below use the descriptor, so they judge the very file that is
  // read later, whatever the path names by then.
  VORN_ASSIGN(UniqueFd file, OpenFd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  VORN_ASSIGN(const struct stat info, StatOfRegularFile(file.get()));
  if (info.st_uid != geteuid()) return Status(EPERM);
  return file;
}

void LogReport(const cldb::GetNfsExportsResponse& report) {
  VORN_DEBUG(Cidcache, "status %s errMsg %d numServers %d", report.errmsg(), report.status(),
             report.servers_size());
  for (const cldb::ExternalNfsServer& server : report.servers()) {
    VORN_DEBUG(Cidcache, "server name %s ips %s numExports %d", server.externalservername(),
               server.ips(), server.exports_size());
    for (const cldb::NfsServerExportInfo& item : server.exports()) {
      VORN_DEBUG(Cidcache, "path %s size %s", item.exportpath(), item.exportsize());
      VORN_DEBUG(Cidcache, "used %s avail %s", item.exportused(), item.exportavail());
    }
  }
}

}  // namespace

void UpdateReferrals(const google::protobuf::RepeatedPtrField<cldb::ExternalNfsServer>& servers) {
  if (clearReferralsCb == nullptr || addReferralsCb == nullptr) return;
  // The clearing comes while the old texts still exist, since Set at the end may free them.
  clearReferralsCb();
  VORN_INFO(Cidcache, "cleared external nfs servers received new Refs num %d", servers.size());

  auto referrals = std::make_shared<Referrals>();
  for (const cldb::ExternalNfsServer& server : servers) {
    referrals->names.Add(server.externalservername());
    referrals->ips.Add(server.ips());
  }
  if (!servers.empty()) {
    addReferralsCb(servers.size(), referrals->names.pointers(), referrals->ips.pointers());
  }
  // An empty list is stored too, which makes FetchExports skip its runs.
  ReferralStore::Instance().Set(std::move(referrals));
}

void ReferralMonitor::Start(uint64_t node_id) {
  if (referralThrActive.exchange(true)) return;
  node_id_ = node_id;
  const Status started =
      thread_.emplace().Start("vorn-referrals", kFetchExportsInterval, [this] { FetchExports(); });
  if (!started.ok()) {
    VORN_ERROR(Cidcache, "Referral Monitor thread start failed %s (%d)", started);
    // Gives the process's one place back, or no monitor could start after this. running_ is still
    // false, so Stop has nothing to undo.
    referralThrActive = false;
    return;
  }
  thread_->Kick();
  running_ = true;
}

void ReferralMonitor::Stop() {
  // A monitor that did not get the place has running_ false, and so cannot release another's.
  if (!running_.exchange(false)) return;
  // The thread object goes before the place is freed, so a new monitor cannot start beside it.
  thread_.reset();
  referralThrActive = false;
}

std::string ReferralMonitor::ReportPath() const {
  return StrFormat("/tmp/extnfs%llx", node_id_.load());
}

void ReferralMonitor::FetchExports() const {
  // This pointer keeps the list alive while the program runs, even if UpdateReferrals replaces it
  // meanwhile.
  const std::shared_ptr<const Referrals> referrals = ReferralStore::Instance().Get();
  if (referrals == nullptr || referrals->names.texts().empty()) return;

  const size_t count = std::min(referrals->names.texts().size(), kMaxReferralsToList);
  TextArray command;
  command.Add(InstallPath("/server/getexportsinfo"));
  command.Add(ReportPath());
  command.Add("30");
  command.Add(ListOf(*referrals, count));
  if (!RunProgram(command)) {
    VORN_ERROR(Client, "Error executing %s numRefs %d", Join(command.texts(), " "), count);
  }
}

std::optional<cldb::GetNfsExportsResponse> ReferralMonitor::TakeReport() const {
  if (!running_) return std::nullopt;
  const std::string path = ReportPath();
  const Result<UniqueFd> file = OpenOwnFile(path);
  // No file means that there is nothing to take along. Other failures to open give the status -1
  // and leave the file in place.
  if (file.code() == ENOENT) return std::nullopt;

  cldb::GetNfsExportsResponse report;
  report.set_status(kUnreadableReport);
  if (!file.ok()) return report;

  const Result<std::string> bytes = ReadOpenedFile(file->get(), path, kMaxSettingsFileSize);
  // Parsed aside, so that bytes that break off halfway do not replace the -1 already in report.
  if (cldb::GetNfsExportsResponse parsed; bytes.ok() && parsed.ParseFromString(*bytes)) {
    report = std::move(parsed);
  }
  // Deleted even if it did not parse, so that a bad report is not taken again.
  if (unlink(path.c_str()) != 0) VORN_ERROR(Cidcache, "Error deleting %s", path);
  LogReport(report);
  return report;
}

}  // namespace vorn::fs

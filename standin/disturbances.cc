#include "standin/disturbances.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/status_codes.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/quorelserver.pb.h"

namespace vorn::standin {
namespace {

using std::chrono::milliseconds;

constexpr uint64_t kLongestDelayMs = 20;
constexpr milliseconds kCldbPause{250};
constexpr size_t kRememberedFlips = 256;

// A read is cut into pieces at chunk boundaries, and the first 64 KiB of a file may be a piece of
// their own. Chunk sizes are multiples of that.
constexpr uint64_t kPieceBoundary = 64 * 1024;

// Most busy answers ask for the short pause, since the other one costs a whole second.
constexpr std::array kBusyStatuses = {fs::kErrQuickRetry, fs::kErrQuickRetry, fs::kErrQuickRetry,
                                      fs::kErrServerRetry};

constexpr std::array kReads = {fs::FileReadProc, fs::FileReadMCProc};

constexpr std::array kRepeatable = {
    fs::GetattrProc,  fs::PermissionProc,  fs::GetFidMapProc,     fs::ReaddirProc,
    fs::ReadlinkProc, fs::AllocateFidProc, fs::GetPathForFidProc, fs::PathWalkPlusProc,
    fs::FileReadProc, fs::FileReadMCProc,  fs::FileWriteProc,     fs::FileWriteMCProc,
    fs::SyncFileProc, fs::GetXAttrProc,    fs::ListXAttrProc,     fs::ContainerStatProc};

// Of the table service: reads, lookups, and puts, which store the same cells when sent again.
// Increments, appends and conditional writes are not among them.
constexpr std::array kRepeatableTableCalls = {
    fs::GetProc,          fs::ScanProc,           fs::MultiTabletGetProc,
    fs::TabletLookupProc, fs::GetTableSchemaProc, fs::GetTableOpenAttrsProc,
    fs::PutProc};

// Of the streams service: fetches, statistics, heartbeats (a change they announce is announced
// again until it is acknowledged) and producer ids (one granted and never used is no harm).
constexpr std::array kRepeatableStreamCalls = {fs::MessageFetchProc, fs::TopicFeedStatProc,
                                               fs::ListenerHeartbeatProc, fs::InitPIDProc};

bool IsTableCall(const Request& request) { return request.program == fs::DBServerProgramId; }
bool IsStreamCall(const Request& request) { return request.program == fs::QuorelServerProgramId; }

// The table and streams services, which answer busy with EAGAIN and whose replies carry no file
// data.
bool IsServiceCall(const Request& request) { return IsTableCall(request) || IsStreamCall(request); }

// The table service's busy status, but for imports, whose own is EBUSY: of each segment of a full
// load's, and of the request of an incremental one's.
Fault TableBusy(const Request& request) {
  if (request.procedure == fs::ImportBucketProc) return Fault().Answer(EBUSY);
  if (request.procedure != fs::ImportSegmentProc) return Fault().Answer(EAGAIN);
  fs::ImportSegmentResponse busy;
  busy.set_status(0);
  const auto segments = request.As<fs::ImportSegmentRequest>().segments_size();
  for (int i = 0; i < segments; ++i) busy.add_statuses()->set_status(EBUSY);
  return Fault().AnswerWith(busy);
}

bool MayRepeat(const Request& request) {
  if (IsTableCall(request)) return std::ranges::count(kRepeatableTableCalls, request.procedure) > 0;
  if (IsStreamCall(request)) {
    return std::ranges::count(kRepeatableStreamCalls, request.procedure) > 0;
  }
  return std::ranges::count(kRepeatable, request.procedure) > 0;
}

constexpr std::array<const char*, Disturbances::kKinds> kNames = {
    "delays",        "dropped connections", "lost replies", "flipped bytes",
    "busy statuses", "moved masters",       "stopped CLDBs"};

// The n-th number of the SplitMix64 sequence, which needs no state and so no lock.
uint64_t Random(uint64_t seed, uint64_t n) {
  uint64_t value = seed + n * 0x9e3779b97f4a7c15;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
  value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
  return value ^ (value >> 31);
}

}  // namespace

std::shared_ptr<const Disturbances> Disturbances::Start(Cluster& cluster, uint64_t seed,
                                                        uint64_t every, std::optional<Kind> only,
                                                        const Match& calls) {
  std::shared_ptr<Disturbances> disturbances(new Disturbances(cluster, seed, every, only));
  cluster.faults().Add(calls, std::bind_front(&Disturbances::Choose, disturbances));
  return disturbances;
}

Fault Disturbances::Choose(const Request& request) {
  const uint64_t dice = Random(seed_, ++requests_);
  if (dice % every_ != 0) return {};

  // A kind that does not suit the request gives way to the next. A delay suits every request.
  for (uint64_t choice = only_.value_or(static_cast<Kind>(Random(dice, 1) % kKinds));; ++choice) {
    const auto kind = static_cast<Kind>(choice % kKinds);
    if (auto fault = Make(kind, request, Random(dice, 2))) {
      ++counts_[kind];
      return *std::move(fault);
    }
    if (only_) return {};
  }
}

// Waits happen before the request is carried out and hold its connection up: a reply that was
// merely late could be lost with a connection that is dropped meanwhile.
std::optional<Fault> Disturbances::Make(Kind kind, const Request& request, uint64_t dice) {
  switch (kind) {
    case kDelay:
      std::this_thread::sleep_for(milliseconds(1 + dice % kLongestDelayMs));
      return Fault();
    case kDroppedConnection:
      return Fault().Close(When::kBeforeRequest);
    case kLostReply:
      if (!MayRepeat(request)) break;
      return Fault().Close(When::kBeforeReply);
    case kFlippedByte:
      if (IsServiceCall(request) || std::ranges::count(kReads, request.procedure) == 0 ||
          !MayFlip(request))
        break;
      return Fault().FlipPayloadByte(dice);
    case kBusyStatus:
      if (IsTableCall(request)) return TableBusy(request);
      if (IsStreamCall(request)) return Fault().Answer(EAGAIN);
      return Fault().Answer(kBusyStatuses[dice % kBusyStatuses.size()]);
    case kMovedMaster:
      if (!MoveAMaster(dice)) break;
      return Fault();
    case kStoppedCldb:
      if (cluster_.cldb_count() == 0 || cldb_paused_.exchange(true)) break;
      PauseACldb(dice);
      cldb_paused_ = false;
      return Fault();
    case kKinds:
      break;
  }
  return std::nullopt;
}

// A client repeats a damaged read once within one read, however many pieces the read has, so no
// piece that follows a damaged one in the same read may be damaged too. Nothing tells the pieces of
// one read from those of the next, so every piece that could follow a damaged one is spared: its
// repeat, and any that begins at a piece boundary beyond it.
bool Disturbances::MayFlip(const Request& read) {
  const auto request = read.As<fs::ReadFileRequest>();
  if (request.dataretry()) return false;

  const fs::Fid fid = fs::Fid::From(request.fid());
  const std::optional<FileView::Origin> origin =
      request.has_fid() ? cluster_.files().OriginOf(fid) : std::nullopt;
  const std::string file = origin ? origin->file.ToString() : fid.ToString() + request.filepath();
  const uint64_t begin = (origin ? origin->offset : 0) + request.offset();
  const FlippedRead piece = {file, begin, begin + request.length()};

  std::lock_guard lock(mutex_);
  const bool follows = std::ranges::any_of(flipped_, [&piece](const FlippedRead& flipped) {
    const bool may_go_on =
        flipped.end % kPieceBoundary == 0 && piece.last_piece % kPieceBoundary == 0;
    return flipped.file == piece.file && (piece.last_piece == flipped.last_piece ||
                                          (may_go_on && piece.last_piece >= flipped.end));
  });
  flipped_.push_back(piece);
  if (flipped_.size() > kRememberedFlips) flipped_.pop_front();
  return !follows;
}

bool Disturbances::MoveAMaster(uint64_t dice) {
  const auto containers = cluster_.catalog().containers.List();
  return !containers.empty() &&
         cluster_.catalog().MoveMaster(containers[dice % containers.size()].id);
}

void Disturbances::PauseACldb(uint64_t dice) {
  Node& node = cluster_.cldb_node(dice % cluster_.cldb_count());
  node.Stop();
  std::this_thread::sleep_for(kCldbPause);
  node.Start();
}

std::string Disturbances::Summary() const {
  std::string summary = std::to_string(requests_) + " requests met";
  for (size_t kind = 0; kind < kKinds; ++kind) {
    summary += (kind == 0 ? " " : ", ") + std::to_string(counts_[kind]) + " " + kNames[kind];
  }
  return summary;
}

}  // namespace vorn::standin

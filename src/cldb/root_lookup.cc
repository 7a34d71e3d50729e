// How a CidCache finds the root container of a volume.

#include <atomic>

#include "base/topology.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

// Husecs go ten to a millisecond and are rounded down: 5 seconds and 25 husecs give 5000 + 2 =
// 5002. No attribute, or one without mtime, gives 0.
int64_t LinkTimeMs(const AttrMsg* link_attr) {
  if (link_attr == nullptr || !link_attr->has_mtime()) return 0;
  constexpr int kHusecsPerMs = 10;
  return Millis(Seconds(link_attr->mtime().sec())).count() +
         link_attr->mtime().husec() / kHusecsPerMs;
}

// One lookup by name. The constructor settles first whether a mirror is wanted, because both key()
// and the request depend on it. Fetch then asks the CLDB, and Apply passes what the reply brings
// on to the caches and the context.
class RootLookup {
 public:
  RootLookup(CidCache& cache, std::string_view name, const VolumeLookupOptions& options)
      : cache_(cache), name_(name), options_(options) {
    ReadLinkContainer();
  }

  // The source cluster counts only when a mirror is wanted. ReadLinkContainer can set src_cluster_
  // without that, and the request then still names it.
  VolumeRoots::Key key() const { return {name_, want_mirror_ ? src_cluster_ : std::nullopt}; }

  Result<uint32_t> Fetch() {
    VORN_ASSIGN(const auto request, NewRequest());
    const CldbOutcome outcome = Send(request);
    VORN_TRY(outcome.error);
    if (outcome.status != 0) {
      LogFirstRefusal(outcome);
      return outcome.result();
    }
    return Apply();
  }

 private:
  // A link inside a mirror leads to a mirror of the same source cluster.
  void ReadLinkContainer() {
    want_mirror_ = options_.link_type == VolLinkAttrTypeMirror;
    // A writable link does not take over the mirror of its container. For other links the
    // container cache is asked, and if it does not hold the container, the lookup goes on as if
    // the link had named none.
    if (options_.link_type == VolLinkAttrTypeWritable || !options_.link_cid) return;
    // Held to the end of the method, as entry points into the cache; the source cluster is copied
    // out.
    const ContainerCache::Access access = cache_.containers().Lock();
    if (const CidCacheEntry* const entry = access.entries.Lookup(*options_.link_cid)) {
      want_mirror_ |= entry->mirror;
      src_cluster_ = entry->srcCluster;
    }
  }

  Result<cldb::ContainerRootLookupRequest> NewRequest() const {
    cldb::ContainerRootLookupRequest request = NewRootLookupRequest();
    request.set_rootpath(name_);
    VORN_TRY(cache_.context().owner().AddCredentials(request.mutable_creds()));
    if (src_cluster_) request.set_srcclustername(*src_cluster_);
    request.set_wantmirror(want_mirror_);
    if (options_.init_lookup) request.set_flagfive(true);
    request.set_needtopology(cache_.containers().NeedsTopology());
    VORN_DEBUG(Cidcache, "Requesting Volume %s srcCluster %s vtype %lld wantMirror %lld", name_,
               src_cluster_.value_or("null"), options_.link_type, want_mirror_);
    if (options_.want_cldb_info) {
      request.set_needcldbinfo(true);
      VORN_DEBUG(Cidcache, "Requesting for cldb information");
    }
    return request;
  }

  CldbOutcome Send(const cldb::ContainerRootLookupRequest& request) {
    using Pause = CldbRetryRules::EsrchPause;
    // Even a client without hard mount waits for a cluster that is just starting.
    const bool waits_for_start = options_.init_lookup && disableHardMount;
    // Not-ready answers count here whether or not they come from the master. Under soft mount,
    // reaching the limit gives ESRCH, while running out of valid CLDBs on such an answer gives
    // EAGAIN. With kUntilReady neither applies.
    return cache_.cldb().Call({
        .function = "GetCidForVolume",
        .procedure = cldb::ContainerRootLookupProc,
        .request = &request,
        .reply = &reply_,
        .status = StatusField(reply_),
        .rules = {.give_up = {.not_ready = EAGAIN},
                  .esrch_count = CldbRetryRules::EsrchCount::kAll,
                  .esrch_pause = waits_for_start ? Pause::kUntilReady : Pause::kFast,
                  .soft_mount_hurries = true},
        .report = [this](const CldbTry& attempt) { LogTry(attempt); },
        .logs_sends = !options_.want_cldb_info,
        .skips_reread = options_.want_cldb_info,
    });
  }

  Result<uint32_t> Apply() {
    if (options_.want_cldb_info && reply_.ipports_size() > 0) ApplyCldbNodes();
    // Has to come before NearestRoot, which sorts by the topology of the container cache.
    if (reply_.has_clienttopology()) {
      cache_.containers().setMyTopology(reply_.clienttopology());
      VORN_DEBUG(Cidcache, "Setting myTopology to %s ", reply_.clienttopology());
    }
    const cldb::ContainerInfo& root = NearestRoot();
    // No container is recorded for a cid of 0, though the CLDB nodes and the topology have been
    // taken over by then.
    if (root.cid() == 0) return Status(ENODEV);

    RecordOptions how = {.caller = "ContainerRootLookup", .is_mirror = reply_.ismirror()};
    if (reply_.has_srccluster()) how.src_cluster = reply_.srccluster();
    cache_.containers().AddContainerInfo(root.cid(), root, how);
    if (reply_.has_zkconnectstring()) {
      cache_.context().owner().SetZkConnectString(reply_.zkconnectstring());
    }
    return root.cid();
  }

  void ApplyCldbNodes() {
    const int client_class = GetClientClass(reply_, cache_.context().owner());
    // A list of nodes that cannot be used does not fail the lookup, as the root is read from the
    // same reply below.
    cache_.cldb().ProcessCLDBIPs(reply_, client_class).IgnoreError();
    if (options_.init_lookup) {
      cache_.context().set_ip_type_flags(client_class);
      VORN_INFO(Cidcache, "Setting client class, flags are %d", client_class);
    }
  }

  const cldb::ContainerInfo& NearestRoot() {
    if (reply_.mirrorcontainers_size() > 0) {
      // Sorts inside reply_, so that index 0 below is the choice. A reply without mirror
      // containers falls back on its single container.
      Topology::SortMirrorContainers(&reply_, cache_.containers().topology());
    }
    return reply_.mirrorcontainers_size() > 0 ? reply_.mirrorcontainers(0) : reply_.container();
  }

  // One try can log twice: under soft mount a not-master answer is logged as error EROFS and
  // again, once the loop has moved on, as trying another CLDB.
  void LogTry(const CldbTry& attempt) const {
    using Event = CldbTry::Event;
    const bool answered = attempt.event == Event::kAnswer;
    if (answered && attempt.status != 0) {
      VORN_ERROR(Cidcache,
                 "Lookup of volume %s failed while sending request to CLDB %s, received error %d",
                 name_, attempt.peer, attempt.status);
    }
    // Send sets no ticket_subject, so the retry loop writes no message of its own for a ticket
    // failure and this one takes its place.
    if (attempt.event == Event::kTicketFailure) {
      VORN_ERROR(Cidcache,
                 "Lookup of volume %s failed since there is %s to reach CLDB %s. Use vornlogin to "
                 "obtain a ticket and retry",
                 name_, attempt.TicketProblem(), attempt.peer);
    } else if (attempt.MustMoveOn() && attempt.hard_mount) {
      VORN_ERROR(Cidcache, "Lookup of volume %s failed for CLDB %s, error %s, backing off ...",
                 name_, attempt.peer, ErrorText(attempt.failure()));
    } else if (attempt.event == Event::kMovedOn && !attempt.hard_mount) {
      VORN_ERROR(Cidcache,
                 "Lookup of volume %s failed for CLDB %s, error %s, trying another CLDB ...", name_,
                 attempt.peer, ErrorText(attempt.failure()));
    }
  }

  void LogFirstRefusal(const CldbOutcome& outcome) const {
    // Shared by all lookups in the process, so only one refusal gets this line; the exchange lets
    // a single thread win.
    static std::atomic<bool> logged = false;
    if (logged.exchange(true)) return;
    VORN_ERROR(Cidcache, "Lookup of volume %s failed for CLDB %s, error %d, vtype %d wantMirror %d",
               name_, outcome.peer, outcome.status, options_.link_type, want_mirror_);
  }

  CidCache& cache_;
  const std::string name_;
  const VolumeLookupOptions& options_;
  bool want_mirror_ = false;
  std::optional<std::string> src_cluster_;
  cldb::ContainerRootLookupResponse reply_;
};

}  // namespace

Result<VolumeRoot> CidCache::GetCidForVolume(std::string_view name,
                                             const VolumeLookupOptions& options) {
  // Checked before RootLookup is built, so an unknown type reaches neither the caches nor the
  // CLDB.
  if (!VolLinkAttributeType_IsValid(options.link_type)) {
    VORN_ERROR(Cidcache,
               "Volume Link to %s, failing with error %s(%lld), has unknown vollink type %lld",
               name, Status(ENOENT), options.link_type);
    return Status(ENOENT);
  }
  RootLookup lookup(*this, name, options);
  // The lambda refers to lookup, a local, and so must not be called after this method has
  // returned.
  return volumes_.GetOrFetch(lookup.key(), LinkTimeMs(options.link_attr),
                             [&] { return lookup.Fetch(); });
}

}  // namespace vorn::fs

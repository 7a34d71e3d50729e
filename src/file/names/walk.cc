/*
 * Resolves a path to a fid by alternating between the directory-entry cache and the file server
 * until a step answers or fails. DoPathWalk drives Run, whose steps each return what to do next;
 * cursor_ carries the position and the names left from one step to the next. A server step fills
 * request_ from the cursor, checks reply_, remembers its results in the cache and then hands over
 * to the handler for the reason the server stopped. The handlers move the cursor, so whatever
 * needs the old position must run before them.
 */
#include "file/names/walk.h"

#include <utility>

#include "base/status_codes.h"
#include "base/strings.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_tab.h"
#include "file/names/cached_paths.h"
#include "file/names/link_steps.h"
#include "file/names/path_text.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// Only the last result of a reply can be a link.
FileType TypeOfLastResult(PathWalkStatus pstatus) {
  if (pstatus == WalkAbortedAtSymlink) return FTSymlink;
  // Other statuses do not tell whether the last name is a directory or a file, so its type stays
  // FTInval.
  return pstatus == WalkAbortedAtVolLink ? FTVolLink : FTInval;
}

}  // namespace

// A numeric range test, so it depends on the order of the enum values: the statuses that
// ProcessReply hands to its link and container handlers must lie between these two.
bool PathWalkStatusValid(int pstatus) {
  return pstatus >= WalkDone && pstatus <= WalkAbortedAtContainer;
}

// With three names requested, two results fit a stop at a link but not WalkDone, and zero or four
// results never fit. Passing this test is what makes last_result() and last_name() valid to call.
bool ResultsFitRequest(const PathWalkPlusRequest& request, const PathWalkPlusResponse& reply) {
  const int results = reply.results_size();
  if (results == 0 || results > request.components_size()) return false;
  return reply.pstatus() != WalkDone || results == request.components_size();
}

// Defined here so that the header needs only forward declarations of the message classes.
struct Walk::Messages {
  PathWalkPlusRequest request;
  PathWalkPlusResponse reply;
};

Walk::Walk(VorClient& client, uint32_t uid, const Fid& start, std::string_view path,
           const WalkOptions& options)
    : client_(client),
      cache_(client.Attached<CachedPaths>()),
      uid_(uid),
      path_(path),
      options_(options),
      cursor_(start, GetPathComponents(path)),
      messages_(std::make_unique<Messages>()),
      request_(messages_->request),
      reply_(messages_->reply) {}

// Must be defined where Messages is complete, because the unique_ptr deletes one.
Walk::~Walk() = default;

// Needs at least one result in reply_. The reference lasts only until the next Send clears the
// reply.
const PathWalkComponentResult& Walk::last_result() const { return *reply_.results().rbegin(); }

// Results and requested names run in parallel: for a/b/c with two results this is "b". It reads
// request_ and not the cursor, so it still holds after the cursor has moved, until the request is
// filled again.
const std::string& Walk::last_name() const {
  return request_.components(reply_.results_size() - 1);
}

WalkResult Walk::DoPathWalk() {
  result_.status = Run();
  if (!result_.ok()) {
    VORN_DEBUG(Client, "Pathwalk failed with error %lld for fid %llu.%llu.%llu,path %s",
               result_.status, request_.parent(), path_);
    // Reads reply_, so it must come before the reply is moved out below.
    NoteMissingNames();
  }
  // A walk answered wholly by the cache has sent no request, so its reply has no status and the
  // caller's message is left as it was. If the cache finished the walk after a symbolic link, the
  // reply still says that it stopped at that link, hence the change to WalkDone.
  if (options_.last_reply != nullptr && reply_.has_status()) {
    if (ended_in_cache_) reply_.set_pstatus(WalkDone);
    *options_.last_reply = std::move(reply_);
  }
  return std::move(result_);
}

// The loop is bounded: symbolic and volume links are limited by count, each container step uses up
// at least one name, and a stale volume is retried once. An error from a step leaves at once.
Status Walk::Run() {
  Next next = Next::kAskCache;
  while (next != Next::kDone) {
    VORN_ASSIGN(next, next == Next::kAskCache ? AskCache() : AskServer());
  }
  return Status::Ok();
}

Walk::Next Walk::AskCache() {
  if (options_.skip_cache) return Next::kAskServer;
  const std::string rest = cursor_.RestAsPath();
  const auto progress = cache_.LookupDirentCache(cursor_.position(), rest, uid_);
  // The cache's answer is taken whole or not at all. With 30 volume links behind and 2 more
  // crossed in the cache, 32 exceeds the limit of 31, so the server is asked from the unchanged
  // position.
  if (!progress || volume_links_ + progress->vol_links_crossed > kMaxVolumeLinks) {
    return Next::kAskServer;
  }

  used_cache_ = true;
  volume_links_ += progress->vol_links_crossed;
  // The leftover says how many names the cache could not resolve. With /a/b/c to go and /c left
  // over, one name is left, so a and b are taken and the cursor stands at progress->fid.
  const size_t names_left = Tokenize(progress->leftover, "/").size();
  while (cursor_.rest().size() > names_left) cursor_.Advance(progress->fid);
  if (names_left > 0) return Next::kAskServer;

  ended_in_cache_ = true;
  result_.fid = progress->fid;
  return Next::kDone;
}

Result<Walk::Next> Walk::AskServer() {
  VORN_TRY(AddCredentials());
  // Emptied before sending, so the doubt covers only the first request after the volume was
  // entered. ProcessReply may set it again for another volume.
  const std::optional<DoubtfulRoot> doubtful = std::exchange(doubtful_root_, std::nullopt);
  const Status status = Send();
  if (status.ok()) return ProcessReply();
  if (status == ENOENT && doubtful && RetryStaleVolume(*doubtful)) return Next::kAskServer;
  return status;
}

Status Walk::AddCredentials() {
  // FillRequest replaces only the parent and the components, so credentials added for the first
  // request serve the whole walk.
  if (request_.has_creds()) return Status::Ok();
  const Status status = client_.credentials().AddCredentials(request_.mutable_creds(),
                                                             {.user_name = options_.user_name});
  if (!status.ok() && InCallbackForm()) {
    VORN_ERROR(Client, "DoPathWalk: AddCreds err %s(%lld)", status);
  }
  return status;
}

Status Walk::Send() {
  const Fid parent = cursor_.position();
  VORN_DEBUG(Client,
             "Pathwalk of %s started, pfid %llu.%llu.%llu basePath rootfid %llu.%llu.%llu "
             "isTable %d abortAtS3Bucket %d",
             path_, parent, cursor_.base(), options_.is_table, options_.abort_at_s3_bucket);
  cursor_.FillRequest(&request_);
  request_.set_abortats3bucket(options_.abort_at_s3_bucket);
  // DoPathWalk and NoteMissingNames read the reply even after a failure, so nothing from the
  // previous step may remain in it.
  reply_.Clear();
  return client_.Call(
      PathWalkPlusProc, parent, request_, &reply_,
      {.label = "PathWalkPlusProc",
       .line = VORN_REQUEST_LINE("PathWalkPlus pfid %llu.%llu.%llu path %s", parent, path_)});
}

Result<Walk::Next> Walk::ProcessReply() {
  const PathWalkStatus pstatus = reply_.pstatus();
  TraceReply();
  const bool known = PathWalkStatusValid(pstatus) || pstatus == WalkAbortedAtS3Bucket;
  if (!known || !ResultsFitRequest(request_, reply_)) {
    VORN_ERROR(Client, "PathWalk failed with unknown status %lld for fid %llu.%llu.%llu", pstatus,
               request_.parent());
    return Status(EINVAL);
  }

  // Handled before the cache insert, so results that end at a bucket are not remembered.
  if (pstatus == WalkAbortedAtS3Bucket) return OnBucket();
  // Has to precede the handlers: the first entry is keyed by the cursor's position, which they
  // change.
  InsertDirentCache();
  switch (pstatus) {
    case WalkAbortedAtSymlink:
      return OnSymlink();
    case WalkAbortedAtVolLink:
      return OnVolumeLink();
    case WalkAbortedAtContainer:
      return OnContainer();
    default:
      return OnDone();
  }
}

void Walk::TraceReply() const {
  const int sent = request_.components_size();
  const int received = reply_.results_size();
  // The reply has not been taken yet, so its results are added to the names already walked: depth
  // 2 and 3 results are logged as 5.
  const size_t taken = cursor_.depth() + received;
  if (InCallbackForm()) {
    VORN_DEBUG(Client,
               "PathWalk: File %s, PathWalk status %lld, number of components %u "
               "numRcvdEntries = %lld, number of components received %u",
               path_, reply_.pstatus(), sent, taken, received);
  } else {
    VORN_DEBUG(Client,
               "PathWalk: File %s, resp status %lld, PathWalk status %lld, number of components %u "
               "numRcvdEntries = %lld, number of components received %u",
               path_, reply_.status(), reply_.pstatus(), sent, taken, received);
  }
}

// Each result is the parent of the next: from P, the names a and b with results A and B become the
// entries (P, a) to A and (A, b) to B. The server walked through all but the last, so those are
// directories.
void Walk::InsertDirentCache() {
  Fid parent = cursor_.position();
  for (int i = 0; i < reply_.results_size(); ++i) {
    const Fid child = Fid::From(reply_.results(i).node());
    const bool last = i + 1 == reply_.results_size();
    VORN_DEBUG(Client,
               "InsertDirentCache: pwstatus %lld pfid %llu.%llu.%llu cfid %llu.%llu.%llu cname %s",
               reply_.pstatus(), parent, child, request_.components(i));
    cache_.InsertDirent(parent, request_.components(i), child,
                        last ? TypeOfLastResult(reply_.pstatus()) : FTDirectory, uid_);
    if (last) VORN_DEBUG(Client, "pfid %llu.%llu.%llu cname %s", parent, request_.components(i));
    parent = child;
  }
}

Walk::Next Walk::OnDone() {
  TakeLastResultAsAnswer();
  if (options_.want_attr) result_.attr.volAttr = std::move(final_volume_link_);
  // The key is the bare path and uid, so only a walk without an explicit start may be stored. One
  // that used the cache or met a symbolic link is left out as well.
  if (!options_.start && !used_cache_ && !result_.met_symlink) {
    VORN_DEBUG(Client, "PathWalk: Adding %s Fid %llu.%llu.%llu to Fidcache", path_, result_.fid);
    cache_.CreateFidCacheEntry(path_, result_.fid, uid_);
  }
  VORN_DEBUG(Client, "PathWalk: WalkDone File %s, resp fid %llu.%llu.%llu", path_, result_.fid);
  return Next::kDone;
}

Result<Walk::Next> Walk::OnSymlink() {
  result_.met_symlink = true;
  if (++symlinks_ > kMaxSymlinks) {
    VORN_DEBUG(Client,
               "Pathwalk failed, exceed MAX_SYMLINKS_TRAVERSED for %s with pfid %llu.%llu.%llu",
               path_, request_.parent());
    return Status(ELOOP);
  }
  // Equal counts mean that the link is the last name. With one result for a/b the link is a, which
  // is followed whatever the option says.
  if (!options_.follow_last_link && reply_.results_size() == request_.components_size()) {
    TakeLastResultAsAnswer();
    return Next::kDone;
  }

  // Leaves the cursor in the directory that holds the link, with the link's own name next.
  cursor_.AdvanceToLastResult(reply_);
  const Status status = ProcessSymLinkInResponse(client_, Fid::From(last_result().node()),
                                                 options_.user_name, &cursor_, &result_.trail_path);
  VORN_DEBUG(Client, "PathWalk: WalkAbortedAtSymlink File %s, Processed symlink, err %lld", path_,
             status);
  VORN_TRY(status);

  // The volume links on a way that is walked anew must not count twice.
  if (cursor_.depth() == 0) volume_links_ = 0;
  return Next::kAskCache;
}

Result<Walk::Next> Walk::OnVolumeLink() {
  if (++volume_links_ > kMaxVolumeLinks) {
    VORN_DEBUG(Client,
               "Pathwalk failed, exceed MAX_VOLLINKS_TRAVERSED for %s with pfid %llu.%llu.%llu",
               path_, request_.parent());
    return Status(ELOOP);
  }

  // Copied before the cursor moves, so that RetryStaleVolume can repeat the request that met this
  // link.
  WalkCursor before = cursor_;
  cursor_.AdvanceToLastResult(reply_);
  // The directory that holds the link; it must be read before ProcessVolLinkInResponse changes the
  // cursor.
  const Fid directory = cursor_.position();
  const AttrMsg& link = last_result().attr();
  const Result<VolumeRoot> root = ProcessVolLinkInResponse(client_, link, &cursor_);
  VORN_DEBUG(Client, "PathWalk: WalkAbortedAtVolLink File %s, Processed volLink, err %lld", path_,
             root.code());
  VORN_TRY(root);

  cache_.UpdateDirentCache(directory, last_name(), cursor_.position(), LinkType::kVolumeLink, uid_);
  // The link was the last name. Its attributes are kept for OnDone, because the next request asks
  // for "." and its reply will describe the volume's root instead.
  if (cursor_.rest().empty()) {
    final_volume_link_ = {link.volname(), link.vollinkattr().type(),
                          Fid::From(last_result().node())};
  }
  if (root->from_cache)
    doubtful_root_ = {link.volname(), std::move(before), directory, last_name()};
  return Next::kAskServer;
}

Result<Walk::Next> Walk::OnContainer() {
  // With no name left the server was asked for ".", and could send the walk on for ever.
  if (cursor_.rest().empty()) return Status(EINVAL);

  // Here the last result is taken too, as it is no link to be resolved, and the next request
  // starts from it.
  for (const PathWalkComponentResult& result : reply_.results()) {
    cursor_.Advance(Fid::From(result.node()));
    if (!result.has_snapmap()) continue;
    VORN_DEBUG(Client, "PathWalk()::AddSnapMapEntry()");
    client_.cid_cache().snapshots().AddSnapMapEntry(result.snapmap().snapcid(),
                                                    result.snapmap().rwcid());
  }
  return Next::kAskServer;
}

// Always ends the walk with an error status, yet the fid and trail path are filled in for the
// caller. The second Advance takes the bucket's own name, so the trail is built only after it.
Status Walk::OnBucket() {
  result_.fid = Fid::From(last_result().node());
  cursor_.AdvanceToLastResult(reply_);
  cursor_.Advance(result_.fid);
  result_.trail_path = AddTrailPath("", cursor_);
  return Status(kErrS3Bucket);
}

void Walk::TakeLastResultAsAnswer() {
  result_.fid = Fid::From(last_result().node());
  const bool refresh = !client_.Attached<Attributes>().skipOwnerAccessCheck();
  // The inode table learns the attributes even when the caller did not ask for them.
  client_.Attached<InodeTab>().Update(result_.fid, last_result().attr(),
                                      {.update_on_hit = refresh});
  if (!options_.want_attr) return;
  GetAttrFromMsg(last_result().attr(), &result_.attr);
  result_.attr.fid = result_.fid;
}

// The volume may have been made anew under another root container.
bool Walk::RetryStaleVolume(const DoubtfulRoot& root) {
  // One retry for each volume name in a walk; the next ENOENT in the same volume goes to the
  // caller.
  if (!retried_volumes_.insert(root.volume).second) return false;
  VORN_DEBUG(Client, "Pathwalk - could be a stale volume %s retry once again", root.volume);
  // Uses the container the cursor is in now, so it must run before the cursor is put back.
  client_.cid_cache().volumes().MarkVolumeStale(root.volume, cursor_.position().cid);
  cache_.RemovePathFromDirentCache(root.link_directory, root.link_name);
  // Together with the next two lines this undoes what OnVolumeLink recorded, so meeting the link
  // again does not count it twice.
  cursor_ = root.before;
  --volume_links_;
  final_volume_link_.reset();
  return true;
}

void Walk::NoteMissingNames() {
  const int found = reply_.results_size();
  // Both the walk and the server's reply must say ENOENT, so a failure from another step does not
  // pass for a missing name.
  if (result_.status != ENOENT || reply_.pstatus() != WalkAbortedOnError ||
      reply_.status() != ENOENT || found >= request_.components_size()) {
    return;
  }
  // For a/b/c with one result A, the directory is A and the missing names are b and c. With no
  // result it is the request's parent and all three names.
  result_.missing = {.directory = Fid::From(found > 0 ? last_result().node() : request_.parent()),
                     .names = {request_.components().begin() + found, request_.components().end()}};
}

}  // namespace vorn::fs

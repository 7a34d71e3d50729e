/*
 * Lists a directory by driving DirectoryPages in a loop and turning entries into records for the
 * caller. Readdir asks for attributes, replaces volume links by the roots behind them and feeds
 * the file-id and snapshot caches through PlusListing; ReaddirLite passes on what the server gave
 * and fills neither of these caches. Both set their flags before the first page, and can adjust
 * the request between pages because DirectoryPages reuses it. Records go straight into the
 * caller's vector, page by page.
 */
#include "file/names/directory_reader.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/name_caches.h"
#include "file/names/directory_pages.h"
#include "file/names/path_text.h"
#include "file/names/roots.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxNameLength = 255;
constexpr uint32_t kPageGrowth = 4;
constexpr uint32_t kMaxPageLimit = 1 << 20;
constexpr uint32_t kSnapshotDirInode = 17;

Status ReadPage(DirectoryPages& pages, const Fid& dir, std::string_view name) {
  return pages.ReadNext(VORN_REQUEST_LINE("ReaddirProc fid %llu.%llu.%llu name %s", dir, name));
}

void ReportEnd(const DirectoryPages& pages, const Fid& dir, bool* eod) {
  if (eod == nullptr) return;
  *eod = pages.page().eod();
  VORN_DEBUG(Client, "Readdirplus: eod = %s %llu.%llu.%llu", *eod ? "TRUE" : "FALSE", dir);
}

void NameAfter(const ReaddirEnt& entry, VorClntFileAttr* record) {
  // Longer names are cut in the record, while RememberPath uses the entry's full name for the
  // cache.
  record->name = entry.name().substr(0, kMaxNameLength);
  record->cookie = entry.cookie();
}

VorClntFileAttr RecordOf(const ReaddirEnt& entry) {
  VorClntFileAttr record;
  NameAfter(entry, &record);
  if (entry.has_attr()) {
    GetAttrFromMsg(entry.attr(), &record);
    record.fid = Fid::From(entry.node());
  }
  return record;
}

// Turns the entries of one listing with attributes into records, and tells the caches about them.
class PlusListing {
 public:
  PlusListing(VorClient& client, const Fid& dir, std::string_view path,
              const ReaddirOptions& options)
      : client_(client), dir_(dir), path_(path), options_(options) {}

  // `uid` is the user for whom the page was read.
  void Take(const ReaddirResponse& page, uint32_t uid, std::vector<VorClntFileAttr>* records) {
    for (const ReaddirEnt& entry : page.entries()) {
      // A caller that reads a single page gets "." and ".." too; a whole listing leaves them out.
      if (!options_.page && IsDotEntry(entry.name())) continue;
      VORN_DEBUG(Client, "Readdirplus: Entry name \"%s\" node %llu.%llu.%llu cookie 0x%llx",
                 entry.name(), entry.node(), entry.cookie());
      Result<VorClntFileAttr> record =
          entry.attr().type() == FTVolLink ? RecordOfVolume(entry) : RecordOf(entry);
      // One volume that cannot be reached costs its own entry and not the listing. Its path and
      // snapshot are not remembered either.
      if (!record.ok()) continue;
      VORN_DEBUG(Client, "Readdirplus: name = %s", record->name);
      records->push_back(*std::move(record));
      RememberPath(entry, uid);
      RememberSnapshot(entry);
    }
  }

 private:
  Result<VorClntFileAttr> RecordOfVolume(const ReaddirEnt& entry) {
    const AttrMsg& link = entry.attr();
    const VolLinkAttributeType type = link.vollinkattr().type();
    VORN_DEBUG(Client, "Readdirplus: Vollink for vol %s vtype %lld in Rdplus", link.volname(),
               type);
    VorClntFileAttr record;
    // The name and cookie are set after this call, so that they come from the entry whatever the
    // call wrote into the record.
    const Result<Fid> root = client_.Attached<Roots>().GetRootBehindLink(link, dir_, &record);
    if (!root.ok()) {
      VORN_INFO(Client,
                "Failed to fetch attributes for volume %s, error %lldfor fid %llu.%llu.%llu",
                link.volname(), root.code(), dir_);
      return root.status();
    }
    record.fid = *root;
    NameAfter(entry, &record);
    if (options_.mark_vol_links) record.setVolAttr(link.volname(), Fid::From(entry.node()), type);
    return record;
  }

  // The cache cannot tell a link from what it leads to, and takes only whole paths.
  void RememberPath(const ReaddirEnt& entry, uint32_t uid) {
    if (options_.no_fid_cache || !path_.starts_with('/')) return;
    if (!entry.has_attr() || IsDotEntry(entry.name())) return;
    if (entry.attr().type() == FTVolLink || entry.attr().type() == FTSymlink) return;
    const std::string path = JoinPath(path_, entry.name());
    if (path.size() >= kMaxPathBytes) return;
    client_.Attached<NameCaches>().fids.CreateFidCacheEntry(path, Fid::From(entry.node()), uid);
  }

  void RememberSnapshot(const ReaddirEnt& entry) {
    // Ties the cid of each entry in such a directory to the directory's own cid; entries of other
    // directories add nothing.
    if (dir_.cinum != kSnapshotDirInode) return;
    VORN_DEBUG(Client, "Readdir()::AddSnapMapEntry()");
    client_.cid_cache().snapshots().AddSnapMapEntry(entry.node().cid(), dir_.cid);
  }

  VorClient& client_;
  const Fid& dir_;
  const std::string_view path_;
  const ReaddirOptions& options_;
};

}  // namespace

Status DirectoryReader::Readdir(const Fid& dir, std::string_view path,
                                std::vector<VorClntFileAttr>* entries,
                                const ReaddirOptions& options, bool* eod) {
  // With options.page the call reads one page, from the caller's cookie and with the caller's
  // limit; otherwise it starts at the beginning and reads to the end.
  DirectoryPages pages(client_, dir, options.page ? options.page->cookie : 0);
  ReaddirRequest& request = pages.request();
  request.set_rdflag3(true);
  request.set_plus(true);
  if (options.flag8) request.set_rdflag8(true);
  if (options.max_page_entries != 0) request.set_count(options.max_page_entries);
  if (options.page) request.set_pagelimit(options.page->count);

  PlusListing listing(client_, dir, path, options);
  const ReaddirResponse& page = pages.page();
  do {
    if (const Status status = ReadPage(pages, dir, path); !status.ok()) {
      if (InCallbackForm()) {
        VORN_ERROR(Client, "readdir failed with error %s(%lld) for dir %llu.%llu.%llu", status,
                   dir);
      }
      return status;
    }
    VORN_DEBUG(Client, "Readdirplus: resp Dir = %s, eod = %lld, numents = %lld, %llu", path,
               page.eod(), page.entries_size(), request.cookie());
    // The uid can be read from the request at this point because ReadNext has put the credentials
    // in before sending.
    listing.Take(page, request.creds().uid(), entries);
    // In a whole listing the limit starts at 65536 and goes to 262144 and then 1048576, where it
    // stays.
    request.set_pagelimit(std::min(request.pagelimit() * kPageGrowth, kMaxPageLimit));
  } while (!options.page && !page.eod());

  ReportEnd(pages, dir, eod);
  VORN_DEBUG(Client, "Readdirplus: resp status %lld", page.status());
  return Status::Ok();
}

Status DirectoryReader::ReaddirLite(const Fid& dir, std::string_view name,
                                    std::vector<VorClntFileAttr>* entries,
                                    const ReaddirLiteOptions& options, bool* eod) {
  DirectoryPages pages(client_, dir, options.cookie);
  ReaddirRequest& request = pages.request();
  request.set_rdflag3(options.flag3);
  // The plus flag stays false here, as DirectoryPages set it; attributes are asked for by this
  // flag instead.
  if (options.with_attributes) request.set_rdflag8(true);
  request.set_rdflag10(options.flag10);
  request.set_rdflag11(options.flag11);

  const bool limited = options.max_entries != 0;
  const ReaddirResponse& page = pages.page();
  uint64_t taken = 0;
  do {
    // Dot entries are not counted as taken: with a limit of 100, a first page of 60 entries
    // including both leaves 100 - 58 = 42 to ask for. The loop goes on while taken is below the
    // limit, so the difference is at least 1.
    if (limited) request.set_count(options.max_entries - static_cast<uint32_t>(taken));
    VORN_TRY(ReadPage(pages, dir, name));
    VORN_DEBUG(Client, "Readdirlite: resp Dir = %s, eod = %d, numents = %d", name, page.eod(),
               page.entries_size());
    for (const ReaddirEnt& entry : page.entries()) {
      if (IsDotEntry(entry.name())) continue;
      VORN_DEBUG(Client, "Readdirlite: Entry name \"%s\" node %llu.%llu.%llu cookie 0x%llx",
                 entry.name(), entry.node(), entry.cookie());
      // A volume link keeps its own attributes here, unlike in Readdir.
      entries->push_back(RecordOf(entry));
      ++taken;
    }
  } while (!page.eod() && (!limited || taken < options.max_entries));

  // After a stop at the limit this is the last page's flag, so false tells the caller to go on
  // from the last cookie.
  ReportEnd(pages, dir, eod);
  VORN_DEBUG(Client, "Readdirlite: resp status %lld", page.status());
  return Status::Ok();
}

}  // namespace vorn::fs

// The import of written segments: one request per run of segments of the same tablet, and what
// each segment's status asks for.

#include <string>

#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "dispatch/sleep.h"
#include "table/bulk/bulk_load_spill.h"
#include "table/bulk/bulk_loader.h"
#include "table/core/bulk_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_schema.h"
#include "table/core/tablet_locator.h"
#include "table/segment/key_order.h"
#include "table/segment/spill_key_family_data_iterator.h"

namespace vorn::fs {
namespace {

constexpr auto kBusyPause = std::chrono::seconds(20);
// Compared with >, so busy_ runs from 0 to 5 while pausing: six pauses of 20 seconds, and the
// seventh busy answer leads to a new file.
constexpr int kBusyPausesBeforeRewrite = 5;
constexpr int64_t kSlowImportMs = 60000;

}  // namespace

// The state of one call of ImportSpillsFromList.
class BulkLoader::Import {
 public:
  Import(BulkLoader& loader, SpillList batch) : loader_(loader), batch_(std::move(batch)) {}

  // Until the batch is empty or the first failure, which becomes the load's error. Once the load
  // has failed, here or in another worker, nothing more is sent.
  void Run() {
    // Segments to be retried return to the front of batch_, so this loop ends only when each one
    // has been imported or the load has failed.
    while (!batch_.empty()) {
      if (loader_.GetSavedError() != 0) return;
      const Status result = SendOne();
      if (!result.ok()) {
        loader_.UpdateSavedError(result);
        return;  // Every segment still held goes with this object.
      }
    }
  }

 private:
  bool incremental() const { return loader_.incremental(); }

  // Read anew for each request, so a retry carries the version the table has by then; 0 stands for
  // a table without a schema.
  uint64_t SchemaVersion() const {
    const auto schema = loader_.table().schema();
    return schema == nullptr ? 0 : schema->version();
  }

  // Clears the reply along with the request, so that no status or split key from the previous
  // round can be taken for an answer to this one. The first segment gives the request its tablet.
  void InitImportReq(const BulkLoadSpill& first) {
    if (incremental()) {
      bucket_.Clear();
      bucketReply_.Clear();
      first.GetTabletFid().CopyTo(bucket_.mutable_tablet());
      *bucket_.mutable_creds() = loader_.credentials();
      first.segmentFid().CopyTo(bucket_.mutable_bucketfid());
      bucket_.set_schemaversion(SchemaVersion());
    } else {
      segments_.Clear();
      segmentsReply_.Clear();
      first.GetTabletFid().CopyTo(segments_.mutable_tablet());
      *segments_.mutable_creds() = loader_.credentials();
      segments_.set_schemaversion(SchemaVersion());
    }
  }

  // Takes the next run of segments of one tablet into the request and closes their files.
  Status Gather(uint64_t* bytes) {
    // Segments for tablets A, A, B, A make three requests in a full load: A with two segments,
    // then B, then A again. Only neighbours are joined, which keeps the batch in order.
    sent_.clear();
    *bytes = 0;
    while (!batch_.empty()) {
      SpillPtr& next = batch_.front();
      if (sent_.empty()) {
        InitImportReq(*next);
      } else if (next->GetTabletFid() != sent_.front()->GetTabletFid()) {
        // The segment stays at the front of batch_ and begins the next request.
        break;
      }
      VORN_DEBUG(Client,
                 "\"Sending import req for spill \"tablet startkey=[%s], endkey=[%s]tablet "
                 "%llu.%llu.%llu spillfid %llu.%llu.%llu",
                 DumpPrintableString(next->firstKey()), DumpPrintableString(next->lastKey()),
                 next->GetTabletFid(), next->segmentFid());
      *bytes += next->ContentBytes();
      // Moved to sent_ before its file is closed, so this object still owns the segment if closing
      // fails.
      sent_.push_back(std::move(next));
      batch_.pop_front();
      BulkLoadSpill& added = *sent_.back();
      AddImportInfo(added);
      // The request names this file for the server to import, so a file that cannot be closed must
      // stop the load before anything is sent.
      if (const Status closed = added.FlushFile(); !closed.ok()) {
        VORN_ERROR(Client,
                   "Failed to flush spill file for table %s, with error %s(%lld), spillfid, "
                   "%llu.%llu.%llu",
                   loader_.tablePath(), ErrorText(closed), int64_t{closed.code()},
                   added.segmentFid());
        return closed;
      }
      // A bucket request has room for one file, so an incremental segment travels alone.
      if (incremental()) break;
    }
    return Status::Ok();
  }

  // Both requests carry the segment's details, but a full one gets a new element per segment while
  // a bucket request is itself the single description.
  void AddImportInfo(const BulkLoadSpill& segment) {
    if (incremental()) {
      segment.AddBucketImportInfo(&bucket_);
    } else {
      segment.AddSpillImportInfo(segments_.add_segments());
    }
  }

  Status SendImportRequest(const Fid& tablet) {
    BulkRequests& bulk = loader_.client().Attached<TableClient>().bulk();
    return incremental() ? bulk.SendBucketImportRequest(tablet, bucket_, &bucketReply_)
                         : bulk.SendSegmentImportRequest(tablet, segments_, &segmentsReply_);
  }

  // One request and the outcome of each of its segments.
  Status SendOne() {
    // Gathers one request, sends it, turns the answer into one status per segment and lets Handle
    // act on each. An error returned from here becomes the load's.
    uint64_t bytes = 0;
    VORN_TRY(Gather(&bytes));
    // Closing the files waited for their writes, while another worker may have failed the load.
    if (const Status saved = loader_.GetSavedError(); !saved.ok()) return saved;
    const Fid tablet = sent_.front()->GetTabletFid();
    VORN_DEBUG(Client,
               "Sending the import segment/bucket req for table %s, to tablet %llu.%llu.%llu",
               loader_.tablePath(), tablet);
    const int64_t started = Clock::NowMs();
    const Status e = SendImportRequest(tablet);
    const int64_t took = Clock::NowMs() - started;
    BulkLoadStats& stats = loader_.stats();
    // Counted before the outcome is looked at, so failed requests and repeated sendings are part
    // of the figures.
    stats.importRequests.fetch_add(1, std::memory_order_relaxed);
    stats.importMillis.fetch_add(took, std::memory_order_relaxed);
    stats.spillsSent.fetch_add(sent_.size(), std::memory_order_relaxed);
    stats.bytesSent.fetch_add(bytes, std::memory_order_relaxed);
    if (took > kSlowImportMs) {
      const BulkLoadSpill& first = *sent_.front();
      VORN_DEBUG(Client,
                 "Import segment/bucket req took longer time to complete, tablet startkey=[%s], "
                 "endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu,  took %llu (ms), "
                 "numelem in req %u, err %u",
                 DumpPrintableString(first.firstKey()), DumpPrintableString(first.lastKey()),
                 first.GetTabletFid(), first.segmentFid(), static_cast<uint64_t>(took),
                 static_cast<uint32_t>(sent_.size()), static_cast<uint32_t>(e.code()));
    }

    std::vector<Status> statuses;
    Status requestResult = Status::Ok();
    if (incremental()) {
      // A stale request is handled as its one segment's status, as the other three are.
      if (!e.ok() && e != ESTALE && e != EBUSY && e != ERANGE && e != ENOLCK) {
        VORN_ERROR(Client,
                   "import bucket req for table %s, failed error %s(%lld) to tablet "
                   "%llu.%llu.%llu spill %llu.%llu.%llu",
                   loader_.tablePath(), ErrorText(e), int64_t{e.code()}, tablet,
                   sent_.front()->segmentFid());
        return e;
      }
      const Status m(bucketReply_.status());
      if (!e.ok() && !m.ok() && e != m) {
        VORN_ERROR(Client, "Mismatched error codes err=%lld resp=%lld %llu.%llu.%llu",
                   int64_t{e.code()}, int64_t{m.code()}, tablet);
      }
      // The error of the call outranks the status in the reply: ESTALE from the call with a reply
      // status of 0 is handled as ESTALE.
      statuses.push_back(e.ok() ? m : e);
    } else {
      const auto failed = [&](Status error) {
        VORN_ERROR(
            Client,
            "import segment req for table %s, failed error %s(%lld) to tablet %llu.%llu.%llu",
            loader_.tablePath(), ErrorText(error), int64_t{error.code()}, tablet);
        return error;
      };
      // A failed request is the status of every segment; only ESTALE is handled as such.
      const Status whole = e.ok() ? Status(segmentsReply_.status()) : e;
      if (!whole.ok() && whole != ESTALE) return failed(whole);
      // Statuses are matched to segments by position alone, so a reply with too few or too many of
      // them cannot be assigned and fails the load.
      if (whole.ok() && static_cast<size_t>(segmentsReply_.statuses_size()) != sent_.size()) {
        return failed(Status(EINVAL));
      }
      for (size_t i = 0; i < sent_.size(); ++i) {
        statuses.push_back(whole.ok() ? Status(segmentsReply_.statuses(i).status()) : whole);
      }
      requestResult = e;
    }

    // Retries are collected apart, so that batch_ is not changed until each sent segment has been
    // handled.
    SpillList retry;
    for (size_t i = 0; i < sent_.size(); ++i) {
      VORN_TRY(Handle(i, statuses[i], &retry));
    }
    sent_.clear();
    // Taken from the back and pushed to the front, which keeps their order: retries b, c before a
    // waiting d give b, c, d.
    while (!retry.empty()) {
      batch_.push_front(std::move(retry.back()));
      retry.pop_back();
    }
    return requestResult;
  }

  // Whether the reply names a split key for segment `index`, and which.
  bool RespHasSplitKey(size_t index) const {
    if (incremental()) return bucketReply_.has_splitkey();
    // The index is checked because a status that was applied to the whole request may come with no
    // entries for single segments.
    return static_cast<int>(index) < segmentsReply_.statuses_size() &&
           segmentsReply_.statuses(static_cast<int>(index)).has_splitkey();
  }
  // To be called only when RespHasSplitKey holds. The view points into the reply, which
  // InitImportReq clears, so it must be used before the next request is begun.
  std::string_view GetRespSplitKey(size_t index) const {
    return incremental() ? bucketReply_.splitkey()
                         : segmentsReply_.statuses(static_cast<int>(index)).splitkey();
  }

  // Retries are counted in the statistics unless the segment is half of a split one.
  void Requeue(SpillPtr segment, SpillList* retry, bool counted = true) {
    if (counted) loader_.stats().retries.fetch_add(1, std::memory_order_relaxed);
    retry->push_back(std::move(segment));
  }

  Status Rewrite(BulkLoadSpill& segment) {
    const Status written = segment.ReWriteToFile();
    if (!written.ok()) {
      VORN_ERROR(
          Client,
          "Failed to write to fill for spill %llu.%llu.%llu, tablet fid %llu.%llu.%llu error %u",
          segment.segmentFid(), segment.GetTabletFid(), static_cast<uint32_t>(written.code()));
    }
    return written;
  }

  void RetryLine(const BulkLoadSpill& segment, const char* what, Status status) {
    VORN_DEBUG(Client,
               "\"Retrying the spill \" \"%s,\"tablet startkey=[%s], endkey=[%s]tablet "
               "%llu.%llu.%llu spillfid %llu.%llu.%llu, status %u",
               what, DumpPrintableString(segment.firstKey()),
               DumpPrintableString(segment.lastKey()), segment.GetTabletFid(), segment.segmentFid(),
               static_cast<uint32_t>(status.code()));
  }

  // Takes the segment out of sent_, leaving null in its place. From there it is either freed, as
  // after a successful import, or put on the retry list.
  Status Handle(size_t index, Status status, SpillList* retry) {
    SpillPtr segment = std::move(sent_[index]);
    if (status.ok()) {
      VORN_DEBUG(Client,
                 "\"Successfully completed import segment/bucket for spill \"tablet startkey=[%s], "
                 "endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu",
                 DumpPrintableString(segment->firstKey()), DumpPrintableString(segment->lastKey()),
                 segment->GetTabletFid(), segment->segmentFid());
      // One success shows that the server is taking segments again, so the count of pauses starts
      // afresh.
      busy_ = 0;
      return Status::Ok();
    }
    if (status == EBUSY) return Busy(std::move(segment), retry);
    // ERANGE looks the tablet up again and ESTALE runs the segment's own check. If that succeeds,
    // the segment is sent once more, without the call of Rewrite that ENOLCK without a split key
    // leads to.
    if (status == ERANGE || status == ESTALE) {
      RetryLine(*segment, "after refreshing tablet", status);
      const Status checked = status == ERANGE ? segment->RefreshTablet() : segment->CheckStale();
      if (!checked.ok()) {
        VORN_ERROR(Client,
                   "Refresh/Check tablet ret error%lld spill%llu.%llu.%llu, "
                   "tab%llu.%llu.%llustatus%lld",
                   int64_t{checked.code()}, segment->segmentFid(), segment->GetTabletFid(),
                   int64_t{status.code()});
        return checked;
      }
      Requeue(std::move(segment), retry);
      return Status::Ok();
    }
    // ENOLCK needs the index as well, because the reply may name a split key for just this
    // segment.
    if (status == ENOLCK) return Moved(index, std::move(segment), retry);
    VORN_ERROR(Client,
               "\"Import segment/bucket failed,\" startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu "
               "spillfid %llu.%llu.%llu, err %u",
               DumpPrintableString(segment->firstKey()), DumpPrintableString(segment->lastKey()),
               segment->GetTabletFid(), segment->segmentFid(),
               static_cast<uint32_t>(status.code()));
    // Handle knows no remedy for other codes; the status goes up through SendOne to Run, which
    // makes it the load's error.
    return status;
  }

  // A busy tablet is waited for, and after six pauses in a row looked up again and sent a fresh
  // file. The pause ends early once the load has failed.
  Status Busy(SpillPtr segment, SpillList* retry) {
    if (busy_ > kBusyPausesBeforeRewrite) {
      RetryLine(*segment, "after rewriting bucket file", Status(EBUSY));
      // The tablet is looked up before the file is written again, so that Rewrite works with the
      // segment's refreshed tablet.
      if (const Status refreshed = segment->RefreshTablet(); !refreshed.ok()) {
        VORN_ERROR(Client, "RefreshTablet ret error%lld spill %llu.%llu.%llu, tab %llu.%llu.%llu",
                   int64_t{refreshed.code()}, segment->segmentFid(), segment->GetTabletFid());
        return refreshed;
      }
      // The new file gets a full round of pauses of its own before the next rewrite.
      busy_ = 0;
      VORN_TRY(Rewrite(*segment));
    } else {
      VORN_WARN(Client,
                "Received EBUSY err for table %s, spill %llu.%llu.%llu, tab %llu.%llu.%llu, "
                "Sleeping for %lld secs",
                loader_.tablePath(), segment->segmentFid(), segment->GetTabletFid(),
                int64_t{kBusyPause.count()});
      // Sleep returns false when failed_ was set. SaveLocked stores the error before it sets the
      // event, so the status returned here is not a success.
      if (!Sleep(kBusyPause, &loader_.failed_)) return loader_.GetSavedError();
      ++busy_;
    }
    Requeue(std::move(segment), retry);
    return Status::Ok();
  }

  // The tablet's range no longer matches the segment: cut it where the server says, or send it
  // again as it is to the tablet that now holds its first key.
  Status Moved(size_t index, SpillPtr segment, SpillList* retry) {
    // Both ways out begin with a refresh, because the segment's tablet entry no longer fits the
    // range the server reported on.
    RetryLine(*segment, "after refreshing tablet", Status(ENOLCK));
    if (const Status refreshed = segment->RefreshTablet(); !refreshed.ok()) {
      VORN_ERROR(Client, "RefreshTablet ret error%lld spill%llu.%llu.%llu, tab%llu.%llu.%llu",
                 int64_t{refreshed.code()}, segment->segmentFid(), segment->GetTabletFid());
      return refreshed;
    }
    // Without a split key the segment stays whole and gets a new file after the refresh.
    if (!RespHasSplitKey(index)) {
      VORN_TRY(Rewrite(*segment));
      Requeue(std::move(segment), retry);
      return Status::Ok();
    }
    // Points into the reply. It stays valid through the split, since no new request is begun
    // before this method returns.
    const std::string_view splitKey = GetRespSplitKey(index);
    VORN_DEBUG(Client,
               "Retrying the spill after refreshing @ splitKey=[%s] tablet %llu.%llu.%llu spillfid "
               "%llu.%llu.%llu",
               DumpPrintableString(splitKey), segment->GetTabletFid(), segment->segmentFid());
    SpillPtr lower, upper;
    VORN_TRY(SplitSpill(splitKey, *segment, &lower, &upper));
    // The halves hold its rows by now, so the old segment is released before they are written.
    segment.reset();
    for (SpillPtr* half : {&lower, &upper}) {
      // A side that got no rows was not created. With a split key at or below the first row's key,
      // the upper half alone takes all the rows.
      if (*half == nullptr) continue;
      if (const Status written = (*half)->WriteToFile(); !written.ok()) {
        VORN_ERROR(Client,
                   "Failed to write to fill for spill %llu.%llu.%llu, tablet fid %llu.%llu.%llu "
                   "error %u",
                   (*half)->segmentFid(), (*half)->GetTabletFid(),
                   static_cast<uint32_t>(written.code()));
        return written;
      }
      // The lower half is queued first, which keeps the retries in key order.
      Requeue(std::move(*half), retry, /*counted=*/false);
    }
    return Status::Ok();
  }

  Result<SpillPtr> NewHalf(std::string_view key) {
    // Each half is looked up by its own first key, as the two may now belong to different tablets.
    // An incremental load asks for the partitions too, as NewSegment does.
    auto entry = loader_.client().Attached<TableClient>().locator().GetTabletEntry(
        loader_.table(), key, incremental());
    if (!entry.ok()) {
      VORN_ERROR(Client, "Failed to get the tablet entry for table %s, err %u", loader_.tablePath(),
                 static_cast<uint32_t>(entry.status().code()));
      return entry.status();
    }
    return BulkLoadSpill::Create(loader_, **entry, key);
  }

  static Status FillEntryInSpill(std::string_view key, SpillKeyFamilyDataIterator& values,
                                 BulkLoadSpill& target) {
    // content() gives a const view, while the target is a half that is still being built and may
    // be changed.
    Spill& content = const_cast<Spill&>(target.content());
    content.StartRow(key);
    // Copies the families' data one by one between StartRow and FinishRow. An error from the
    // iterator or from AddData leaves the row unfinished, and the failure then ends the load.
    for (;;) {
      uint32_t familyId = 0;
      std::string_view value;
      VORN_ASSIGN(const bool more, values.GetNext(&familyId, &value));
      if (!more) break;
      VORN_TRY(content.AddData(static_cast<int32_t>(familyId), value, nullptr));
    }
    const RowMeta meta;
    // The row is counted only if FinishRow kept it, so that the segment's count matches its
    // content.
    if (content.FinishRow(&meta)) target.CountLastRow();
    return Status::Ok();
  }

  // The rows below the key go into a lower segment, the others into an upper one, each for the
  // tablet of its first row; both take the split segment's time ranges and the lower one, or else
  // the upper, its first-segment flag. The split segment is left as it was.
  Status SplitSpill(std::string_view splitKey, const BulkLoadSpill& segment, SpillPtr* lower,
                    SpillPtr* upper) {
    // One buffer serves the iterators of all rows, so a value is copied into its half before the
    // next row is read.
    std::string scratch(4096, '\0');
    const Spill& content = segment.content();
    for (const SpillRow* row = content.firstRow(); row != nullptr; row = row->next) {
      // A row whose key equals the split key goes up: rows "a", "c", "f" cut at "c" give a lower
      // half with "a" and an upper one with "c" and "f".
      const bool below = Compare(row->keyView(), splitKey) < 0;
      SpillPtr& half = below ? *lower : *upper;
      // A half is made when its first row turns up, because that key decides its tablet. A side
      // without rows stays null, and Moved skips it.
      if (half == nullptr) {
        VORN_ASSIGN(half, NewHalf(row->keyView()));
        // The whole segment's ranges cover the cells of either half, if sometimes more widely than
        // needed. FillEntryInSpill does not work out ranges of its own.
        half->UpdateTimeRangeInfo(const_cast<BulkLoadSpill&>(segment).GetFamilyInfoBuilder());
      }
      SpillKeyFamilyDataIterator values(&content, row, &scratch);
      VORN_TRY(FillEntryInSpill(row->keyView(), values, *half));
    }
    // Exactly one half keeps the mark, so the load still has a single first segment. The segment
    // must have at least one row, or there would be no half to mark.
    if (segment.firstSegment()) (*lower != nullptr ? *lower : *upper)->setFirstSegment(true);
    return Status::Ok();
  }

  BulkLoader& loader_;
  SpillList batch_;
  // The segments of the current request, in the order of its entries; statuses are matched to them
  // by index.
  std::vector<SpillPtr> sent_;
  // Pauses since the last success or rewrite. It belongs to the whole batch, not to one segment,
  // so several busy segments add to the same count.
  int busy_ = 0;
  ImportSegmentRequest segments_;
  ImportSegmentResponse segmentsReply_;
  ImportBucketRequest bucket_;
  ImportBucketResponse bucketReply_;
};

// Called without mutex_, which Run takes whenever it reads or saves the error. The temporary
// object lives for this one statement, and segments left after a failure are freed with it.
void BulkLoader::ImportSpillsFromList(SpillList batch) { Import(*this, std::move(batch)).Run(); }

}  // namespace vorn::fs

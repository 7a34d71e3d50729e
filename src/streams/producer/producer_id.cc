// The idempotent producer's id: the exchange that grants it, and the window of sequence numbers
// that a partition may have outstanding under it.

#include <algorithm>
#include <cerrno>

#include "base/trace.h"
#include "client/vor_client.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_client.h"
#include "streams/producer/send_buffer.h"
#include "table/core/bulk_requests.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"
#include "table/core/tablet_locator.h"

namespace vorn::fs {
namespace {

constexpr TableOp kInitPidOp = {.procedure = InitPIDProc,
                                .is_update = true,
                                .label = "InitProducerID",
                                .program = kStreamProgram};

}  // namespace

Status SendBufferProducer::InitProducerID(const QuorelSendBuffer& buffer, ProducerIdGrant* grant) {
  return RequestProducerId(streamClient(), buffer.streamName(), grant);
}

Status RequestProducerId(QuorelClient& client, std::string_view streamName,
                         ProducerIdGrant* grant) {
  return client.WithStream(streamName, true, [&](QuorelStreamInfo& stream) -> Status {
    VorClient& core = stream.client();
    TabletLocator& locator = core.Attached<TableClient>().locator();
    Result<std::shared_ptr<const TabletEntry>> tablet = locator.GetTabletEntry(stream.table(), "");
    if (!tablet.ok()) {
      VORN_ERROR(StreamsClient, "GetTabletEntry in InitProducerID failed with error %d",
                 tablet.code());
      return tablet.status();
    }
    InitPIDRequest request;
    (*tablet)->fid.CopyTo(request.mutable_tabletfid());
    InitPIDResponse reply;
    const Status asked = StreamCall(core, kInitPidOp, (*tablet)->fid, request, &reply);
    // The tablet has moved or gone: the next exchange looks it up again, not here.
    if (asked == ESTALE) locator.ForgetStaleTablet(stream.table(), (*tablet)->fid);
    VORN_TRY(asked);
    if (reply.seqwindow() == 0) return Status(EINVAL);  // No job could ever be cut.
    // A window is a ring of marks: one that a server sizes is kept within reason.
    *grant = {.pid = static_cast<uint32_t>(reply.producerid()),
              .window = std::min(reply.seqwindow(), ProducerIdWindow::kMaxWindow)};
    return Status::Ok();
  });
}

// window must be above 0, because sequence numbers are reduced modulo the size of doneMarks_;
// RequestProducerId refuses a grant of 0.
ProducerIdWindow::ProducerIdWindow(uint32_t pid, uint32_t window)
    : pid_(pid), window_(static_cast<int32_t>(window)), doneMarks_(window, 0) {}

// Marks seq as done, then moves ackedSeq_ over the unbroken run of marks, and returns whether it
// moved. With a window of 4 and ackedSeq_ at 5, completing 6 sets slot 2 and returns false;
// completing 5 then clears slots 1 and 2 and leaves ackedSeq_ at 7.
bool ProducerIdWindow::Complete(int32_t seq) {
  if (seq == 0) firstInFlight_ = false;
  doneMarks_[static_cast<uint32_t>(seq) % doneMarks_.size()] = 1;
  bool advanced = false;
  for (int32_t steps = 0; steps < window_; ++steps) {
    uint8_t& mark = doneMarks_[ackedSeq_ % doneMarks_.size()];
    if (mark == 0) break;
    // The slot is cleared in passing, as the number one window further on uses it next.
    mark = 0;
    ++ackedSeq_;
    advanced = true;
  }
  return advanced;
}

bool ProducerIdWindow::CompleteRun(int32_t first, int32_t last) {
  bool advanced = false;
  // Complete stands left of the ||, or the first advance would skip the numbers after it.
  for (int32_t seq = first; seq <= last; ++seq) advanced = Complete(seq) || advanced;
  return advanced;
}

// Takes back the run first to last. With seenUpTo_ at 4 and nextSeq_ at 10, giving back 5 to 7
// just stores the run; giving back 8 to 9 then lowers nextSeq_ to 8 and on to 5, and returns true.
bool ProducerIdWindow::GiveBack(int32_t first, int32_t last) {
  if (last < seenUpTo_) return CompleteRun(first, last);  // Numbers above it were taken.
  unseen_[last] = first;
  bool back = false;
  for (auto run = unseen_.find(nextSeq_ - 1); run != unseen_.end();
       run = unseen_.find(nextSeq_ - 1)) {
    nextSeq_ = run->second;
    unseen_.erase(run);
    back = true;
  }
  if (nextSeq_ == 0) firstInFlight_ = false;
  return back;
}

// seqs must not be empty, and its front and back are taken as its lowest and highest. Stored runs
// that end below the front count as done from here on, so that ackedSeq_ can pass them.
bool ProducerIdWindow::CompleteSeen(const std::vector<int32_t>& seqs) {
  bool advanced = false;
  while (!unseen_.empty() && unseen_.begin()->first < seqs.front()) {
    // Copied out, because the erase destroys the entry.
    const auto [last, first] = *unseen_.begin();
    unseen_.erase(unseen_.begin());
    advanced = CompleteRun(first, last) || advanced;
  }
  for (const int32_t seq : seqs) advanced = Complete(seq) || advanced;
  seenUpTo_ = std::max(seenUpTo_, seqs.back());
  return advanced;
}

}  // namespace vorn::fs

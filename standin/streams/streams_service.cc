#include "standin/streams/streams_service.h"

#include <mutex>

#include "proto/common.pb.h"
#include "standin/fileserver/context.h"

namespace vorn::standin {

struct StreamsService::Events {
  mutable std::mutex mutex;
  std::vector<CompactionEvent> taken;  // Guarded by mutex.
};

namespace {

// EINVAL for a file that holds no stream's table.
Status CheckStream(const fileserver::Context& context, const fs::FidMsg& stream) {
  VORN_ASSIGN(const fileserver::FilePtr file, context.Find(stream));
  if (file->type != fs::FTKvstore || file->Lock()->attr.subtype() != fs::FSTKvTable) {
    return Status(EINVAL);
  }
  return Status::Ok();
}

}  // namespace

Match StreamCall(uint16_t procedure) { return {fs::QuorelServerProgramId, procedure}; }

StreamsService::StreamsService(fileserver::State& files)
    : events_(std::make_unique<Events>()), files_(files), service_(fs::QuorelServerProgramId) {
  service_.Add(
      fs::LogCompactionEventProc, [this](Call& call, const fs::LogCompactionEventRequest& request,
                                         fs::LogCompactionEventResponse*) {
        const fileserver::Context context(files_, call, fileserver::Kind::kAtMaster);
        VORN_TRY(CheckStream(context, request.streamfid()));
        if (!request.has_eventmsgval() || !request.eventmsgval().has_compactionconfig()) {
          return Status(EINVAL);
        }
        std::lock_guard lock(events_->mutex);
        events_->taken.push_back({fs::Fid::From(request.streamfid()), request.eventmsgval()});
        return Status::Ok();
      });
}

StreamsService::~StreamsService() = default;

std::vector<CompactionEvent> StreamsService::CompactionEvents() const {
  std::lock_guard lock(events_->mutex);
  return events_->taken;
}

}  // namespace vorn::standin

/*
 * Serves the put buffers of one client in two separate ways, each with its own lock. The age list
 * holds weak pointers in order of arrival, and a periodic pass turns the old ones into strong
 * pointers and hands them to their owners to flush. The registry maps a table and feed to the
 * controller that the feed's buffers share, and drops it with its last buffer.
 */
#include "table/put/put_buffer_client.h"

#include <vector>

#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "table/put/put_buffer.h"
#include "table/put/put_buffer_controller.h"
#include "table/put/put_buffers.h"

namespace vorn::fs {
namespace {

constexpr int64_t kFlushIntervalSec = 3;

}  // namespace

int64_t PutBufferFlushIntervalSec() {
  const int64_t set = Settings().tables.put_buffer_flush_interval_sec;
  return set > 0 ? set : kFlushIntervalSec;
}

PutBufferClient::PutBufferClient(VorClient& client) : client_(client) {}

PutBufferClient::~PutBufferClient() = default;

// The buffer keeps its own list position, so that it can be taken out later without a search. The
// thread is started after the lock is released, so that starting it holds up no other buffer.
void PutBufferClient::AddToAgeList(const std::shared_ptr<PutBuffer>& buffer) {
  {
    MutexLock lock(age_mutex_);
    buffer->age_pos_ = age_list_.insert(age_list_.end(), buffer);
    buffer->aged_ = true;
  }
  std::call_once(started_, [this] { StartPeriodicFlusher(); });
}

// A failed start is only logged; call_once counts it as done, and later buffers do not try again.
void PutBufferClient::StartPeriodicFlusher() {
  const Status started = flusher_.Start("PeriodicFlusher", Seconds(PutBufferFlushIntervalSec()),
                                        [this] { PeriodicFlusher(); });
  if (!started.ok()) {
    VORN_ERROR(Client, "StartPeriodicFlusher: Flusher start failed %s (%d)", ErrorText(started),
               started.code());
    return;
  }
  VORN_DEBUG(Client, "StartPeriodicFlusher: Flusher started");
}

void PutBufferClient::RemoveFromAgeList(PutBuffer& buffer) {
  MutexLock lock(age_mutex_);
  // The position is valid only while aged_ is set; the check makes a second removal, or one of a
  // buffer never added, do nothing.
  if (!buffer.aged_) return;
  age_list_.erase(buffer.age_pos_);
  buffer.aged_ = false;
}

// The key is the table's id, a slash and the feed; the caller keeps it for RemoveFromController.
std::shared_ptr<QuorelPutBufferController> PutBufferClient::AddToController(const Fid& table,
                                                                            std::string_view feed,
                                                                            PutBuffer* buffer,
                                                                            std::string* key) {
  *key = table.ToString();
  key->push_back('/');
  key->append(feed);
  VORN_DEBUG(Client, "Getting controller for topicfeed %s", feed);
  MutexLock lock(registry_mutex_);
  std::shared_ptr<QuorelPutBufferController>& controller = controllers_[*key];
  if (controller == nullptr) {
    controller = std::make_shared<QuorelPutBufferController>();
    VORN_DEBUG(Client, "New controller for topicfeed %s created", feed);
  }
  // Registering under the registry's lock keeps a concurrent removal from seeing the controller
  // empty and dropping it in between, which would leave two controllers for one feed. The
  // controller's own lock is thus taken after the registry's.
  controller->RegisterWithController(buffer);
  return controller;
}

void PutBufferClient::RemoveFromController(const std::string& key,
                                           QuorelPutBufferController& controller,
                                           PutBuffer* buffer) {
  MutexLock lock(registry_mutex_);
  controller.UnregisterWithController(buffer);
  if (!controller.PossiblyDelete()) return;
  const auto found = controllers_.find(key);
  // The entry goes only if it still is this controller, not another one under the same key.
  if (found != controllers_.end() && found->second.get() == &controller) controllers_.erase(found);
}

size_t PutBufferClient::controllers() const {
  MutexLock lock(registry_mutex_);
  return controllers_.size();
}

void PutBufferClient::Shutdown() {
  flusher_.Stop();
  VORN_DEBUG(Client, "PeriodicFlusher terminating");
}

void PutBufferClient::PeriodicFlusher() {
  const int64_t now_ms = Clock::NowMs();
  const int64_t age_ms = PutBufferFlushIntervalSec() * 1000;
  // Strong pointers keep the buffers alive once the lock is released. Flushing waits until then
  // because taking a buffer off the list needs the same lock, which comes after a table's and a
  // buffer's.
  std::vector<std::shared_ptr<PutBuffer>> due;
  {
    MutexLock lock(age_mutex_);
    const std::shared_ptr<PutBuffer> head = age_list_.empty() ? nullptr : age_list_.front().lock();
    VORN_DEBUG(Client, "PeriodicFlusher : start=%p, current_time = %lld, start->ctime() = %lld",
               head.get(), now_ms / 1000, head == nullptr ? 0 : head->ctime() / 1000);
    for (const std::weak_ptr<PutBuffer>& held : age_list_) {
      std::shared_ptr<PutBuffer> buffer = held.lock();
      if (buffer == nullptr) continue;
      // A buffer exactly one interval old is due: with an interval of 3, a difference of 2999 ends
      // the search and 3000 does not.
      if (now_ms - buffer->ctime() < age_ms) break;  // The rest are younger.
      due.push_back(std::move(buffer));
    }
  }
  for (const std::shared_ptr<PutBuffer>& buffer : due) {
    VORN_DEBUG(Client, "PeriodicFlusher flushing PutBuffer %p", buffer.get());
    buffer->owner_.FlushAged(*buffer);
  }
}

}  // namespace vorn::fs

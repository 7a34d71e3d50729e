#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "client/attachments.h"
#include "dispatch/mutex.h"
#include "dispatch/periodic_thread.h"

namespace vorn::fs {

class PutBuffer;
class QuorelPutBufferController;
class VorClient;

// Seconds after which a buffer is flushed by age, and between the passes that look for them.
int64_t PutBufferFlushIntervalSec();

// What the put buffers keep for one client: every buffer that collects rows, oldest first, for
// the periodic flusher, which starts with the first buffer; and the controllers of the stream
// tables' topic feeds. Thread-safe; its locks come after a table's and a buffer's.
class PutBufferClient : public ClientAttachment {
 public:
  explicit PutBufferClient(VorClient& client);
  ~PutBufferClient() override;

  void Shutdown() override;

  // A new buffer joins the age list at its tail; the first one starts the flusher.
  void AddToAgeList(const std::shared_ptr<PutBuffer>& buffer);
  void RemoveFromAgeList(PutBuffer& buffer);

  // Registers a buffer with the controller of its table's topic feed, made if there is none.
  std::shared_ptr<QuorelPutBufferController> AddToController(const Fid& table,
                                                             std::string_view feed,
                                                             PutBuffer* buffer, std::string* key);
  // Unregisters it; a controller without buffers leaves the registry.
  void RemoveFromController(const std::string& key, QuorelPutBufferController& controller,
                            PutBuffer* buffer);
  size_t controllers() const;

  // One pass of the flusher: every buffer that is at least an interval old, oldest first. One
  // that its controller holds back is passed over until the next pass.
  void PeriodicFlusher();

 private:
  void StartPeriodicFlusher();

  VorClient& client_;

  Mutex age_mutex_;
  std::list<std::weak_ptr<PutBuffer>> age_list_;  // Guarded by age_mutex_.

  mutable Mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<QuorelPutBufferController>> controllers_;  // Guarded by it.

  std::once_flag started_;
  PeriodicThread flusher_;
};

}  // namespace vorn::fs

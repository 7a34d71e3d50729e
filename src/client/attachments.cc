#include "client/attachments.h"

#include <algorithm>

#include "base/check.h"

namespace vorn::fs {

ClientAttachments::~ClientAttachments() {
  // One at a time, since an attachment's destructor may still use the older ones.
  while (!owned_.empty()) {
    std::unique_ptr<ClientAttachment> newest = std::move(owned_.back());
    owned_.pop_back();
    const auto slot = std::find(slots_.begin(), slots_.end(), newest.get());
    newest.reset();
    *slot = nullptr;  // An older one that still asks for it gets a new one, not freed memory.
  }
}

size_t ClientAttachments::NextSlot() {
  static std::atomic<size_t> next = 0;
  const size_t slot = next++;
  VORN_CHECK(slot < kMaxTypes);
  return slot;
}

ClientAttachment* ClientAttachments::Attach(
    size_t slot, const std::function<std::unique_ptr<ClientAttachment>()>& make) {
  const std::lock_guard lock(mutex_);
  if (slots_[slot] == nullptr) {
    std::unique_ptr<ClientAttachment> made = make();
    slots_[slot] = owned_.emplace_back(std::move(made)).get();
  }
  return slots_[slot];
}

std::vector<ClientAttachment*> ClientAttachments::NewestFirst() {
  const std::lock_guard lock(mutex_);
  std::vector<ClientAttachment*> all;
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) all.push_back(it->get());
  return all;
}

void ClientAttachments::MonitorPass() {
  for (ClientAttachment* attachment : NewestFirst()) attachment->MonitorPass();
}

void ClientAttachments::Shutdown() {
  // The last work of one attachment may be the first use of another.
  for (size_t done = 0;;) {
    const std::vector<ClientAttachment*> all = NewestFirst();
    if (all.size() == done) return;
    for (size_t i = 0; i < all.size() - done; ++i) all[i]->Shutdown();
    done = all.size();
  }
}

}  // namespace vorn::fs

#include "client/attachments.h"

#include "base/check.h"

namespace vorn::fs {

ClientAttachments::~ClientAttachments() {
  // One at a time, since an attachment's destructor may still use the older ones.
  while (!owned_.empty()) {
    const std::unique_ptr<ClientAttachment> newest = std::move(owned_.back());
    owned_.pop_back();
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
  for (ClientAttachment* attachment : NewestFirst()) attachment->Shutdown();
}

}  // namespace vorn::fs

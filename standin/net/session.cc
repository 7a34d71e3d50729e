#include "standin/net/session.h"

#include <array>
#include <utility>

#include "standin/net/cipher.h"

namespace vorn::standin {

Session::Session(TicketHolder holder, std::string peer_address)
    : peer_address_(std::move(peer_address)), holder_(std::move(holder)), key_(RandomKey()) {}

TicketHolder Session::holder() const {
  std::lock_guard lock(mutex_);
  return holder_;
}

void Session::SetHolder(TicketHolder holder) {
  std::lock_guard lock(mutex_);
  holder_ = std::move(holder);
}

std::string Session::key() const {
  std::lock_guard lock(mutex_);
  return key_;
}

std::optional<std::string> Session::FindKey(const std::function<bool(const std::string&)>& fits) {
  std::unique_lock lock(mutex_);
  const std::array keys = {key_, next_key_, previous_key_};
  lock.unlock();  // Trying a key may mean decrypting a megabyte.

  for (const std::string& key : keys) {
    if (key.empty() || !fits(key)) continue;
    lock.lock();
    if (key == next_key_) ChangeToNextKey();
    return key;
  }
  return std::nullopt;
}

Session::Proposal Session::Propose() {
  std::lock_guard lock(mutex_);
  if (next_key_.empty()) next_key_ = RandomKey();
  return {next_key_, generation_};
}

void Session::Accept(const Proposal& proposal) {
  std::lock_guard lock(mutex_);
  if (proposal.generation < generation_ || proposal.key.size() != kKeySize) return;

  // When both sides propose at once, both settle on the smaller key.
  if (!next_key_.empty() && next_key_ < proposal.key) return;
  next_key_ = proposal.key;
  generation_ = proposal.generation;
  ChangeToNextKey();
}

void Session::ChangeToNextKey() {
  previous_key_ = std::exchange(key_, std::exchange(next_key_, ""));
  ++generation_;
}

bool Session::ClaimConnectionId(uint32_t id) {
  std::lock_guard lock(mutex_);
  return connection_ids_.insert(id).second;
}

void Session::ReleaseConnectionId(uint32_t id) {
  std::lock_guard lock(mutex_);
  connection_ids_.erase(id);
}

void SessionTable::Add(uint64_t peer_id, std::shared_ptr<Session> session) {
  std::lock_guard lock(mutex_);
  sessions_.emplace(peer_id, std::move(session));
}

std::shared_ptr<Session> SessionTable::Find(uint64_t peer_id, std::string_view key) const {
  std::lock_guard lock(mutex_);
  for (auto [entry, end] = sessions_.equal_range(peer_id); entry != end; ++entry) {
    if (entry->second->FindKey([&](const std::string& known) { return known == key; })) {
      return entry->second;
    }
  }
  return nullptr;
}

void SessionTable::Clear() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

}  // namespace vorn::standin

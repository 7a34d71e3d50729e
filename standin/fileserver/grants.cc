#include "standin/fileserver/grants.h"

#include "base/clock.h"

namespace vorn::standin::fileserver {
namespace {

uint64_t NowMs() { return static_cast<uint64_t>(fs::Clock::WallMs()); }

}  // namespace

uint64_t Grants::NextExpiry() const { return NowMs() + lifetime_ms; }

// All tokens begin and end alike, so that a client that compares only a part is found out.
std::string Grants::Issue(Grant grant) {
  const std::string frame = {'\xff', '\0', '\xfe', '\0'};
  const std::string token = frame + std::to_string(++issued_) + frame;
  grant.id = token;
  grants_.Put(std::move(grant));
  return token;
}

fs::Result<Grant> Grants::Check(const std::string& token, uint64_t expiry_ms) const {
  std::optional<Grant> grant = grants_.Find(token);
  if (!grant || grant->expiry_ms != expiry_ms || expiry_ms < NowMs()) return fs::Status(EACCES);
  return *std::move(grant);
}

void Grants::RevokeAll() {
  grants_.EraseIf([](const Grant&) { return true; });
}

}  // namespace vorn::standin::fileserver

#include "standin/net/admission.h"

#include "proto/common.pb.h"
#include "proto/rpcheader.pb.h"

namespace vorn::standin {

using fs::Result;
using fs::Status;

bool IsChallenge(const fs::RpcHeader& header) {
  return header.progproc() == ProgProc(fs::SecureServerProgramId, fs::ChallengeResponseProc);
}

Result<std::string> Admission::Admit(const Frame& frame, fs::RpcHeader* header) {
  if (!frame.encrypted) return Status(EFAULT);
  VORN_ASSIGN(std::string key, frame.ticket.empty() ? OpenWithSessionKey(frame, header)
                                                    : OpenWithTicket(frame, header));
  if (IsReplay(*header)) return Status(EFAULT);
  if (header->has_nextsessionkey() && header->has_keygeneration()) {
    session_->Accept({header->nextsessionkey().key(), header->keygeneration()});
  }
  return key;
}

Result<std::string> Admission::OpenWithTicket(const Frame& frame, fs::RpcHeader* header) {
  const auto holder = authority_.Open(frame.ticket, peer_address_);
  if (!holder.ok()) return Status(holder.status() == ENOENT ? ENOKEY : EKEYREJECTED);
  if (!frame.UnpackHeader(holder->user_key, header)) return Status(EKEYREJECTED);

  auto session = sessions_.Find(header->peerid(), header->sessionkey().key());
  if (!IsChallenge(*header)) {
    if (session == nullptr) return Status(EFAULT);
  } else if (session != nullptr) {
    session->SetHolder(*holder);
  } else {
    session = std::make_shared<Session>(*holder, peer_address_);
    sessions_.Add(header->peerid(), session);
  }
  Join(std::move(session));
  return holder->user_key;
}

Result<std::string> Admission::OpenWithSessionKey(const Frame& frame, fs::RpcHeader* header) {
  if (session_ == nullptr) return Status(EFAULT);
  auto key =
      session_->FindKey([&](const std::string& each) { return frame.UnpackHeader(each, header); });
  if (!key) return Status(EFAULT);
  if (IsChallenge(*header)) return Status(EKEYREJECTED);
  return *std::move(key);
}

void Admission::Join(std::shared_ptr<Session> session) {
  if (session == session_) return;
  Leave();
  session_ = std::move(session);
}

void Admission::Leave() {
  if (connection_id_) session_->ReleaseConnectionId(*connection_id_);
  connection_id_.reset();
}

bool Admission::IsReplay(const fs::RpcHeader& header) {
  if (!header.has_connid()) return true;
  if (!connection_id_ && session_->ClaimConnectionId(header.connid())) {
    connection_id_ = header.connid();
  }
  if (connection_id_ != header.connid() || header.seqno() <= highest_seqno_) return true;
  highest_seqno_ = header.seqno();
  return false;
}

}  // namespace vorn::standin

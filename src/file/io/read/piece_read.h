#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/iovec.h"
#include "cldb/cid_cache.h"
#include "client/request_options.h"
#include "file/io/chunk_piece.h"
#include "file/io/read/file_read.h"
#include "file/io/read/reply_landing.h"

namespace vorn::fs {

class ReadFileRequest;
class ReadFileResponse;

// What the pieces of one read share.
struct ReadContext {
  // How often a piece has been repeated, by cause. The blocking form counts over the whole read,
  // and the call-back form for each piece.
  struct Repeats {
    int checksum = 0;
    int decryption = 0;
    bool stale_chunk = false;
  };

  // These two are for the log.
  std::string name() const { return args.inode != nullptr ? args.inode->name() : " for openFid2"; }
  Fid file() const { return args.inode != nullptr ? args.inode->fid() : args.fid; }

  VorClient& client;
  const ReadArgs& args;
  const FragmentOptions& options;
  const FileLayout layout;
  ReadFileResponse& reply;  // The last one, kept by the owner of this context.

  Repeats repeats = {};
  ReadOutcome outcome = {};
  std::vector<iovec> unexpanded = {};  // The compressed blocks of an offload read.
};

// The request for one piece of a read: it chooses the road of each attempt, and repeats itself
// while the data arrives damaged.
class PieceRead {
 public:
  static constexpr int kMaxChecksumRepeats = 1;
  static constexpr int kMaxDecryptionRepeats = 3;

  // `fid` holds the piece, and `to` has exactly its length.
  PieceRead(ReadContext& read, const Fid& fid, const ChunkPiece& piece, IovSpan to);
  ~PieceRead();

  // On success the data is in place and `read.reply` says how much there is.
  Status Run();

  bool local() const { return road_ == Road::kLocal; }
  bool by_rdma() const { return road_ == Road::kRdma; }

  // Where the last attempt went, if anywhere.
  RpcBinding* binding() const { return server_ ? server_->binding : nullptr; }

 private:
  enum class Road { kRemote, kLocal, kRdma };

  void SetupReadRequest();
  Status Send();
  Result<ServerBinding> GetBinding();
  void Prepare(Attempt& attempt);
  Road DecideLocalOrRemote(const Attempt& attempt);
  bool NamePages(size_t spare, bool may_lend);
  bool WireSecure() const;
  Interception HandleServerReply(const Attempt& attempt, Outcome& outcome);

  // These log the failure, and say whether the piece may be read again.
  bool HandleDecryptError(Status error);
  bool HandleBadBlock();

  bool CrcOk() const;
  void TraceSend(const Attempt& attempt) const;
  void TraceTime(const Attempt& attempt, Status result) const;

  ReadContext& read_;
  const Fid fid_;
  const RequestedRange range_;
  const IovSpan to_;

  const std::unique_ptr<ReadFileRequest> request_;
  std::optional<ServerBinding> server_;
  bool keep_server_ = false;
  Road road_ = Road::kRemote;
  std::optional<ReplyLanding> landing_;  // Of this attempt, once it is sent.
  std::optional<MonoTime> sent_at_;      // Only if somebody cares.
};

}  // namespace vorn::fs

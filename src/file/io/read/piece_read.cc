/*
 * Reads one piece of a chunk from its server and repeats the request while the data that arrives
 * is bad. Run builds the lasting part of the request once, then loops over Send, Collect, Decrypt
 * and the checksum test before it delivers. Within Send, an attempt passes through GetBinding,
 * Prepare and HandleServerReply, which share the landing, the chosen server and the send time. The
 * reply, the repeat counts and the options belong to the read's context, which this object only
 * refers to, so the context has to outlive it.
 */
#include "file/io/read/piece_read.h"

#include "base/compressor.h"
#include "base/shmem.h"
#include "base/status_codes.h"
#include "cldb/cldb_call.h"
#include "client/client_stats.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/io/read/reply_blocks.h"
#include "proto/fileserver.pb.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {

PieceRead::PieceRead(ReadContext& read, const Fid& fid, const ChunkPiece& piece, IovSpan to)
    : read_(read),
      fid_(fid),
      range_{piece.chunk_offset, static_cast<uint32_t>(piece.length)},
      to_(to),
      request_(std::make_unique<ReadFileRequest>()) {}

PieceRead::~PieceRead() = default;

// Two kinds of repetition are nested here: Send deals with failures of the call, while this loop
// asks again for data that came but cannot be used. A reply that does not fit together ends the
// read at once with EIO.
Status PieceRead::Run() {
  SetupReadRequest();
  while (true) {
    VORN_TRY(Send());
    if (!landing_->Collect().ok()) {
      VORN_ERROR(Client, "ReadRPC: malformed reply for fid %llu.%llu.%llu off %lld len %lld", fid_,
                 range_.offset, range_.length);
      return Status(EIO);
    }

    const Status decrypted = landing_->Decrypt();
    // The checksum test runs only on data that was decrypted without error, and skipCrc leaves it
    // out but not the decryption.
    if (decrypted.ok() && (read_.options.skipCrc || CrcOk())) break;
    // The handler both logs the failure and decides whether another request is allowed.
    if (!(decrypted.ok() ? HandleBadBlock() : HandleDecryptError(decrypted))) return Status(EIO);
    // Stays set for the rest of this piece. It tells the server that this is a repeat, and
    // DecideLocalOrRemote no longer picks RDMA once it is set.
    request_->set_dataretry(true);
  }
  return landing_->Deliver(read_.args.vcdOut != nullptr ? &read_.unexpanded : nullptr);
}

// Sets only what is the same for every attempt. What depends on the server or the road is cleared
// and set again in Prepare.
void PieceRead::SetupReadRequest() {
  const ReadArgs& args = read_.args;
  if (args.inode == nullptr) request_->set_byfid(true);
  // With a name and no inode, `fid_` is sent as the directory and the name as the path in it;
  // otherwise `fid_` is the file to read.
  if (args.inode == nullptr && args.name) {
    fid_.CopyTo(request_->mutable_dirfid());
    request_->set_filepath(*args.name);
  } else {
    fid_.CopyTo(request_->mutable_fid());
  }

  request_->set_offset(range_.offset);
  request_->set_length(range_.length);
  request_->set_clientid(Settings().readahead_client_id);
  request_->set_sendblockinfo(true);
  request_->set_tieraware(true);
  if (args.vcdOut != nullptr) {
    request_->set_offloadread(true);
    request_->mutable_offloadreadcookie()->set_cookie(args.cookieValue);
  }
  if (const auto& token = read_.options.token) {
    request_->set_token(std::string(token->token));
    request_->set_tokenexpirytime(token->expiry_time);
  }
}

// For an attempt, `locate` picks the server, `prepare` fits the request to it and `intercept` sees
// the outcome before the retry policy does. The lambdas hold `this`, and the reply is written
// straight into the read's context.
Status PieceRead::Send() {
  const auto prepare = [this](Attempt& attempt) {
    Prepare(attempt);
    return Status::Ok();
  };
  const auto intercept = [this](const Attempt& attempt, Outcome& outcome) {
    return HandleServerReply(attempt, outcome);
  };
  VORN_TRY(read_.client.Call(FileReadMCProc, fid_, *request_, &read_.reply,
                             {.label = "ReadRPC",
                              .no_hard_mount = read_.options.checkServerAlive,
                              .older_procedure = FileReadProc,
                              .prepare = prepare,
                              .intercept = intercept,
                              .locate = [this] { return GetBinding(); }}));

  VORN_DEBUG(Client, "ReadRPC %s resp bytes %lld, eof %lld, blockInfo %lld", read_.name(),
             read_.reply.length(), read_.reply.eof(), read_.reply.blockinfo_size());
  return Status::Ok();
}

// Each attempt begins here. One that finds its server down is judged without being sent, and must
// not be taken for the last one that was.
Result<ServerBinding> PieceRead::GetBinding() {
  landing_.reset();
  sent_at_.reset();
  // The exchange makes the wish good for one attempt. HandleServerReply sets it only for an
  // attempt that reached a server, so `server_` is filled by then.
  if (std::exchange(keep_server_, false)) return *server_;

  CidCache& cache = read_.client.cid_cache();
  const bool soft = read_.options.checkServerAlive;
  Result<ServerBinding> found = cache.GetBinding(fid_.cid, {.no_hard_mount = soft});
  // Only the soft form asks whether the server is alive; a dead one becomes ENODEV here and is not
  // sent a request.
  if (found.ok() && soft && !cache.IsServerAlive(found->server)) found = Status(ENODEV);

  if (found.ok()) {
    server_ = *found;
  } else if (InCallbackForm()) {
    VORN_ERROR(Client,
               "Read failed for file %s, no server found for cid %llu fid %llu.%llu.%llu "
               "forceSoftMount %d ",
               read_.name(), fid_.cid, fid_, soft);
  } else if (server_) {
    VORN_ERROR(Client, "Read failed for file %s, no server found for cid %llu fid %llu.%llu.%llu",
               read_.name(), fid_.cid, fid_);
  } else {
    VORN_ERROR(Client, "Read failed for file %s, no server found for cid %llu", read_.name(),
               fid_.cid);
  }
  return found;
}

void PieceRead::Prepare(Attempt& attempt) {
  // Each attempt gets a fresh landing, so nothing that an earlier reply left behind is taken for
  // part of this one.
  landing_.emplace(read_.reply, range_, to_, /*as_sent=*/read_.options.token.has_value());
  // The request object is used again for each attempt. If a local attempt is followed by a remote
  // one, the old shared memory id and page list must not go along.
  request_->clear_shmid();
  request_->clear_pages();
  request_->clear_rdmabase();
  request_->clear_encryptdata();
  request_->clear_compressioncaps();
  request_->set_retrycount(attempt.tries);
  // This comparison has to come before kNoTimeoutBit is added below, since the procedure number
  // would no longer match afterwards.
  if (attempt.procedure == FileReadMCProc) request_->set_compressioncaps(CompressionType::MaxVal);

  // Comes before the fields below because they depend on the road, and because the choice itself
  // may add pages to the request.
  road_ = DecideLocalOrRemote(attempt);
  request_->set_remote(!local());
  if (local()) {
    request_->set_shmid(shmem.region().id);
    attempt.procedure |= kNoTimeoutBit;
  } else if (read_.client.secure() && read_.args.inode != nullptr &&
             read_.args.inode->encryptData()) {
    request_->set_encryptdata(true);
  }
  if (by_rdma()) {
    request_->set_rdmabase(reinterpret_cast<uintptr_t>(shmem.region().base));
  }

  attempt.rpc.encrypt_body = read_.client.secure() && WireSecure();
  attempt.rpc.starts_rdma = !local();
  attempt.rpc.always_place = true;
  // The payload goes where the landing of this attempt puts it, so `landing_` must be in place
  // before the request is sent.
  attempt.rpc.place_payload = [this](uint32_t length, bool by_rdma) {
    return landing_->SetupReadIovCB(length, by_rdma);
  };

  TraceSend(attempt);
  // The clock is read only if someone will use the time. An empty `sent_at_` makes
  // HandleServerReply skip TraceTime.
  const bool timed =
      slowOpsTraceThreshold > 0 || TraceEnabled(Module::ProfileRpc, TraceLevel::kDebug);
  sent_at_ = timed ? std::optional(Clock::Now()) : std::nullopt;
}

// Without an inode nothing is known about the file, so its messages get the stricter treatment.
bool PieceRead::WireSecure() const {
  const Inode* inode = read_.args.inode;
  return inode == nullptr || inode->WantsWireSecurity();
}

// Tries the local road, then RDMA, then falls back to plain remote. NamePages comes last in each
// condition because it changes the request: it should run only when all else allows that road.
// When it gets no pages it adds none, so the next choice starts with an empty list.
PieceRead::Road PieceRead::DecideLocalOrRemote(const Attempt& attempt) {
  const bool first = attempt.tries == 0;
  const bool uncompressed = !read_.layout.compressed;

  // A retry may go the local road again, except in the call-back form, where only the first try
  // may.
  if (configuredLocalIO && !read_.options.noLocal && (first || !InCallbackForm()) &&
      attempt.binding->is_local_ip() && NamePages(0, uncompressed)) {
    return Road::kLocal;
  }

  // An encrypted payload is longer than its data.
  if (first && !request_->dataretry() && read_.client.supports_rdma() &&
      CanCarryRdma(*attempt.binding) && NamePages(1, uncompressed && !WireSecure())) {
    return Road::kRdma;
  }
  return Road::kRemote;
}

// Takes pages from the landing and lists them in the request by their index in shared memory.
// False means that the landing had none to give, and the caller must choose another road.
bool PieceRead::NamePages(size_t spare, bool may_lend) {
  const IovSpan pages = landing_->TakeSharedPages(spare, may_lend);
  for (const iovec& page : pages) {
    request_->add_pages(static_cast<int32_t>(shmem.PageIndex(page.iov_base)));
  }
  return !pages.empty();
}

// Sorts the outcome before the retry policy sees it. kFinish ends the call with the outcome as it
// stands, and kAskPolicy leaves the decision to the policy. An attempt that was not sent has no
// landing and no send time, which is why both are tested.
Interception PieceRead::HandleServerReply(const Attempt& attempt, Outcome& outcome) {
  if (sent_at_) TraceTime(attempt, outcome.status());
  VORN_DEBUG(
      Client,
      "<ReadRPC: %s node %s startOff: %lld len: %lld , resp for fid: %llu.%llu.%llu off %lld "
      "len %lld, err: %lld status %lld",
      read_.name(), PeerName{attempt.binding}, read_.args.offset, read_.args.length, fid_,
      range_.offset, range_.length, outcome.transport.code(), outcome.reply.code());

  // The transport was refused room for the payload, which is no failure of the connection.
  if (landing_ && landing_->malformed()) {
    // The outcome is emptied so that the call does not end in a connection error; Run then finds
    // the malformed reply through Collect and returns EIO.
    outcome = {};
    return Interception::kFinish;
  }

  if (outcome.reply == kErrDataTiered) {
    VORN_DEBUG(Client, "ReadRPC: EMOVED2 %s fid %llu.%llu.%llu for off %lld", read_.name(), fid_,
               range_.offset);
    // Noted before the call ends. The error itself goes up to the caller of the read, which may
    // take the tiered road for it.
    if (read_.reply.has_volid()) {
      read_.client.cid_cache().containers().SetVolIdForCid(fid_.cid, read_.reply.volid());
    }
    return Interception::kFinish;
  }

  if (outcome.reply == kErrTieredFile) {
    VORN_DEBUG(Client, "ReadRPC: EMOVED %s fid %llu.%llu.%llu for off %lld", read_.name(), fid_,
               range_.offset);
    // The next attempt, if the policy grants one, goes to the same server without a new lookup.
    keep_server_ = true;
  } else if (!outcome.status().ok()) {
    VORN_DEBUG(
        Client,
        "ReadRPC: %s, node %s  error %d, deleting fid %llu.%llu.%llu from cache, for off %lld",
        read_.name(), PeerName{attempt.binding}, outcome.status().code(), fid_, range_.offset);
  }
  return Interception::kAskPolicy;
}

bool PieceRead::HandleDecryptError(Status error) {
  VORN_TRACE(Client, InCallbackForm() ? TraceLevel::kError : TraceLevel::kDebug,
             "ReadRPC: fid %llu.%llu.%llu off %lld len %lld Decrypt err %d keySize %d", fid_,
             range_.offset, range_.length, error.code(), read_.reply.datakey().key().size());
  // The old value is compared, so the limit is the number of repeats and not of failures: with a
  // limit of 2, the first two failures ask again and the third gives up. The count lives in the
  // read's context and not in this piece.
  if (read_.repeats.decryption++ < kMaxDecryptionRepeats) return true;

  VORN_ERROR(Client, "ReadRPC: Decrypt failed fid %llu.%llu.%llu off %lld len %u err %d", fid_,
             range_.offset, range_.length, error.code());
  return false;
}

// Looks for the first block reported as bad in the landed payload and logs it with both checksums.
// It decides nothing about a repeat; that is left to HandleBadBlock.
bool PieceRead::CrcOk() const {
  const std::optional<BadBlock> bad = FindBadBlock(landing_->layout(), landing_->payload());
  if (!bad) return true;

  const ReplyBlock& block = landing_->layout().blocks[bad->index];
  const char* kind = block.codec ? " Compressed" : "";
  if (read_.options.token) {
    VORN_ERROR(Client,
               "*** Read: CRC FAILURE on%s block %lld, bad crc %x, expect %x eof(%lld) len(%lld)",
               kind, bad->index, bad->checksum, block.checksum, read_.reply.eof(), block.size);
  } else {
    VORN_ERROR(Client,
               "*** Read: CRC FAILURE on%s block %lld, bad crc %x, expect %x eof(%lld) len(%lld) "
               "isRemote(%lld)",
               kind, bad->index, bad->checksum, block.checksum, read_.reply.eof(), block.size,
               read_.reply.isremote());
  }
  return false;
}

// Logs which range was bad, with as much about the file as is known, and then counts the failure.
// The log line is written even when a repeat follows.
bool PieceRead::HandleBadBlock() {
  const ReadArgs& args = read_.args;
  if (args.inode == nullptr) {
    VORN_ERROR(Client,
               "***Read: CRC FAILURE pfid %llu.%llu.%llu, startOff %lld, len %lld, off %lld len "
               "%lld, fidToRead %llu.%llu.%llu",
               args.fid, args.offset, args.length, range_.offset, range_.length, fid_);
  } else if (InCallbackForm()) {
    VORN_ERROR(Client,
               "***Read: File %s, CRC FAILURE pfid %llu.%llu.%llu, startOff %lld, len %lld, "
               "%llu.%llu.%llu off %lld len %lld, rdma base %lld",
               read_.name(), read_.file(), args.offset, args.length, fid_, range_.offset,
               range_.length, request_->rdmabase());
  } else {
    VORN_ERROR(Client,
               "***Read: File %s, CRC FAILURE pfid %llu.%llu.%llu, startOff %lld, len %lld, "
               "%llu.%llu.%llu off %lld len %lld",
               read_.name(), read_.file(), args.offset, args.length, fid_, range_.offset,
               range_.length);
  }
  // Counted apart from decryption failures, so one kind does not use up the repeats of the other.
  return read_.repeats.checksum++ < kMaxChecksumRepeats;
}

void PieceRead::TraceSend(const Attempt& attempt) const {
  const ReadArgs& args = read_.args;
  if (local()) {
    VORN_DEBUG(
        Client,
        ">ReadRPC: %s %lld len: %lld, local read req for fid: %llu.%llu.%llu off %lld len %lld",
        read_.name(), args.offset, args.length, fid_, range_.offset, range_.length);
  } else {
    VORN_DEBUG(Client,
               ">ReadRPC: fileserver %s file %s soff %llu slen %llu ,remote read req fid:%d.%d.%d "
               "off %llu len %llu rdmaBase %llu",
               PeerName{attempt.binding}, read_.name(), args.offset, args.length, fid_.cid,
               fid_.cinum, fid_.uniq, range_.offset, range_.length, request_->rdmabase());
  }
}

// Needs `sent_at_` to be set, which HandleServerReply checks before the call. The same line serves
// the profile trace and, for a slow read in call-back form, the error log.
void PieceRead::TraceTime(const Attempt& attempt, Status result) const {
  // Whole milliseconds: 1.9 ms counts as 1.
  const int64_t millis = (Clock::Now() - *sent_at_) / Millis(1);
  const RequestLine line = VORN_REQUEST_LINE(
      "CltRpcDone: server %s name %s took %ld msec for Proc Read error %d FID %llu.%llu.%llu off "
      "%lld len %lld",
      PeerName{attempt.binding}, read_.name(), millis, result.code(), fid_, range_.offset,
      range_.length);
  line(TraceLevel::kDebug, /*profile=*/true);

  const int64_t threshold = slowOpsTraceThreshold;
  // A threshold of 0 or less turns the slow report off. With 100, a read of 99 ms passes silently
  // and one of 100 ms is reported.
  if (threshold <= 0 || millis < threshold) return;
  if (InCallbackForm()) {
    line(TraceLevel::kError, /*profile=*/false);
  } else {
    VORN_ERROR(Client, "ReadRPC for file %s FID%llu.%llu.%llutook %ld ms returning %lld bytes",
               read_.name(), fid_, millis, read_.outcome.bytes);
  }
}

}  // namespace vorn::fs

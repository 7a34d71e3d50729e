/*
 * Reads one piece of a tiered chunk, widened to whole pages so that block checksums can be
 * verified. Run fetches a record per cluster touched, then climbs a ladder of states: back-end
 * files, the same with checking, fragments through the gateway, and whole records through the
 * gateway. Failures are left in the records' readError, which tells the next state what to read
 * again; after a state that read without error, TieredDataProcess checks and expands the bytes.
 * FetchTokens rebuilds the records, raw_at_ and raw_ together, and the pages are delivered once a
 * state has passed both steps.
 */
#include "file/tier/chunk_read.h"

#include <algorithm>
#include <cstring>

#include "base/compressor.h"
#include "base/status_codes.h"
#include "base/trace.h"
#include "base/xor_crc32.h"
#include "client/vor_client.h"
#include "dispatch/backoff.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/inode/inode_tab.h"
#include "file/io/read/file_read.h"
#include "file/tier/backend_files.h"
#include "file/tier/gateway/gateway_request.h"
#include "file/tier/gateway/vol_cache.h"
#include "file/tier/padded_pages.h"
#include "file/tier/tier_read_ahead.h"
#include "file/tier/token_cache.h"
#include "proto/trelgateway.pb.h"
#include "security/encryption.h"

namespace vorn::fs {
namespace {

using trelgateway::VcdDataReadRequest;
using trelgateway::VcdDataReadResponse;

// Stored as a record's readError when a block's checksum does not match, while the caller gets
// EIO. The later states test readError against zero and nothing more, so what matters is that this
// is not zero.
constexpr int kCrcFailure = 251;
// As the call-back form traces them.
constexpr const char* kStateLines[] = {
    "TieredChunkRead: Doing BackEndRead", "TieredChunkRead: Doing BackendReadWithCrc",
    "TieredChunkRead: Doing GWRead", "TieredChunkRead: Doing GWReadWithCrc"};

uint32_t StartPad(uint64_t offset) { return static_cast<uint32_t>(offset % kTierPageSize); }

// The bytes of a range of vectors, in one piece: in place or else copied.
std::span<const char> PageBytes(const std::vector<iovec>& range, std::string* scratch) {
  // The result may point into scratch, so scratch must outlive it, and the next call with the same
  // scratch overwrites it. CheckBlocks is done with one block's span before it gathers the next.
  if (range.size() == 1) return {static_cast<const char*>(range[0].iov_base), range[0].iov_len};
  scratch->resize(IovLength(range));
  CopyFromIovs(range, 0, scratch->data(), scratch->size());
  return *scratch;
}

void AddVcdId(const ClusterDesc::VcdId& id, VcdDataReadRequest* request) {
  LocalVcdidMsg* const vcd = request->add_lvcdids();
  vcd->set_cycleid(id.cycle);
  vcd->set_seqnum(id.sequence);
  vcd->set_value3(id.value3);
}

// Counts the clusters that the widened range touches, rounding up. A range that starts three
// quarters into a cluster and is half a cluster long gives 0.75 + 0.5 = 1.25 clusters, hence 2
// records.
int NumTokens(uint64_t pad_start, uint32_t pad_length) {
  return static_cast<int>(((pad_start % kTierClusterSize) + pad_length + kTierClusterSize - 1) /
                          kTierClusterSize);
}

// Where a gateway read's payload lands: in the data vectors, or, encrypted, in scratch memory.
struct GatewayLanding {
  // The spans handed out for the payload point into landing, plain and sealed, so the object must
  // stay in place until the call is over. The vectors behind `to` must outlive it as well.
  const std::vector<iovec>& to;
  VcdDataReadResponse reply = {};
  std::string sealed = {};
  iovec landing = {};
  std::vector<iovec> plain = {};
};

// Called through place_payload with the payload's length. It reads isdataencrypted from the reply,
// so the reply must be decoded before the payload is placed. A plain payload is cut to what the
// vectors hold: 12000 bytes for vectors of 8192 get room for 8192.
std::span<const iovec> TieredVcdReadSetupIovCB(GatewayLanding& context, uint32_t length) {
  VORN_DEBUG(Client, "%s: numIov %d numCipherIov %d isdataencrypted %d", "TieredVcdReadSetupIovCB",
             static_cast<int>(context.to.size()), context.reply.isdataencrypted() ? 1 : 0,
             context.reply.isdataencrypted());
  if (context.reply.isdataencrypted()) {
    // What was asked for, sealed, is the most that can come; a longer payload is refused unread.
    if (length > GetEncryptedSize(IovLength(context.to))) return {};
    context.sealed.resize(length);
    context.landing = MakeIov(context.sealed);
    return {&context.landing, 1};
  }
  context.plain = SliceIovs(context.to, 0, std::min<size_t>(length, IovLength(context.to)));
  return context.plain;
}

Result<uint32_t> TieredGWDataDecrypt(const GatewayLanding& context) {
  const VcdDataReadResponse& reply = context.reply;
  if (!reply.isdataencrypted()) {
    // Capped at the size of the vectors, as the landing was. Fewer bytes than were asked for is no
    // error here; ReadRecord and TieredGWDataReadWithCrc turn a short count into EIO.
    return static_cast<uint32_t>(std::min<size_t>(reply.datalength(), IovLength(context.to)));
  }
  const iovec body = MakeIov(context.sealed);
  VORN_ASSIGN(const size_t opened, Decrypt(reply.encryptionkey().key(), {&body, 1}, context.to));
  return static_cast<uint32_t>(opened);
}

// Sends a data read to the gateway, again while it is busy, with growing pauses after the first
// repeat, and lands the payload, decrypted, in `to`.
Result<uint32_t> GatewayDataRead(VorClient& client, const Fid& chunk, VcdDataReadRequest& request,
                                 const std::vector<iovec>& to, const char* name) {
  VORN_TRY(client.credentials().AddCredentials(request.mutable_creds()));
  GatewayLanding context = {.to = to};
  CallOptions options;
  options.place_payload = [&context](uint32_t length, bool) {
    return TieredVcdReadSetupIovCB(context, length);
  };
  for (int tries = 1;; ++tries) {
    // Each try starts with an empty reply, so that an encryption flag left by a busy answer cannot
    // steer the placing of the next payload.
    context.reply.Clear();
    const Status status = SendReqToTRELGw(client, chunk, trelgateway::VcdDataReadProc, request,
                                          &context.reply, options);
    // The loop sets no limit on tries: it ends on success, on an error other than EAGAIN, or once
    // the stop flag is set, when a remaining EAGAIN goes back to the caller.
    if (status != EAGAIN || client.stop_flag().IsSet()) {
      VORN_TRY(status);
      break;
    }
    const bool hard = client.hard_mount();
    VORN_INFO(Client, "Backoff in function %s at %d numTries %d hardMount %d", name, __LINE__,
              tries, hard);
    Sleep(Seconds(GatewayBackoffSecs(tries, hard)), &client.stop_flag());
  }
  return TieredGWDataDecrypt(context);
}

// A record's stored bytes by its VCD, checked by the gateway.
Result<uint32_t> TieredVcdRead(VorClient& client, const Fid& chunk,
                               const StripeletTokenParam& record, const std::vector<iovec>& to) {
  // The record is asked for in one request, fragLength bytes from bkClusterOff within the VCD,
  // however many fragments hold it.
  VcdDataReadRequest request;
  request.set_vcdread(true);
  request.set_secondflag(true);
  AddVcdId(record.cluster.lvcdid, &request);
  request.set_tokenexpirytime(record.tokenExpiryTime);
  request.set_token(record.accessToken);
  chunk.CopyTo(request.add_fid());
  request.add_clusteroffsets(record.cluster.clusterIdx * kTierClusterSize);
  request.add_vcdoffsets(record.bkClusterOff);
  request.add_lengths(record.fragLength);
  request.set_readahead(false);
  Result<uint32_t> read = GatewayDataRead(client, chunk, request, to, "TieredVcdRead");
  if (!read.ok()) {
    const ClusterDesc::VcdId& vcd = record.cluster.lvcdid;
    VORN_DEBUG(Client,
               "%s: SendReqToTRELGw failed for fid %llu.%llu.%llu offset %llu length %u vcd "
               "%llu.%llu.%u err %d",
               "DoTieredVcdRead", chunk, uint64_t{record.bkClusterOff}, record.fragLength,
               vcd.cycle, vcd.sequence, vcd.value3, read.code());
  }
  return read;
}

// A fragment as an object, or, when it was located without the gateway, as its share of the VCD:
// the gateway then finds the object itself.
Result<uint32_t> TieredObjectRead(VorClient& client, const Fid& chunk,
                                  const StripeletTokenParam& record, size_t f,
                                  const StripeletTokenParam::Frag& frag,
                                  const std::vector<iovec>& to) {
  VcdDataReadRequest request;
  uint64_t offset = frag.offset;
  if (record.perVcdToken) {
    // The second fragment starts where the first ends within the VCD: with bkClusterOff 4096 and a
    // first fragment of 1000 bytes, it is asked for at 5096. The fragment's own offset and token
    // play no part in this case.
    offset = record.bkClusterOff + (f == 0 ? 0 : record.frags[0].length);
    request.set_vcdread(false);
    request.set_secondflag(true);
    AddVcdId(record.cluster.lvcdid, &request);
    request.set_tokenexpirytime(record.tokenExpiryTime);
    request.set_token(record.accessToken);
    request.add_vcdoffsets(offset);
    request.add_lengths(frag.length);
    request.set_readahead(false);
  } else {
    request = ObjectReadRequest(frag, false);
  }
  Result<uint32_t> read = GatewayDataRead(client, chunk, request, to, "TieredObjectRead");
  if (!read.ok()) {
    VORN_DEBUG(Client,
               "%s: SendReqToTRELGw failed for fid %llu.%llu.%llu offset %llu length %u ra %d err "
               "%d",
               "DoTieredObjectRead", chunk, offset, frag.length, 0, read.code());
  }
  return read;
}

// A record's place in the walk, for the trace.
struct TokenAt {
  int k;
  int count;
};

// A record read again travels alone, with its fragments as they were before merging.
StripeletTokenParam::Frag FragToRead(const StripeletTokenParam& record, size_t f,
                                     bool failed_only) {
  // Merging lengthens a record's last fragment so that one read also brings bytes of the records
  // after it. If its own length was 4096 and 4096 more were merged in, the first state reads 8192;
  // a later state reads 4096, since the followers are then read for themselves. ownLastLength 0
  // means that nothing was added.
  StripeletTokenParam::Frag frag = record.frags[f];
  if (failed_only && f + 1 == record.numFrags && record.ownLastLength != 0) {
    frag.length = record.ownLastLength;
  }
  return frag;
}

void TraceMerged(TokenAt token, const StripeletTokenParam& record, size_t f,
                 const StripeletTokenParam::Frag& frag) {
  VORN_DEBUG(Client,
             "TieredDataRead: Skipped Merged Token %d/%d Frag %d/%d Backend fid %llu.%llu.%llu "
             "offset %llu length %u err %d",
             token.k, token.count, static_cast<int>(f), record.numFrags, frag.fid, frag.offset,
             frag.length, record.readError);
}

void TraceToken(TokenAt token, const StripeletTokenParam& record, size_t f,
                const StripeletTokenParam::Frag& frag, uint32_t at) {
  VORN_DEBUG(Client,
             "%s: Token %d/%d Frag %d/%d Backend fid %llu.%llu.%llu offset %llu length %u "
             "bytesRead %u",
             "TieredDataRead", token.k, token.count, static_cast<int>(f), record.numFrags, frag.fid,
             frag.offset, frag.length, at);
}

void TraceFragRead(ReadState state, const StripeletTokenParam& record,
                   const std::vector<iovec>& to) {
  const bool from_gateway = state == ReadState::kObject;
  const iovec first = to.empty() ? iovec{} : to.front();
  if (InCallbackForm()) {
    VORN_DEBUG(Client,
               "FragRead base %llx iov_len %d numRiov %d readFromGW %d isOff %d "
               "isPelkDirectRead %d",
               reinterpret_cast<uintptr_t>(first.iov_base), static_cast<int>(first.iov_len),
               static_cast<int>(to.size()), from_gateway, record.isOffloaded, record.perVcdToken);
  } else {
    VORN_DEBUG(Client, "FragRead base %llx iov_len %d numRiov %d readFromGW %d isOff %d",
               reinterpret_cast<uintptr_t>(first.iov_base), static_cast<int>(first.iov_len),
               static_cast<int>(to.size()), from_gateway, record.isOffloaded);
  }
}

}  // namespace

void TieredHoleRead(IovSpan iovs) { ZeroIovs(iovs, 0, IovLength(iovs)); }

// For a chunkSize of 268435456, offset 65535 gives 0, offset 65536 gives 0 + 1 = 1 and offset
// 268435456 gives 1 + 1 = 2, so the first 65536 bytes have an index to themselves. A chunkSize of
// 0 gives 0 instead of a division by zero.
uint32_t TieredChunkIndex(Inode& inode, uint64_t offset) {
  const uint64_t chunk_size = inode.layout().chunkSize;
  if (chunk_size == 0) return 0;
  return static_cast<uint32_t>(offset / chunk_size + (offset > 65535 ? 1 : 0));
}

// pad_start_ and pad_length_ are computed from s_pad_, so it must be declared before them in the
// class, as C++ initialises members in that order. For an offset 100 bytes past a page boundary,
// s_pad_ is 100 and pad_start_ is that boundary.
TieredChunkRead::TieredChunkRead(Inode& inode, const Piece& piece)
    : inode_(inode),
      client_(inode.client()),
      piece_(piece),
      uid_(TokenUid(inode)),
      s_pad_(StartPad(piece.offset)),
      pad_start_(piece.offset - s_pad_),
      pad_length_(PaddedPages::PaddedLength(s_pad_, piece.length)) {}

Status TieredChunkRead::FetchTokens() {
  // This also wipes the readError marks that went with earlier tokens. After a refetch nothing
  // counts as read any more, which is why AfterFailure goes back to the first state.
  records_.assign(static_cast<size_t>(NumTokens(pad_start_, pad_length_)), {});
  Result<TokenSummary> fetched = FetchTieredTokens(inode_, piece_.chunk, uid_, piece_.chunk_idx,
                                                   pad_start_, pad_length_, records_);
  if (!fetched.ok()) {
    VORN_DEBUG(
        Client,
        "TieredChunkRead: FetchTieredTokens failed for fid %llu.%llu.%llu chunkIdx %u offset "
        "%llu length %u err %d eof %d",
        piece_.chunk, piece_.chunk_idx, pad_start_, pad_length_, fetched.code(), 0);
    return fetched.status();
  }
  summary_ = *fetched;
  if (InCallbackForm()) {
    VORN_DEBUG(
        Client,
        "TieredChunkRead: %s numToken %d isCompressed %d wireSecurityEnabled  %d chunkIdx %d",
        inode_.name(), static_cast<int>(records_.size()), summary_.compressed,
        summary_.wireSecurityEnabled, piece_.chunk_idx);
  } else {
    VORN_DEBUG(Client, "TieredChunkRead: numToken %d isCompressed %d wireSecurityEnabled %d",
               static_cast<int>(records_.size()), summary_.compressed,
               summary_.wireSecurityEnabled);
  }
  // raw_at_ holds where each record's stored bytes begin: records with a totalLength of 8192, 3000
  // and 8192 give 0, 8192 and 11192, and raw_size_ becomes 19384.
  raw_at_.clear();
  uint32_t raw = 0;
  for (const StripeletTokenParam& record : records_) {
    raw_at_.push_back(raw);
    raw += record.totalLength;
  }
  raw_size_ = raw;
  raw_.clear();
  // Stored bytes that are not compressed are the file's bytes, in the same places.
  if (!summary_.compressed) return raw == pad_length_ ? Status::Ok() : Status(EIO);
  // RawRange hands out pointers into raw_, so its size must not change once a walk has begun.
  raw_.assign(raw, '\0');
  return Status::Ok();
}

// One position serves both layouts: uncompressed bytes go straight into the pages, perhaps in
// several vectors, and compressed ones into raw_ as a single stretch. The range must lie within
// raw_size_.
std::vector<iovec> TieredChunkRead::RawRange(uint32_t at, uint32_t length) {
  if (!summary_.compressed) return pages_->Slice(at, length);
  return {iovec{raw_.data() + at, length}};
}

// A failure of any record of a merged run is a failure of the run, whose bytes travel together.
void TieredChunkRead::MarkRun(size_t index, int error) {
  // A run is the nearest record at or before index that is not merged, plus the merged ones right
  // after it. If 3 and 4 are merged and 2 is not, a failure at 3 marks 2, 3 and 4.
  size_t first = index;
  while (first > 0 && records_[first].merged) --first;
  records_[first].readError = error;
  for (size_t i = first + 1; i < records_.size() && records_[i].merged; ++i) {
    records_[i].readError = error;
  }
}

bool TieredChunkRead::Retried(const StripeletTokenParam& record, bool failed_only) const {
  return !failed_only || record.readError != 0;
}

Result<uint32_t> TieredChunkRead::TieredFragRead(const StripeletTokenParam& record,
                                                 const StripeletTokenParam::Frag& frag,
                                                 std::vector<iovec> to, bool skip_crc,
                                                 uint64_t stripe_depth) {
  // A record that was never offloaded is opened with depth 0, so that neither OpenBackendFile nor
  // the check after the read holds it to the stripe's size.
  const bool ec = record.isOffloaded && stripe_depth != 0;
  Result<InodeRef> backend =
      OpenBackendFile(inode_, frag.fid, ec ? stripe_depth : 0, "TieredFragRead");
  if (backend.status() == ENODEV) {
    VORN_DEBUG(Client,
               "%s: Read skipped for backend fid %llu.%llu.%llu offset %llu length %u! Marked down "
               "in TierTokenCache",
               "TieredFragRead", frag.fid, frag.offset, frag.length);
  }
  VORN_TRY(backend);

  FragmentOptions options = {.skipCrc = skip_crc, .noLocal = true, .checkServerAlive = true};
  // Located directly, a fragment is read without a token of its own.
  if (record.isOffloaded && !record.perVcdToken) {
    options.token = FragmentToken{frag.token, frag.tokenExpiryTime};
  }
  Result<ReadOutcome> read = ReadRPCInternal(client_,
                                             {.inode = backend->get(),
                                              .offset = frag.offset,
                                              .length = frag.length,
                                              .iovs = to,
                                              .useInodeFid = true},
                                             options);
  if (!read.ok()) {
    VORN_DEBUG(
        Client,
        "%s: ReadRPCInternal failed for backend fid %llu.%llu.%llu offset %llu length %u err "
        "%d",
        "TieredFragRead", frag.fid, frag.offset, frag.length, read.code());
    // EFAULT is the signal that the back-end file no longer fits the record, and ReadRecord stops
    // the walk on it. It stands for kErrDataTiered here, and below for a stripelet with too few
    // blocks and for an end of file inside the fragment. A short read without end of file is
    // returned as a count.
    return read.status() == kErrDataTiered ? Status(EFAULT) : read.status();
  }
  if (ec && uint64_t{read->lblocks} * kTierPageSize < stripe_depth) {
    VORN_DEBUG(Client,
               "%s: ReadRPCInternal failed for backend fid %llu.%llu.%llu offset %llu length %u "
               "partial stripelet lblocks %u",
               "TieredFragRead", frag.fid, frag.offset, frag.length, read->lblocks);
    return Status(EFAULT);
  }
  if (read->eof && read->bytes < frag.length) return Status(EFAULT);
  local_bytes_ += read->local_bytes;
  (*backend)->FlushBuffers().IgnoreError();
  (*backend)->FlushAtimeUpdates();
  return read->bytes;
}

Status TieredChunkRead::TieredDataRead(ReadState state, uint64_t stripe_depth) {
  const std::optional<timeval> started = ProfileStart();
  // The first state reads each record that has fragments, and later ones those whose readError is
  // set. An ordinary failure does not stop the walk, so other records still get their bytes and
  // the next state has less to do; the status returned is then that of the last failure.
  const bool failed_only = state != ReadState::kBackend;
  Status result;
  for (size_t k = 0; k < records_.size(); ++k) {
    const StripeletTokenParam& record = records_[k];
    if (record.numFrags == 0) continue;
    if (!Retried(record, failed_only)) {
      TraceSkipped(k);
      continue;
    }
    VORN_TRY(ReadRecord(state, k, stripe_depth, &result));
    VORN_DEBUG(Client, "TieredDataRead: Skipped Hole Length %u Token %d/%d", record.holeLength,
               static_cast<int>(k), static_cast<int>(records_.size()));
  }
  if (started) {
    VORN_DEBUG(ProfileRpc, "<TieredDataRead took %ld 100us FID %llu.%llu.%llu len %u",
               ProfileElapsed100us(*started), piece_.chunk, pad_length_);
  }
  return result;
}

void TieredChunkRead::TraceSkipped(size_t k) const {
  const StripeletTokenParam& record = records_[k];
  for (size_t f = 0; f < record.numFrags; ++f) {
    const StripeletTokenParam::Frag& frag = record.frags[f];
    VORN_DEBUG(Client,
               "%s: Skipped Non-error Token %d/%d Frag %d/%d err %d Backend fid "
               "%llu.%llu.%llu offset %llu length %u",
               "TieredDataRead", static_cast<int>(k), static_cast<int>(records_.size()),
               static_cast<int>(f), record.numFrags, record.readError, frag.fid, frag.offset,
               frag.length);
  }
}

// Reads a record's fragments in turn and marks the failures on the way. EFAULT from a back-end
// file, or a fragment beyond the stored bytes, ends the walk of the state at once.
Status TieredChunkRead::ReadRecord(ReadState state, size_t k, uint64_t stripe_depth,
                                   Status* result) {
  const StripeletTokenParam& record = records_[k];
  const bool failed_only = state != ReadState::kBackend;
  const TokenAt token = {static_cast<int>(k), static_cast<int>(records_.size())};
  uint32_t at = raw_at_[k];
  for (size_t f = 0; f < record.numFrags; ++f) {
    const StripeletTokenParam::Frag frag = FragToRead(record, f, failed_only);
    // The bytes of a merged first fragment came with the read of the record before it, so just the
    // position moves on. If record 0 read 8192 bytes at 0, of which 4096 were its own, record 1
    // begins at 4096, skips its 4096 bytes and reads a second fragment, if it has one, at 8192.
    if (f == 0 && record.merged && !failed_only) {
      TraceMerged(token, record, f, frag);
      at += frag.length;
      continue;
    }
    TraceToken(token, record, f, frag, at);
    // Added in 64 bits so that a huge length cannot wrap past the test. The fragment lands
    // directly in the pages or in raw_, and a longer one would be written beyond their end.
    if (uint64_t{at} + frag.length > raw_size_) return Status(EIO);
    const std::vector<iovec> to = RawRange(at, frag.length);
    TraceFragRead(state, record, to);
    Result<uint32_t> read = ReadFragment(state, k, f, frag, to, stripe_depth);
    // In the gateway state EFAULT is an ordinary failure of one fragment and the walk goes on. A
    // short count becomes EIO below, so that NoteFragment marks the record.
    if (state != ReadState::kObject && read.status() == EFAULT) return Status(EFAULT);
    if (read.ok() && *read != frag.length) read = Status(EIO);
    NoteFragment(state, k, f, frag, read.status(), result);
    at += frag.length;
  }
  return Status::Ok();
}

// One fragment, as the state reads it. EFAULT from a back-end file: the file's tier state changed.
Result<uint32_t> TieredChunkRead::ReadFragment(ReadState state, size_t k, size_t f,
                                               const StripeletTokenParam::Frag& frag,
                                               const std::vector<iovec>& to,
                                               uint64_t stripe_depth) {
  const StripeletTokenParam& record = records_[k];
  if (state == ReadState::kObject) {
    if (record.perVcdToken) {
      VORN_DEBUG(Client,
                 "%s: Read from QGW for Token %d/%d Frag %d/%d Backend fid %llu.%llu.%llu "
                 "offset %llu length %u",
                 "TieredDataRead", static_cast<int>(k), static_cast<int>(records_.size()),
                 static_cast<int>(f), record.numFrags, frag.fid, frag.offset, frag.length);
    }
    return TieredObjectRead(client_, piece_.chunk, record, f, frag, to);
  }
  // The first state skips the checksum for offloaded data, because TieredDataProcess compares its
  // blocks with the cluster's checksums afterwards. Data that was never offloaded gets no such
  // comparison there, so both back-end states read it with checking.
  Result<uint32_t> read = TieredFragRead(
      record, frag, to, record.isOffloaded && state != ReadState::kBackendChecked, stripe_depth);
  if (read.status() == EFAULT) {
    VORN_DEBUG(Client,
               "TieredDataRead: TieredFragRead hit EFAULT/eof fid %llu.%llu.%llu offset %llu "
               "length %u isOffloaded %d err %d eof %d",
               frag.fid, frag.offset, frag.length, record.isOffloaded, -EFAULT, 0);
  }
  return read;
}

// A fragment that came clears its record's error. One that failed marks the record, or in the
// first state the merged run that it travels in, and becomes the state's result.
void TieredChunkRead::NoteFragment(ReadState state, size_t k, size_t f,
                                   const StripeletTokenParam::Frag& frag, const Status& read,
                                   Status* result) {
  // Success clears the mark for the first fragment alone: at f = 1 the mark may come from a
  // failure of fragment 0 just before, and the record is still incomplete.
  if (read.ok()) {
    if (f == 0) records_[k].readError = 0;
    return;
  }
  VORN_DEBUG(Client, "%s failed for backend fid %llu.%llu.%llu offset %llu length %u err %d",
             state == ReadState::kObject ? "TieredDataRead: TieredObjectRead"
                                         : "TieredDataRead: TieredFragReae",
             frag.fid, frag.offset, frag.length, read.code());
  if (state == ReadState::kBackend) {
    MarkRun(k, read.code());
  } else {
    records_[k].readError = read.code();
  }
  *result = read;
}

// Reads the marked records whole, by their VCD. Unlike TieredDataRead it stops at the first
// failure and leaves the remaining records marked. Each success clears its mark, so that
// TieredDataProcess can judge the record afresh.
Status TieredChunkRead::TieredGWDataReadWithCrc() {
  for (size_t k = 0; k < records_.size(); ++k) {
    StripeletTokenParam& record = records_[k];
    if (record.readError == 0) {
      VORN_DEBUG(Client, "%s: Skipped Non-error Token %d/%d", "TieredGWDataReadWithCrc",
                 static_cast<int>(k), static_cast<int>(records_.size()));
      continue;
    }
    if (record.holeLength == record.totalLength) {
      VORN_DEBUG(Client, "%s: Skipped Full Hole Token %d/%d", "TieredGWDataReadWithCrc",
                 static_cast<int>(k), static_cast<int>(records_.size()));
      continue;
    }
    // Data that never left the chunk is not the gateway's to give.
    if (!record.isOffloaded) return Status(EIO);
    VORN_DEBUG(Client, "%s: Token %d/%d Vcd offset %llu length %u", "TieredGWDataReadWithCrc",
               static_cast<int>(k), static_cast<int>(records_.size()),
               uint64_t{record.bkClusterOff}, record.fragLength);
    const std::vector<iovec> to = RawRange(raw_at_[k], record.fragLength);
    Result<uint32_t> read = TieredVcdRead(client_, piece_.chunk, record, to);
    if (read.ok() && *read != record.fragLength) read = Status(EIO);
    if (!read.ok()) {
      VORN_DEBUG(Client,
                 "%s: TieredVcdRead failed for fid %llu.%llu.%llu Token %d offset %llu length %u "
                 "err %d",
                 "TieredGWDataReadWithCrc", piece_.chunk, static_cast<int>(k),
                 uint64_t{record.bkClusterOff}, record.fragLength, read.code());
      return read.status();
    }
    record.readError = 0;
    VORN_DEBUG(Client, "%s: Skipped Hole Length %u Token %d/%d", "TieredGWDataReadWithCrc",
               record.holeLength, static_cast<int>(k), static_cast<int>(records_.size()));
  }
  return Status::Ok();
}

// Every byte of the widened range is written here: holes as zeros, whatever the read states left.
Status TieredChunkRead::TieredDataProcess() {
  VORN_DEBUG(Client, "%s: numToken %d srcIovLen %d destIovLen %d isCompressed %d",
             "TieredDataProcess", static_cast<int>(records_.size()), static_cast<int>(raw_size_),
             static_cast<int>(pad_length_), summary_.compressed);
  // A bad record does not stop the loop: the others are still checked, so that each bad one is
  // marked for the next state. The last error is returned.
  Status result;
  // out counts bytes of the file and raw_at stored bytes, and with compression they drift apart: 4
  // blocks stored in 9000 bytes move the stored position by 9000 and out by 4 pages. out moves on
  // after a failed check too, or the following records would land in the wrong pages.
  uint32_t out = 0;
  for (size_t k = 0; k < records_.size(); ++k) {
    StripeletTokenParam& record = records_[k];
    VORN_DEBUG(Client, "%s: Token %d  startBlockIdx %u numBlocks %u", "TieredDataProcess",
               static_cast<int>(k), record.startBlockIdx, record.numBlocks);
    const uint32_t raw_at = raw_at_[k];
    if (record.holeLength != 0)
      TieredHoleRead(RawRange(raw_at + record.fragLength, record.holeLength));
    if (record.holeLength == record.totalLength || !record.isOffloaded) {
      // A hole stays zeros; a cluster that was never offloaded is stored as it reads.
      if (summary_.compressed) {
        // Uncompressed bytes already lie in the pages, where RawRange had them read to; the
        // compressed layout needs them moved out of raw_.
        const std::vector<iovec> to = pages_->Slice(out, record.lenInCluster);
        if (record.holeLength == 0) {
          CopyToIovs(to, 0, raw_.data() + raw_at, record.lenInCluster);
        } else {
          TieredHoleRead(to);
        }
      }
      out += record.lenInCluster;
      continue;
    }
    if (Status checked = CheckBlocks(k, raw_at, out); !checked.ok()) result = checked;
    out += record.numBlocks * kTierPageSize;
  }
  return result;
}

// Checks the stored bytes of a record's blocks, and expands those that are compressed.
Status TieredChunkRead::CheckBlocks(size_t k, uint32_t raw_at, uint32_t out) {
  // raw_ is read but not changed here, so a record that passed can go through again after a later
  // state has fetched the others.
  StripeletTokenParam& record = records_[k];
  std::string gathered;
  uint32_t at = raw_at;
  // Block numbers are those within the cluster: startBlockIdx 3 with numBlocks 2 uses blocks 3 and
  // 4, which belong in the pages at out and out + kTierPageSize. The stored position moves by clen
  // instead, which is the compressed length or a full page.
  for (uint32_t b = record.startBlockIdx; b < record.startBlockIdx + record.numBlocks; ++b) {
    const ClusterDesc::Block& rep = record.cluster.blocks[b];
    const uint32_t clen = rep.compressed ? rep.clen : kTierPageSize;
    const std::vector<iovec> range = RawRange(at, clen);
    VORN_DEBUG(Client, "%s: clen %d numTmpIov %d rawBytesDone %d", "TieredDataProcess", clen,
               static_cast<int>(range.size()), at);
    const std::span<const char> stored = PageBytes(range, &gathered);
    const uint32_t actual = XorCrc32::Compute(stored.data(), stored.size());
    if (actual != rep.crc) {
      VORN_DEBUG(Client,
                 "%s: CRC FAILURE token %d blockIdx %llu expect %x actual %x frag0 %llu.%llu.%llu, "
                 "off %lld, length %lld frag1 %llu.%llu.%llu, off %lld, length %lld",
                 "TieredDataProcess", static_cast<int>(k), uint64_t{b}, rep.crc, actual,
                 record.frags[0].fid, record.frags[0].offset, record.frags[0].length,
                 record.frags[1].fid, record.frags[1].offset, record.frags[1].length);
      // The remaining blocks are left unchecked, as the mark has the record fetched again.
      record.readError = kCrcFailure;
      return Status(EIO);
    }
    if (summary_.compressed) {
      VORN_TRY(Expand(k, b, stored, out + kTierPageSize * (b - record.startBlockIdx)));
    }
    at += clen;
  }
  return Status::Ok();
}

// Lays a stored block out as the file holds it: into the page itself when that is one stretch of
// memory, else through a scratch page.
Status TieredChunkRead::Expand(size_t k, uint32_t b, std::span<const char> stored,
                               uint32_t page_at) {
  StripeletTokenParam& record = records_[k];
  char* page = pages_->WholePage(page_at);
  std::string scratch;
  if (page == nullptr) {
    scratch.assign(kTierPageSize, '\0');
    page = scratch.data();
  }
  if (record.cluster.blocks[b].compressed) {
    VORN_DEBUG(Client, "%s: Decompressing Token %d Block %d", "TieredDataProcess",
               static_cast<int>(k), static_cast<int>(b));
    const uint32_t codec = record.cluster.ctype.value_or(uint32_t{CompressionType::kLzf});
    const iovec in = MakeIov(stored.data(), stored.size());
    const int expanded = Compressor::Decompress(codec, {&in, 1}, page, kTierPageSize);
    // The block must expand to exactly one page. The comparison is between ints, so a negative
    // result fails it as a short one does, and the mark has the next state fetch the record again.
    if (expanded != static_cast<int>(kTierPageSize)) {
      VORN_ERROR(Client, "TieredDataProcess: block %u of cluster %llu expanded to %d bytes", b,
                 record.cluster.clusterIdx, expanded);
      record.readError = EIO;
      return Status(EIO);
    }
  } else {
    VORN_DEBUG(Client, "%s: memcpy Token %d Block %d", "TieredDataProcess", static_cast<int>(k),
               static_cast<int>(b));
    std::memcpy(page, stored.data(), kTierPageSize);
  }
  if (!scratch.empty()) CopyToIovs(pages_->Slice(page_at, kTierPageSize), 0, page, kTierPageSize);
  return Status::Ok();
}

Status TieredChunkRead::ReadInState(ReadState state, uint64_t stripe_depth) {
  switch (state) {
    case ReadState::kVcd:
      return TieredGWDataReadWithCrc();
    default:
      return TieredDataRead(state, stripe_depth);
  }
}

Result<uint32_t> TieredChunkRead::Run(IovSpan to, uint64_t* local_bytes) {
  const Result<ECProps> props = GetECProps(client_, piece_.chunk.cid);
  if (!props.ok()) {
    VORN_DEBUG(Client, "%s: Error in GetECProps %llu.%llu.%llu err:%d", "TieredChunkRead",
               piece_.chunk, props.code());
    return props.status();
  }
  // pages_ points to this local, so RawRange and Expand work only while Run is active, and it must
  // be set before the ladder starts.
  PaddedPages pages(to, s_pad_, piece_.length);
  pages_ = &pages;
  TraceWidening();
  VORN_TRY(FetchTokens());
  VORN_TRY(RunLadder(*props));
  // Only a read that succeeded is followed: the read-ahead of a failing one would fetch the same
  // window again beside it, or after it had given up.
  inode_.Attached<TierReadAhead>().UpdateTierReadAhead(piece_.chunk, piece_.chunk_idx, pad_start_,
                                                       pad_length_, props->ecSize);
  // Reached after a state has succeeded. The value returned is the length asked for, without the
  // padding; local_bytes is added to, not set, and may be null.
  pages.Deliver();
  if (local_bytes != nullptr) *local_bytes += local_bytes_;
  return piece_.length;
}

void TieredChunkRead::TraceWidening() const {
  VORN_DEBUG(Client, "TieredChunkRead: reqOff %lld reqLength %lu", piece_.offset, piece_.length);
  VORN_DEBUG(Client,
             "TieredChunkRead: padStartOff %lld padEndOff %lld padLength %lu sPad %u ePad %u",
             pad_start_, pad_start_ + pad_length_, pad_length_, s_pad_,
             pad_length_ - s_pad_ - piece_.length);
}

// The ladder: each state reads what the ones before could not. EIO when every state failed.
Status TieredChunkRead::RunLadder(const ECProps& ec) {
  ReadLadder ladder(static_cast<int>(records_.size()), client_.hard_mount());
  Status result;
  for (int s = 0; s <= static_cast<int>(ReadState::kVcd); ++s) {
    const auto state = static_cast<ReadState>(s);
    VORN_DEBUG(Client, "TieredChunkRead: state %d", s);
    if (InCallbackForm()) VORN_DEBUG(Client, "%s", kStateLines[s]);
    if (state == ReadState::kObject && !ec.isEC) {
      VORN_DEBUG(Client, "TieredChunkRead: Skipping non-Crc GW Read for Cache Volume");
      continue;
    }
    result = ReadInState(state, ec.ecSize);
    if (result.ok()) {
      // A state can read what it tried and still bring bad blocks. That failure goes straight to
      // the next state, without asking the ladder, and the marks from CheckBlocks and Expand tell
      // it what to read again.
      result = TieredDataProcess();
      if (result.ok()) return result;
      VORN_DEBUG(Client, "TieredChunkRead: TieredDataProcess failed! state %d err %d", s,
                 -result.code());
      continue;
    }
    VORN_DEBUG(Client, "TieredChunkRead: TieredDataRead failed! state %d err %d", s,
               -result.code());
    VORN_ASSIGN(const int next, AfterFailure(ladder, state, &result));
    // The subtraction makes up for the loop's ++s: going back to state 0 sets s to -1. An error
    // from AfterFailure leaves the loop above and ends the chunk read.
    s = next - 1;
  }
  return Status(EIO);
}

// Does what the ladder decided after a failed state: the state to go on with, or the end of the
// chunk read.
Result<int> TieredChunkRead::AfterFailure(ReadLadder& ladder, ReadState state, Status* result) {
  const int next = static_cast<int>(state) + 1;
  switch (ladder.AfterFailure(state, result->code())) {
    case ReadLadder::Step::kRefetch:
    case ReadLadder::Step::kRefused:
      // The cached tokens are dropped first, so that FetchTokens does not find the same ones
      // again. With the budget at 0 the next state goes on with the records in hand; otherwise a
      // fresh set replaces them and reading starts over.
      InvalidateTokens();
      VORN_DEBUG(Client, "TieredChunkRead Failed with EACCES tokenRescanRetry %d",
                 ladder.token_budget());
      if (ladder.token_budget() == 0) return next;
      VORN_TRY(FetchTokens());
      return static_cast<int>(ReadState::kBackend);
    case ReadLadder::Step::kEnd:
      // This ends the chunk read with the state's own error, whereas running out of states gives
      // EIO. The tokens are dropped so that a later read does not start from them.
      InvalidateTokens();
      return *result;
    case ReadLadder::Step::kSkipChecked:
      return static_cast<int>(ReadState::kObject);
    case ReadLadder::Step::kGiveUp:
      TraceRebuildFailure(ladder);
      *result = Status(EIO);
      return next;
    case ReadLadder::Step::kRebuild:
      TraceRebuildFailure(ladder);
      return BackOffForRebuild(ladder);
    case ReadLadder::Step::kNext:
      break;
  }
  return next;
}

void TieredChunkRead::TraceRebuildFailure(const ReadLadder& ladder) const {
  // Later failures stay silent, so that a long series of retries logs this error once.
  if (!ladder.first_rebuild_failure()) return;
  VORN_ERROR(Client,
             "EC backend read failed as sufficient num of containers are unavailable for "
             "rebuild, fid %llu.%llu.%llu, retrying ..",
             piece_.chunk);
}

// An erasure-coded back end that cannot rebuild is given time; then the checked state runs again.
Result<int> TieredChunkRead::BackOffForRebuild(const ReadLadder& ladder) {
  VORN_INFO(Client, "Backoff in function %s at %d numTries %d hardMount %d", "TieredChunkRead",
            __LINE__, ladder.ec_tries(), ladder.hard_mount());
  // The records keep their marks over the wait, so the checked state reads again just those that
  // failed. A set stop flag ends the chunk read with EIO instead.
  CldbBackoff(ladder.ec_tries(), ladder.hard_mount(), &client_.stop_flag());
  if (client_.stop_flag().IsSet()) return Status(EIO);
  return static_cast<int>(ReadState::kBackendChecked);
}

void TieredChunkRead::InvalidateTokens() {
  // The fid, uid, chunk index and start must be those FetchTokens used, or other entries would be
  // dropped. The number of records stands for the clusters covered.
  TieredTokenInvalidate(inode_, piece_.chunk, uid_, piece_.chunk_idx, pad_start_,
                        static_cast<int>(records_.size()));
}

}  // namespace vorn::fs

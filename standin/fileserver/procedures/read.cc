// Reading data.

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/status_codes.h"
#include "base/strings.h"
#include "proto/fileserver.pb.h"
#include "standin/fileserver/procedures/procedures.h"
#include "standin/net/cipher.h"

namespace vorn::standin::fileserver {
namespace {

// What a read took out of a file, to be sent once the file's lock is free again.
struct Data {
  // Described first and emptied afterwards: Read moves the bytes out of these blocks into the
  // payload.
  std::vector<Block> blocks;
  // Copied under the file's lock, so that Read can still decide on encryption after the lock has
  // gone.
  bool wire_secure = false;
};

// A request names its target by file id, or by a directory's id and a path below it. The path is
// walked one name at a time as the calling user, and the first name that fails ends the read. The
// tree's lock is dropped on return, so the file may be removed before Take locks it; Part::Lock
// checks for that.
Result<Part> FindTarget(Context& context, const fs::ReadFileRequest& request) {
  if (!request.has_dirfid()) return context.FindPart(request.fid());
  std::shared_lock lock(context.tree.mutex());
  VORN_ASSIGN(FilePtr file, context.Find(request.dirfid()));
  for (const std::string_view name : fs::Tokenize(request.filepath(), "/")) {
    VORN_ASSIGN(file, context.tree.Search(file, name, context.who));
  }
  return Part{file, file->fid};
}

// The file's bytes that the request gets. A reader without an open file has no chunk map, so its
// file id reaches the first 64 KiB of chunk 0, or all the chunks of a file.
Result<ByteRange> RangeToRead(const FileState& state, ChunkIndex chunk,
                              const fs::ReadFileRequest& request) {
  ByteRange held = state.RangeOf(chunk);
  if (request.byfid()) held = {0, chunk ? held.end : kMaxFileSize};
  // The request counts from the start of its part, while the range returned counts from the start
  // of the file. The sum is unsigned, and an offset above kMaxFileSize is refused below before the
  // sum is used.
  const uint64_t begin = state.BaseOf(chunk) + request.offset();
  if (request.offset() > kMaxFileSize || begin < held.begin) return Status(EINVAL);
  const uint64_t end = std::min({begin + request.length(), held.end, state.attr.size()});
  // A read that starts past the end gets an empty range and no error. With a size of 100, offset
  // 150 and length 50, `end` is 100 and the range becomes 150 to 150; offset 60 and length 100
  // give 60 to 100.
  return ByteRange{begin, std::max(begin, end)};
}

// Nothing is compressed in shared memory, and an older client knows only LZF.
std::optional<uint32_t> HighestCodec(const fs::ReadFileRequest& request) {
  if (request.has_shmid()) return std::nullopt;
  // A client that states no codec, or a lower one, counts as knowing LZF.
  return std::max<uint32_t>(request.compressioncaps(), fs::FCT_LZF);
}

// A token may be left out unless grants are required, but one that is sent is checked in either
// case. It must be for the very id that was asked for: a grant for the file's primary id does not
// open a chunk that has an id of its own.
Status CheckToken(const Context& context, const Part& part, const fs::ReadFileRequest& request) {
  if (!request.has_token() && !context.grants.required) return Status::Ok();
  VORN_ASSIGN(const Grant grant, context.grants.Check(request.token(), request.tokenexpirytime()));
  return Status(grant.fid == part.fid ? 0 : EACCES);
}

// Blocks, size and attributes are taken under one lock, so that the reply describes a single state
// of the file. The lock ends with this method, and encrypting and copying happen later without it.
Result<Data> Take(const Context& context, const Part& part, const fs::ReadFileRequest& request,
                  fs::ReadFileResponse* reply) {
  VORN_ASSIGN(const File::Locked state, part.Lock());
  VORN_TRY(CheckRegular(state->attr));
  VORN_TRY(CheckAccess(state->attr, context.who, kMayRead));
  if (state->backend) {
    VORN_TRY(CheckToken(context, part, request));
    reply->set_lblocks(static_cast<uint32_t>(state->blocks.usage().pages));
  }
  VORN_ASSIGN(const ByteRange range, RangeToRead(*state, part.chunk, request));
  Data data{state->blocks.Read(range, HighestCodec(request)), state->attr.wiresecurityenabled()};
  // One purged block fails the whole read, and no block is sent. The volume's id is set first, so
  // that the reply carries it along with the error.
  if (std::ranges::any_of(data.blocks, &Block::purged)) {
    reply->set_volid(part.file->volume_id);
    return Status(fs::kErrDataTiered);
  }

  reply->set_length(static_cast<uint32_t>(range.end - range.begin));
  // Reaching the size exactly counts as the end, so a reader need not ask again to learn it.
  reply->set_eof(range.end >= state->attr.size());
  if (request.byfid()) {
    state->Describe(part.chunk, reply->mutable_attr());
    part.fid.CopyTo(reply->mutable_child());
  }
  return data;
}

// Must run before the block's bytes are moved away, since the length is taken from them. For a
// compressed block this is the compressed length.
void Describe(const Block& block, fs::ReadResponseBlockInfo* info) {
  info->set_len(static_cast<uint32_t>(block.bytes.size()));
  info->set_crc(block.checksum);
  info->set_compressed(block.codec.has_value());
  if (block.codec) info->set_compressiontype(*block.codec);
}

// Each block goes into a page of its own, at the position that it has within its page of the file.
Status PlaceInPages(const Context& context, const fs::ReadFileRequest& request, const Data& data) {
  // Checked once here, so that the page iterator below cannot run past its end.
  if (data.blocks.size() > static_cast<size_t>(request.pages_size())) return Status(EINVAL);
  size_t position = request.offset() % kBlockSize;
  auto page = request.pages().begin();
  for (const Block& block : data.blocks) {
    // Widened before the multiplication, so that a high page number does not overflow 32 bits.
    // With an offset of kBlockSize + 100 and pages 3 and 7, the first block goes to 3 * kBlockSize
    // + 100 and the second to 7 * kBlockSize.
    const uint64_t start = uint64_t{static_cast<uint32_t>(*page++)} * kBlockSize + position;
    VORN_ASSIGN(const std::span<char> target,
                context.SharedBytes(request.shmid(), start, block.bytes.size()));
    std::memcpy(target.data(), block.bytes.data(), block.bytes.size());
    position = 0;
  }
  return Status::Ok();
}

// Seals all slices together under a fresh key and leaves one slice in their place. The lengths in
// the block infos still count the bytes before sealing, so the sealed size is sent separately.
void Encrypt(Payload& payload, fs::ReadFileResponse* reply) {
  const std::string key = RandomKey();
  payload = {SealToBuffer(key, payload)};
  reply->mutable_datakey()->set_key(key);
  reply->set_encryptedlength(static_cast<uint32_t>(payload.front().size()));
}

Status Read(Context& context, const fs::ReadFileRequest& request, fs::ReadFileResponse* reply) {
  VORN_ASSIGN(const Part part, FindTarget(context, request));
  VORN_ASSIGN(Data data, Take(context, part, request, reply));
  for (const Block& block : data.blocks) Describe(block, reply->add_blockinfo());
  reply->set_isremote(!request.has_shmid());
  if (request.has_shmid()) return PlaceInPages(context, request, data);

  Payload& payload = context.call.reply_payload();
  payload.reserve(data.blocks.size());
  for (Block& block : data.blocks) payload.push_back(std::move(block.bytes));
  // The key travels in the reply itself, and sealing is done only on a secure call, when the file
  // or the request wants it.
  const bool encrypt = context.call.secure() && (data.wire_secure || request.encryptdata());
  if (encrypt && !payload.empty()) Encrypt(payload, reply);
  return Status::Ok();
}

}  // namespace

void AddReadProcedures(Procedures& procedures) {
  for (const uint16_t number : {fs::FileReadProc, fs::FileReadMCProc}) {
    // Both roads share one handler; the request's shared memory id, not the procedure number,
    // decides where the bytes go.
    procedures.Add(number, Kind::kQuery, Read);
    procedures.Add(number | kLocalRoad, Kind::kQuery, Read);
  }
}

}  // namespace vorn::standin::fileserver

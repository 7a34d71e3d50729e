/*
 * Turns frames into wire bytes and back. On the way out, Pack seals or checksums the header and
 * the body, and Encode puts a length word and a head before the pieces. On the way in, Read takes
 * the head first, has ParseHead check the lengths and size the pieces, and then fills them.
 * UnpackHeader has to come before UnpackBody, because the header's flags decide how the body is
 * protected. The payload passes through as it is, neither encrypted nor checked here.
 */
#include "standin/net/frame.h"

#include <cstring>
#include <memory>

#include "proto/rpcheader.pb.h"
#include "standin/net/buffer_pool.h"
#include "standin/net/cipher.h"
#include "standin/net/socket.h"

namespace vorn::standin {
namespace {

constexpr size_t kLengthWordSize = 4;
constexpr size_t kShortestHeader = 10;
constexpr size_t kLongestHeader = 512;

// The format allows eight times as much, which no client sends and a test machine cannot spare.
constexpr size_t kLongestFrame = 256 << 20;

// The bytes between the length word and the ticket.
constexpr size_t HeadSize(Layout layout) { return layout == Layout::kSecure ? 11 : 7; }

enum class Endian { kBig, kLittle };

constexpr size_t ShiftOfByte(size_t index, size_t width, Endian endian) {
  return 8 * (endian == Endian::kBig ? width - 1 - index : index);
}

// The value must fit into `width` bytes, as higher ones are dropped. A body size of 5 goes out
// little-endian as 05 00 00, a header size of 10 big-endian as 00 0a.
void Put(size_t value, size_t width, Endian endian, std::string* out) {
  for (size_t i = 0; i < width; ++i) {
    out->push_back(static_cast<char>(value >> ShiftOfByte(i, width, endian)));
  }
}

// Undoes Put and moves `in` forward, so the order of the calls is the order on the wire. The
// caller sees to it that `width` bytes are left.
size_t Take(size_t width, Endian endian, std::string_view* in) {
  size_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= size_t{static_cast<uint8_t>((*in)[i])} << ShiftOfByte(i, width, endian);
  }
  in->remove_prefix(width);
  return value;
}

// Eight bytes at a time: a header is checked on every frame.
uint8_t CheckByte(std::string_view bytes) {
  uint64_t folded = 0;
  for (; bytes.size() >= sizeof(folded); bytes.remove_prefix(sizeof(folded))) {
    uint64_t word;
    std::memcpy(&word, bytes.data(), sizeof(word));
    folded ^= word;
  }
  for (const char byte : bytes) folded ^= static_cast<uint8_t>(byte);
  // Folds the word onto itself by 32, 16 and 8 bits, so that its lowest byte becomes the XOR of
  // all input bytes, whatever the machine's byte order: 01 02 04 gives 07.
  for (size_t shift = 32; shift >= 8; shift /= 2) folded ^= folded >> shift;
  return static_cast<uint8_t>(folded);
}

// A piece is protected by encryption or else by its check byte, which is returned.
uint8_t Protect(std::string* piece, bool encrypt, std::string_view key) {
  if (!encrypt) return CheckByte(*piece);
  *piece = Seal(key, *piece);
  // An encrypted piece travels with a zero check byte, which Verify ignores.
  return 0;
}

std::optional<std::string> Verify(const std::string& piece, uint8_t check, bool encrypted,
                                  std::string_view key) {
  // Failed decryption and a wrong check byte look the same to the caller: no value.
  if (encrypted) return Unseal(key, piece);
  if (CheckByte(piece) != check) return std::nullopt;
  return piece;
}

bool BodyInClear(const fs::RpcHeader& header) { return (header.flags() & kBodyInClear) != 0; }

// Sizes the frame's pieces as `head` announces them and returns the length of the payload.
fs::Result<size_t> ParseHead(std::string_view head, Layout layout, Frame* frame) {
  const size_t total = Take(kLengthWordSize, Endian::kBig, &head);
  size_t ticket = 0;
  if (layout == Layout::kSecure) {
    frame->encrypted = (Take(1, Endian::kBig, &head) & 1) != 0;
    // Three bytes are consumed, but only their low 16 bits count as the ticket's length.
    ticket = Take(3, Endian::kLittle, &head) & 0xffff;
  }
  const size_t header = Take(2, Endian::kBig, &head);
  const size_t body = Take(3, Endian::kLittle, &head);
  frame->header_check = Take(1, Endian::kBig, &head);
  frame->body_check = Take(1, Endian::kBig, &head);

  // `total` leaves out the length word itself. In a plain frame with a total of 122, a header of
  // 10 and a body of 5, this is 7 + 0 + 10 + 5 = 22, which leaves a payload of 100.
  const size_t before_payload = HeadSize(layout) + ticket + header + body;
  // Comes before the pieces are resized, so impossible lengths allocate nothing and the
  // subtraction at the end cannot wrap. The header's bounds apply to its size on the wire,
  // encrypted or not.
  if (header < kShortestHeader || header > kLongestHeader || total < before_payload ||
      total > kLongestFrame) {
    return fs::Status(E2BIG);
  }
  frame->ticket.resize(ticket);
  frame->header.resize(header);
  frame->body.resize(body);
  return total - before_payload;
}

}  // namespace

Frame Frame::Pack(const fs::RpcHeader& header, std::string body, std::string_view key) {
  Frame frame{.encrypted = !key.empty(),
              .header = header.SerializePartialAsString(),
              .body = std::move(body)};
  frame.header_check = Protect(&frame.header, frame.encrypted, key);
  // The flags come from the message, since the frame's own header may be sealed by now. A body in
  // clear gets a check byte although the frame counts as encrypted.
  frame.body_check = Protect(&frame.body, frame.encrypted && !BodyInClear(header), key);
  return frame;
}

bool Frame::UnpackHeader(std::string_view key, fs::RpcHeader* unpacked) const {
  std::optional<std::string> decrypted;
  if (encrypted) {
    decrypted = Unseal(key, header);
  } else if (CheckByte(header) != header_check) {
    return false;
  }
  if (encrypted && !decrypted) return false;
  // A header that lacks a required field parses but fails IsInitialized. `unpacked` may have been
  // filled even if this is false, so use it only after true.
  return unpacked->ParsePartialFromString(encrypted ? *decrypted : header) &&
         unpacked->IsInitialized() && unpacked->version() == 1;
}

std::optional<std::string> Frame::UnpackBody(std::string_view key,
                                             const fs::RpcHeader& unpacked) const {
  return Verify(body, body_check, encrypted && !BodyInClear(unpacked), key);
}

Payload Frame::Encode(Layout layout) const {
  const size_t before_payload = HeadSize(layout) + ticket.size() + header.size() + body.size();
  std::string head;
  head.reserve(kLengthWordSize + before_payload);
  // Counts everything after the word itself, payload included, as ParseHead expects.
  Put(before_payload + SizeOf(payload), kLengthWordSize, Endian::kBig, &head);
  if (layout == Layout::kSecure) {
    Put(encrypted ? 1 : 0, 1, Endian::kBig, &head);
    Put(ticket.size(), 3, Endian::kLittle, &head);
  }
  Put(header.size(), 2, Endian::kBig, &head);
  Put(body.size(), 3, Endian::kLittle, &head);
  Put(header_check, 1, Endian::kBig, &head);
  Put(body_check, 1, Endian::kBig, &head);
  // Only the secure head announces a ticket's length, so in the plain layout the ticket must be
  // empty for the reader to find the header.
  head.append(ticket).append(header).append(body);

  Payload bytes;
  bytes.reserve(1 + payload.size());
  bytes.emplace_back(std::move(head));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

bool Frame::BeginsWhole(std::string_view bytes) {
  if (bytes.size() < kLengthWordSize) return false;
  std::string_view head = bytes;
  // A length word of 122 needs 126 bytes in all. Whether the length is plausible is left to Read.
  return bytes.size() - kLengthWordSize >= Take(kLengthWordSize, Endian::kBig, &head);
}

fs::Result<Frame> Frame::Read(SocketReader& reader, Layout layout) {
  // Has room for the longer head, but only the layout's own size is read, as more would eat into
  // the pieces that follow.
  char head[kLengthWordSize + HeadSize(Layout::kSecure)];
  const size_t head_size = kLengthWordSize + HeadSize(layout);
  VORN_TRY(reader.Read(head, head_size));

  Frame frame;
  VORN_ASSIGN(const size_t payload_size, ParseHead({head, head_size}, layout, &frame));
  // ParseHead has sized these strings, so they are filled in place, in wire order.
  for (std::string* piece : {&frame.ticket, &frame.header, &frame.body}) {
    VORN_TRY(reader.Read(piece->data(), piece->size()));
  }
  // Without a payload no slice is added, not even an empty one.
  if (payload_size > 0) {
    const std::shared_ptr<char[]> buffer = NewBuffer(payload_size);
    VORN_TRY(reader.Read(buffer.get(), payload_size));
    frame.payload.emplace_back(buffer, std::string_view(buffer.get(), payload_size));
  }
  return frame;
}

}  // namespace vorn::standin

#pragma once

#include <cstdint>
#include <memory>

#include "base/fid.h"
#include "base/status.h"
#include "file/inode/inode_ref.h"
#include "file/io/chunk_piece.h"
#include "file/io/write/write_payload.h"
#include "security/identity.h"

namespace vorn::fs {

class CredentialsMsg;

// Bytes of a file, both ends included.
struct ByteRange {
  bool Overlaps(const ByteRange& other) const { return first <= other.last && other.first <= last; }

  uint64_t first = 0;
  uint64_t last = UINT64_MAX;
};

// What is left to buffer of a write's piece of one chunk.
struct WriteRun {
  IovCursor& data;
  Fid fid;  // Of the chunk.
  ChunkPiece rest;
  uint32_t uid = 0;  // The writer's.
  uint8_t codec = 0;
  BlockForm form;
  bool flush_inline = false;
};

// One write request in the making: consecutive bytes of one chunk, from one user. It keeps its
// inode alive. It is filled, sealed and then sent, by one thread at a time.
class VorClntWriteBuffer {
 public:
  // An empty buffer for the start of `run`, with the current identity's credentials. May wait.
  static Result<std::unique_ptr<VorClntWriteBuffer>> CreateNewBuffer(Inode& inode,
                                                                     const WriteRun& run);
  ~VorClntWriteBuffer();

  // Whether the next bytes of `run` need another buffer.
  bool FlushRequired(const WriteRun& run) const;

  // Takes as much of `run` as fits, which must be something. Returns whether to send the buffer
  // now rather than leave it open for the next write.
  bool Fill(WriteRun& run);

  void Seal();

  // Sends the buffer as its writer, unless the file has a `write_error`, and frees its pages.
  Status FlushWriteBuffer(Status write_error);

  ByteRange range() const { return {startPos_, startPos_ + length_ - 1}; }

 private:
  VorClntWriteBuffer(Inode& inode, const WriteRun& run, std::unique_ptr<CredentialsMsg> creds);

  void AddGathered(WriteRun& run, size_t length);
  void AddCluster(WriteRun& run, size_t length);
  void CopyIntoPrebuf(WriteRun& run, size_t length);
  void Advance(WriteRun& run, size_t length);

  Status SendToCurrentChunk();
  Status Send();
  void TraceFlush(const char* stage) const;

  const InodePin inode_;
  const Identity writer_ = Identity::Current();
  const std::unique_ptr<CredentialsMsg> creds_;
  const uint32_t uid_;

  Fid fid_;
  const uint64_t startPos_;
  const uint64_t chunk_offset_;
  uint32_t length_ = 0;  // Before compression, and with the prebuffer.
  WritePayload payload_;
  bool freePages_ = true;  // No server can be reading them.
};

}  // namespace vorn::fs

/*
 * Drives the file server's data path: writes, reads, truncation, holes, chunk allocation, syncs,
 * imports, shared memory and encryption. A file's first 64 KiB are addressed by its primary id and
 * later bytes by the id of a chunk, with offsets counted from the chunk's start. PendingWrite cuts
 * bytes into checksummed blocks, Write sends them, and Read checks and expands the blocks of a
 * reply. Read leaves the reply in read_ for closer checks, so those must come before the next
 * Read. The results are compared with FileView's picture of the same cluster.
 */
#include <random>
#include <set>
#include <thread>

#include "base/status_codes.h"
#include "base/xor_crc32.h"
#include "proto/fileserver.pb.h"
#include "standin/fileserver/fixture.h"
#include "standin/net/cipher.h"

namespace vorn::standin {
namespace {

// Chunk 0 takes over at this offset and ends at kChunk, so its own offsets start at 65536 and not
// at 0.
constexpr uint64_t kPrimary = 65536;
constexpr uint64_t kChunk = 2 * kPrimary;

// Compressible, yet different at every offset.
std::string PathOf(const fs::Fid& fid) {
  // Gives a file that no directory names a path that FileView accepts, such as "2049.32.7" for cid
  // 2049, cinum 32 and uniq 7.
  return std::to_string(fid.cid) + "." + std::to_string(fid.cinum) + "." + std::to_string(fid.uniq);
}

// The seed is the number of the first line. For one seed a shorter text is a prefix of a longer
// one, so tests can rebuild the expected bytes instead of keeping them.
std::string Text(size_t length, uint64_t seed = 0) {
  std::string text;
  while (text.size() < length) text += "this is line number " + std::to_string(seed++) + "\n";
  text.resize(length);
  return text;
}

// A well-formed write, whose request and payload stay open to change so that a test can spoil one
// detail before sending. Without a codec the blocks travel plain, whatever ctype says.
struct PendingWrite {
  PendingWrite(const fs::Fid& fid, uint64_t offset, const std::string& bytes,
               std::optional<uint32_t> codec = {}) {
    fid.CopyTo(request.mutable_fid());
    request.set_offset(offset);
    request.set_count(bytes.size());
    request.set_checkowner(true);
    request.set_ctype(codec.value_or(fs::FCT_LZF));
    for (Slice rest(bytes); !rest.empty();) {
      // A piece must not cross a block boundary. Ten bytes at kBlockSize - 5 become two pieces of
      // five, and after the first piece the offset lies on a boundary.
      const Slice piece = rest.Sub(0, kBlockSize - offset % kBlockSize);
      // Only a whole block can be compressed. A plain piece passes its position in the block,
      // because the checksum depends on it.
      const Block block = codec && piece.size() == kBlockSize
                              ? Block::Compress(piece, *codec)
                              : Block::Plain(piece, offset % kBlockSize);
      fs::WriteRequestBlockInfo* info = request.add_blockinfo();
      // This is the length on the wire, which is smaller than the piece if the block was
      // compressed, while the request's count adds up file bytes.
      info->set_len(block.bytes.size());
      info->set_compressed(block.codec.has_value());
      info->set_crc(block.checksum);
      payload += block.bytes.view();
      offset += piece.size();
      rest = rest.Sub(piece.size());
    }
  }

  fs::WriteFileRequest request;
  std::string payload;
};

// Offers a codec, so whole blocks may come back compressed. Read handles both forms.
fs::ReadFileRequest ReadOf(const fs::Fid& fid, uint64_t offset, uint32_t length) {
  fs::ReadFileRequest request;
  fid.CopyTo(request.mutable_fid());
  request.set_offset(offset);
  request.set_length(length);
  request.set_compressioncaps(fs::FCT_ZLIB);
  return request;
}

class DataTest : public FileServerTest {
 protected:
  // The one flag sets both the cluster's security and the wire security of its files.
  explicit DataTest(bool secure = false)
      : FileServerTest(
            {.secure = secure, .files = {.chunk_size = kChunk, .wire_security = secure}}) {}

  fs::AllocateFidResponse Allocate(uint64_t index) {
    fs::AllocateFidRequest request;
    file_.CopyTo(request.mutable_primaryfid());
    request.set_chunkidx(index);
    request.set_checkaccess(true);
    return Send<fs::AllocateFidResponse>(file_, fs::AllocateFidProc, request);
  }

  // Allocates the chunk if it is missing and otherwise finds it, so tests call this again instead
  // of keeping the id.
  fs::Fid Chunk(uint64_t index) { return fs::Fid::From(Allocate(index).fid()); }

  fs::WriteFileResponse Write(const PendingWrite& write, uint16_t procedure = fs::FileWriteMCProc) {
    return Send<fs::WriteFileResponse>(fs::Fid::From(write.request.fid()), procedure, write.request,
                                       {Slice(write.payload)});
  }

  // Leaves the reply in `read_`, and returns the file's bytes as a client would get them.
  std::string Read(const fs::ReadFileRequest& request, uint16_t procedure = fs::FileReadMCProc) {
    // A read by name leaves fid empty, so the request must be addressed by its directory.
    const fs::FidMsg& address = request.has_dirfid() ? request.dirfid() : request.fid();
    read_ = Send<fs::ReadFileResponse>(fs::Fid::From(address), procedure, request);
    // A reply with a data key has a sealed payload, and the block lengths count only once it is
    // unsealed.
    Slice rest(read_.has_datakey() ? Unseal(read_.datakey().key(), reply_payload_).value()
                                   : reply_payload_);
    std::string bytes;
    for (const fs::ReadResponseBlockInfo& info : read_.blockinfo()) {
      Block block{.bytes = rest.Sub(0, info.len())};
      // The checksum depends on where the block starts in its file block. A read at offset 100 has
      // position 100 for its first block and 0 for the next, if the first fills its block.
      const size_t position = (request.offset() + bytes.size()) % kBlockSize;
      EXPECT_EQ(fs::XorCrc32::Compute(block.bytes.data(), info.len(), position), info.crc());
      if (info.compressed()) block.codec = info.compressiontype();
      EXPECT_LE(position + block.file_bytes(), kBlockSize);
      bytes += block.Expand().value();
      rest = rest.Sub(info.len());
    }
    // Bytes that no block info accounts for would be an error in the reply.
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(read_.length(), bytes.size());
    return bytes;
  }

  // Also extends the file if the size lies beyond its end.
  int Truncate(uint64_t size) {
    fs::SetattrMsg change;
    change.set_size(size);
    return Setattr("/f", change).status();
  }

  int PunchHole(uint64_t start, uint64_t length) {
    fs::PunchHoleRequest request;
    file_.CopyTo(request.mutable_fid());
    request.set_start(start);
    request.set_length(length);
    return Send<fs::PunchHoleResponse>(file_, fs::PunchHoleProc, request).status();
  }

  const fs::Fid file_ = files_.MakeFile("/f", "", {.uid = kAnn.uid});
  fs::ReadFileResponse read_;
};

// The fixed seed makes a failing step repeatable, and the loop stops at the first failure because
// the model and the file may have parted there.
TEST_F(DataTest, RandomWritesTruncationsAndHolesAgreeWithAModel) {
  std::mt19937 random(1);
  std::string model;
  for (int step = 0; step < 600 && !HasFailure(); ++step) {
    SCOPED_TRACE(step);
    const uint64_t offset = random() % (3 * kChunk);
    // A request must stay within the primary id's range or within one chunk. Offset 60000 ends at
    // 65536, which leaves 5536 bytes, and offset 130000 ends at 131072, which leaves 1072.
    const uint64_t end = offset < kPrimary ? kPrimary : (offset / kChunk + 1) * kChunk;
    const uint32_t length = std::min<uint64_t>(1 + random() % 40000, end - offset);
    // This allocates the chunk even when the step only reads, so reads also meet chunks without
    // data.
    const fs::Fid fid = offset < kPrimary ? file_ : Chunk(offset / kChunk);
    const uint32_t action = random() % 16;
    if (action == 0) {
      EXPECT_EQ(Truncate(offset), 0);
      model.resize(offset);
    } else if (action == 1) {
      EXPECT_EQ(PunchHole(offset, length), 0);
      const size_t size = model.size();
      // A hole does not change the file's size. With size 10 and a hole of 20 bytes at 5, the
      // model grows to 25, is zeroed from 5 on and shrinks back to 10.
      model.resize(std::max(size, offset + length));
      model.replace(offset, length, length, '\0').resize(size);
    } else if (action < 8) {
      const std::string bytes = Text(length, random());
      // Actions 2 to 4 select codecs 1 to 3, and 5 to 7 write plain blocks.
      const auto codec = action <= 4 ? std::optional<uint32_t>(action - 1) : std::nullopt;
      EXPECT_EQ(Write({fid, offset % kChunk, bytes, codec}).status(), 0);
      model.resize(std::max(model.size(), offset + length));
      model.replace(offset, length, bytes);
    } else {
      // A read that starts at or past the end yields nothing, and one that runs over the end is
      // cut short by substr.
      const std::string expected = offset < model.size() ? model.substr(offset, length) : "";
      EXPECT_TRUE(Read(ReadOf(fid, offset % kChunk, length)) == expected);
    }
  }
  EXPECT_TRUE(files_.Contents("/f") == model);
}

TEST_F(DataTest, TheChunkMapShowsHolesAndEndsWithTheFile) {
  const auto allocated = Allocate(2);
  const fs::Fid chunk = fs::Fid::From(allocated.fid());
  EXPECT_NE(chunk.cid, file_.cid);
  EXPECT_EQ(static_cast<uint32_t>(allocated.cinfo().cid()), chunk.cid);
  EXPECT_EQ(Chunk(2), chunk);
  // Three bytes at offset 10 of chunk 2 end at 13 within the chunk. The reply gives the size of
  // the whole file.
  EXPECT_EQ(Write({chunk, 10, "abc"}).postopattr().size(), 2 * kChunk + 13);

  // The map starts at the index asked for, so entry 0 is the hole at chunk 1, shown with cid 0,
  // and entry 1 is chunk 2.
  const auto map = ChunkMap(file_, 1);
  ASSERT_EQ(map.fid_size(), 2);
  EXPECT_EQ(map.fid(0).cid(), 0u);
  EXPECT_EQ(fs::Fid::From(map.fid(1)), chunk);
  EXPECT_EQ(ChunkMap(file_, 64).fid_size(), 0);

  fs::SetattrMsg other_chunks;
  other_chunks.set_chunksize(kPrimary);
  EXPECT_EQ(Setattr("/f", other_chunks).status(), EINVAL);
  // This size ends exactly where chunk 2 begins, so the chunk goes. Its old id is stale from then
  // on, and allocating the index again yields a new id.
  EXPECT_EQ(Truncate(2 * kChunk), 0);
  EXPECT_EQ(Write({chunk, 0, "abc"}).status(), ESTALE);
  EXPECT_NE(Chunk(2), chunk);
}

TEST_F(DataTest, AFaultyWriteIsRefusedAndStoresNothing) {
  const std::string bytes = Text(2 * kBlockSize);
  // Starts from a valid write of two blocks and spoils one thing, so the status can be traced to
  // that change.
  const auto changed = [&](auto change, std::optional<uint32_t> codec = {}) {
    PendingWrite write(file_, 0, bytes, codec);
    change(write);
    return Write(write).status();
  };
  // A failed checksum asks the client to try again, whereas a malformed request gets EINVAL.
  EXPECT_EQ(changed([](PendingWrite& w) { w.payload.back() ^= 1; }), fs::kErrServerRetry);
  EXPECT_EQ(changed([](PendingWrite& w) { w.payload.pop_back(); }), EINVAL);
  EXPECT_EQ(changed([](PendingWrite& w) { w.request.set_count(1); }), EINVAL);
  // With the offset moved by 4, the same two full blocks would straddle block boundaries.
  EXPECT_EQ(changed([](PendingWrite& w) { w.request.set_offset(4); }), EINVAL);
  // The checksums still match the LZ4 bytes, so the wrong codec shows only when a block is
  // expanded.
  EXPECT_EQ(changed([](PendingWrite& w) { w.request.set_ctype(fs::FCT_ZLIB); }, fs::FCT_LZ4),
            fs::kErrBadBlock);
  // Compressed blocks are refused by this procedure, though the one that Write uses by default
  // takes them.
  EXPECT_EQ(Write({file_, 0, bytes, fs::FCT_LZ4}, fs::FileWriteProc).status(), EINVAL);
  // The two bytes fall on either side of the primary id's end. The next two writes fail likewise,
  // one below the range of chunk 0 and one across the end of chunk 1.
  EXPECT_EQ(Write({file_, kPrimary - 1, "ab"}).status(), EINVAL);
  EXPECT_EQ(Write({Chunk(0), 0, "ab"}).status(), EINVAL);
  EXPECT_EQ(Write({Chunk(1), kChunk - 1, "ab"}).status(), EINVAL);
  user_ = kBob;
  EXPECT_EQ(Write({file_, 0, "ab"}).status(), EACCES);
  EXPECT_EQ(Allocate(5).status(), EACCES);
  EXPECT_EQ(files_.Contents("/f"), "");
}

TEST_F(DataTest, WholeBlocksComeCompressedOnlyToAReaderWhoKnowsTheCodec) {
  files_.SetCompression("/f", fs::FCT_LZ4);
  const std::string bytes = Text(kChunk);
  files_.Write("/f", 0, bytes);

  // Starting 100 bytes into a block, two blocks' length is cut into kBlockSize - 100, kBlockSize
  // and 100 bytes. Only the middle piece is a whole block and may stay compressed.
  fs::ReadFileRequest request = ReadOf(Chunk(0), kPrimary + 100, 2 * kBlockSize);
  EXPECT_EQ(Read(request), bytes.substr(kPrimary + 100, 2 * kBlockSize));
  ASSERT_EQ(read_.blockinfo_size(), 3);
  EXPECT_TRUE(read_.isremote());
  EXPECT_FALSE(read_.blockinfo(0).compressed() || read_.blockinfo(2).compressed());
  EXPECT_TRUE(read_.blockinfo(1).compressed());

  request.clear_compressioncaps();
  EXPECT_EQ(Read(request, fs::FileReadProc), bytes.substr(kPrimary + 100, 2 * kBlockSize));
  EXPECT_FALSE(read_.blockinfo(1).compressed());
}

TEST_F(DataTest, AReadByNameDescribesTheFileAndChecksRightsAndTiers) {
  const fs::Fid file = files_.MakeFile("/d/g", Text(100000), {.mode = 0600, .uid = kAnn.uid});
  fs::ReadFileRequest request = ReadOf({}, 60000, 50000);
  FidOf("/").CopyTo(request.mutable_dirfid());
  request.set_filepath("d/g");
  request.set_byfid(true);

  // By name, one read may cross from the primary id into chunk 0. It asks for 50000 bytes from
  // 60000 and gets the 40000 up to the file's end.
  EXPECT_EQ(Read(request), Text(100000).substr(60000));
  EXPECT_EQ(fs::Fid::From(read_.child()), file);
  EXPECT_EQ(read_.attr().size(), 100000u);

  files_.SetPurged("/d/g", kPrimary, kPrimary);
  Read(request);
  EXPECT_EQ(read_.status(), fs::kErrDataTiered);
  EXPECT_EQ(read_.volid(), cluster_.root_volume().id);
  // The data is still purged, so EACCES here shows that rights are checked before tiers.
  user_ = kBob;
  Read(request);
  EXPECT_EQ(read_.status(), EACCES);
}

TEST_F(DataTest, AChunkWriteLeavesTheModificationTimeToTheClientUnlessTold) {
  // An old time makes it plain whether a write touched it.
  files_.Edit("/f", [](fs::AttrMsg& attr) { attr.mutable_mtime()->set_sec(5); });
  const auto left = Write({Chunk(1), 0, "a"});
  EXPECT_FALSE(left.mtimeupdated());
  EXPECT_EQ(left.postopattr().mtime().sec(), 5u);
  cluster_.file_servers().settings().chunk_writes_update_mtime = true;
  const auto updated = Write({Chunk(1), 0, "a"});
  EXPECT_TRUE(updated.mtimeupdated());
  EXPECT_GT(updated.postopattr().mtime().sec(), 5u);
}

TEST_F(DataTest, ASyncOfThePrimaryIdCoversChunkZeroOnly) {
  Write({Chunk(0), kPrimary, "a"});
  Write({Chunk(1), 0, "abc"});
  fs::SyncFileRequest sync;
  file_.CopyTo(sync.mutable_node());
  EXPECT_EQ(Send<fs::SyncFileResponse>(file_, fs::SyncFileProc, sync).status(), 0);
  // Chunk 1 still has unsynced data after the primary id was synced.
  EXPECT_FALSE(files_.IsSynced("/f"));

  fs::SyncFileAndConfirmRequest confirm;
  Chunk(1).CopyTo(confirm.mutable_fid());
  const auto send = [&] {
    return Send<fs::SyncFileAndConfirmResponse>(Chunk(1), fs::SyncFileAndConfirmProc, confirm);
  };
  EXPECT_FALSE(send().has_postopattr());
  EXPECT_TRUE(files_.IsSynced("/f"));
  confirm.set_needattr(true);
  // The attributes are those of the chunk, whose size is 3, not those of the file, which is larger
  // than kChunk.
  EXPECT_EQ(send().postopattr().size(), 3u);
  EXPECT_EQ(send().postopattr().nblocks(), 1u);
}

TEST_F(DataTest, AnImportMakesADanglingFileAChunkOfAFileWithItsChunkSize) {
  // Makes a file that no directory names, and fills it through its id path because it has no
  // other.
  const auto dangling = [&](uint64_t chunk_size, const std::string& contents) {
    fs::CreateDanglingWithTimeoutRequest request;
    request.set_cid(file_.cid);
    request.set_ftype(fs::FTRegular);
    request.set_timeout(7200);
    request.mutable_sattr()->set_chunksize(chunk_size);
    const auto reply = Send<fs::CreateDanglingWithTimeoutResponse>(
        file_, fs::CreateDanglingWithTimeoutProc, request);
    EXPECT_EQ(reply.status(), 0);
    const fs::Fid made = fs::Fid::From(reply.child());
    if (!contents.empty()) files_.Write(PathOf(made), 0, contents);
    return made;
  };
  const auto import = [&](uint64_t index, const fs::Fid& chunk) {
    fs::AllocateFidRequest request;
    file_.CopyTo(request.mutable_primaryfid());
    request.set_chunkidx(index);
    chunk.CopyTo(request.mutable_chunkfid());
    request.set_allocflag8(true);
    return Send<fs::AllocateFidResponse>(file_, fs::ImportFileChunkProc, request).status();
  };

  // The chunks are imported out of order, the tail first, so the file has a gap at chunk 0 until
  // the last import.
  const fs::Fid last = dangling(kChunk, "tail");
  const fs::Fid first = dangling(kChunk, Text(kChunk));
  EXPECT_EQ(import(1, last), 0);
  EXPECT_EQ(import(1, first), EINVAL) << "chunk 1 is taken";
  EXPECT_EQ(import(0, last), ESTALE) << "the id is a chunk's now";
  EXPECT_EQ(import(0, dangling(2 * kChunk, "x")), EINVAL) << "another chunk size";
  EXPECT_EQ(import(0, FidOf("/f")), EINVAL);
  files_.MakeFile("/named", "named", {.chunk_size = kChunk});
  EXPECT_EQ(import(0, FidOf("/named")), EINVAL) << "a file that a directory names";
  // The refusals before this left index 0 free and the id of first unused, so the same file that
  // failed at index 1 fits here.
  EXPECT_EQ(import(0, first), 0);

  EXPECT_EQ(files_.Contents("/f"), Text(kChunk) + "tail");
  EXPECT_EQ(files_.Chunks("/f"), (std::map<uint64_t, fs::Fid>{{0, first}, {1, last}}));
  EXPECT_FALSE(files_.Attributes("/f").datainprimaryfid()) << "chunk 0 holds the first bytes";
  EXPECT_EQ(Getattr(first).attr().size(), kChunk) << "a chunk of the file";

  // Nothing can become chunk 0 of a file whose primary id holds data.
  files_.MakeFile("/g", "data", {.chunk_size = kChunk});
  // The index is left at its default of 0.
  fs::AllocateFidRequest request;
  FidOf("/g").CopyTo(request.mutable_primaryfid());
  dangling(kChunk, "y").CopyTo(request.mutable_chunkfid());
  EXPECT_EQ(Send<fs::AllocateFidResponse>(FidOf("/g"), fs::ImportFileChunkProc, request).status(),
            EINVAL);
}

TEST_F(DataTest, TheLocalRoadUsesTheSharedRegionWithinItsBounds) {
  constexpr uint16_t kLocal = 0x8000;
  constexpr int32_t kRegion = 9;
  // The region is exactly three blocks long, so pages 0 to 2 exist and page 3 lies outside. The
  // word starts at offset 4.
  std::string region = "....hello" + std::string(3 * kBlockSize - 9, '.');
  cluster_.file_servers().ShareRegion(kRegion, region);

  PendingWrite write(file_, kBlockSize - 5, "hello");
  // The bytes are to come from the region, so the payload is emptied. The checksum made from
  // "hello" stays valid.
  write.payload.clear();
  write.request.set_shmid(kRegion);
  fs::ShmIovec* piece = write.request.mutable_blockinfo(0)->add_shmiov();
  piece->set_len(5);
  // Five bytes from here would run one byte past the region's end.
  piece->set_offset(region.size() - 4);
  EXPECT_EQ(Write(write, fs::FileWriteMCProc | kLocal).status(), EINVAL);
  piece->set_offset(4);
  EXPECT_EQ(Write(write, fs::FileWriteMCProc | kLocal).status(), 0);

  fs::ReadFileRequest read = ReadOf(file_, kBlockSize - 4, 4);
  read.set_shmid(kRegion);
  read.add_pages(2);
  EXPECT_FALSE(Send<fs::ReadFileResponse>(file_, fs::FileReadMCProc | kLocal, read).isremote());
  // The read puts its bytes at the same position in the page as in the file's block. The last four
  // bytes of page 2 become "ello", and the dot before them is untouched.
  EXPECT_TRUE(region.ends_with(".ello"));
  read.set_pages(0, 3);
  EXPECT_EQ(Send<fs::ReadFileResponse>(file_, fs::FileReadMCProc | kLocal, read).status(), EINVAL);
}

TEST_F(DataTest, WritersOnManyConnectionsLoseNothingWhileTheTreeChanges) {
  constexpr int kWriters = 4;
  constexpr size_t kPiece = 1000;  // Neighbours share pages.
  const std::string bytes = Text(60 * kPiece);
  const Endpoint master = cluster_.MasterOf(file_.cid).endpoint();
  {
    // Leaving this scope joins the threads, so the contents are compared only after the last
    // write.
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&, writer] {
        Caller caller(master);
        // The writers take turns: writer 1 writes pieces 1, 5, 9 and so on, so neighbouring pieces
        // come from different connections. The 60000 bytes all lie below kPrimary and need no
        // chunk.
        for (size_t at = writer * kPiece; at < bytes.size(); at += kWriters * kPiece) {
          PendingWrite write(file_, at, bytes.substr(at, kPiece));
          kAnn.CopyTo(write.request.mutable_creds());
          fs::WriteFileResponse reply;
          EXPECT_TRUE(caller
                          .Call(fs::FileServerProgramId, fs::FileWriteMCProc, write.request, &reply,
                                {Slice(write.payload)})
                          .ok());
        }
      });
    }
    for (int round = 0; round < 10; ++round) {
      files_.MakeSnapshot(kRootVolumeName, std::to_string(round));
      EXPECT_EQ(Create("/g").status(), 0);
      EXPECT_EQ(Unlink("/g"), 0);
    }
  }
  EXPECT_TRUE(files_.Contents("/f") == bytes);
}

class SecureDataTest : public DataTest {
 protected:
  SecureDataTest() : DataTest(true) {}
};

TEST_F(SecureDataTest, AWireSecureFileTravelsOnlyEncrypted) {
  const std::string bytes = Text(10000);
  PendingWrite write(file_, 100, bytes);
  EXPECT_EQ(Write(write).status(), fs::kErrPlainTextRefused);

  // The key travels in the request, and the checksums still describe the plain bytes from before
  // sealing.
  write.request.mutable_datakey()->set_key(RandomKey());
  write.payload = Seal(write.request.datakey().key(), write.payload);
  write.request.set_encryptedlength(write.payload.size());
  EXPECT_EQ(Write(write).status(), 0);
  // Damage to the sealed bytes is answered like a failed checksum, with a request to retry.
  write.payload[20] ^= 1;
  EXPECT_EQ(Write(write).status(), fs::kErrServerRetry);

  EXPECT_EQ(Read(ReadOf(file_, 100, 20000)), bytes);
  // Sealing adds 32 bytes, so 10000 bytes of the file travel as 10032.
  EXPECT_EQ(read_.encryptedlength(), bytes.size() + 32);
  EXPECT_EQ(reply_payload_.size(), bytes.size() + 32);
}

// Six files with a chunk 1: by default all six lie in the volume's one container for chunk 1;
// spread over six containers, each lies in one of its own, and the masters take all three servers.
TEST(ChunkPlacementTest, SpreadPutsFilesInContainersOnEveryServer) {
  struct Case {
    uint32_t spread;
    size_t containers;
    size_t masters;
  };
  for (const Case& each : {Case{0, 1, 1}, Case{6, 6, 3}}) {
    Cluster cluster({.files = {.chunk_size = kChunk, .spread = each.spread}});
    std::set<uint32_t> containers;
    std::set<NodeId> masters;
    for (int i = 0; i < 6; ++i) {
      const std::string path = "/f" + std::to_string(i);
      cluster.files().MakeFile(path);
      // Writing at kChunk creates chunk 1 and leaves the range before it a hole.
      cluster.files().Write(path, kChunk, "abc");
      const uint32_t cid = cluster.files().Chunks(path).at(1).cid;
      containers.insert(cid);
      masters.insert(cluster.MasterOf(cid).id());
    }
    EXPECT_EQ(containers.size(), each.containers) << "spread " << each.spread;
    EXPECT_EQ(masters.size(), each.masters) << "spread " << each.spread;
  }
}

}  // namespace
}  // namespace vorn::standin

/*
 * Exercises assembling one open file out of separately written dangling files with
 * ImportFileChunks. The fixture opens /bucket/object once, MakeDangling writes each piece and
 * gives back its file id, and Import passes a list of those ids to the gateway and waits for the
 * call-back. What the gateway sent is then read back from the request log through Imports and
 * SetAttrs, so the tests clear that log after the pieces are made and before the step they
 * measure. Requests are held, altered or failed through faults() to show the order of the steps
 * and where an import stops.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/vor_client.h"
#include "gateway_test.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "support/cluster_test.h"
#include "vorn/file_attr.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::AsyncResult;

// 131072 bytes. It differs from the 65536 that a later test puts into a server reply, so the two
// sizes cannot be confused.
constexpr uint64_t kChunk = 2 * 65536;

std::string PathOf(const Fid& fid) {
  char text[40];
  std::snprintf(text, sizeof text, "%u.%u.%u", fid.cid, fid.cinum, fid.uniq);
  return text;
}

class GatewayImportTest : public test::ConnectedGatewayTest {
 protected:
  // A constructor cannot use ASSERT, so a failed open does not stop the test here. That is why the
  // tests begin by checking that object_ is not 0.
  GatewayImportTest() {
    object_fid_ = files().MakeFile("/bucket/object");
    AsyncResult opened;
    EXPECT_EQ(Open(fs_, "/bucket/object", O_RDWR, 0, &object_, AsyncResult::Callback, &opened), 0);
    EXPECT_EQ(opened.Wait(), 0);
  }

  // A handle of 0 means that the open gave nothing to close.
  ~GatewayImportTest() override {
    if (object_ != 0) {
      EXPECT_EQ(CloseFile(object_), 0);
    }
  }

  // The return value of Close says that the request was taken; the outcome of the close itself is
  // the error given to the call-back, and that is what the caller gets.
  int CloseFile(uint64_t file) {
    AsyncResult closed;
    EXPECT_EQ(Close(file, AsyncResult::Callback, &closed), 0);
    return closed.Wait();
  }

  uint64_t handle() const { return object_; }

  // A dangling file with these contents, as the gateway makes them.
  Fid MakeDangling(const std::string& contents, uint64_t chunk_size = kChunk) {
    Fid made{};
    AsyncResult created;
    // The new id is stored in `made` by the time of the call-back, so it must not be read before
    // the Wait below.
    CreateDanglingFid(fs_, cluster_.root_volume().root_cid, nullptr, FTRegular, FSTRegS3Object,
                      FCT_OFF, 0, static_cast<int64_t>(chunk_size), &made, nullptr,
                      AsyncResult::Callback, &created);
    EXPECT_EQ(created.Wait(), 0);
    // Without contents the file is left as created, with no open and no write.
    if (contents.empty()) return made;

    uint64_t file = 0;
    AsyncResult opened;
    OpenFid(fs_, &made, O_RDWR, &file, nullptr, AsyncResult::Callback, &opened);
    EXPECT_EQ(opened.Wait(), 0);
    int64_t written = 0;
    AsyncResult wrote;
    // Write takes a pointer to non-const bytes, hence the cast. `contents` outlives the write
    // because this method waits for the call-back before it returns.
    Write(file, const_cast<char*>(contents.data()), contents.size(), 0, &written, /*wait=*/true,
          AsyncResult::Callback, &wrote);
    EXPECT_EQ(wrote.Wait(), 0);
    EXPECT_EQ(CloseFile(file), 0);
    // Checked at the server after the close, so that a wrong result of an import cannot stem from
    // a badly written piece.
    EXPECT_EQ(files().Contents(PathOf(made)), contents);
    return made;
  }

  // The ids are handed over as a bare pointer into the caller's vector, which stays alive and
  // unchanged because this waits for the call-back.
  int Import(std::vector<Fid>& fids, uint64_t chunk_size = kChunk) {
    AsyncResult done;
    EXPECT_EQ(ImportFileChunks(handle(), fids.data(), static_cast<int>(fids.size()), chunk_size,
                               AsyncResult::Callback, &done),
              0);
    return done.Wait();
  }

  std::vector<AllocateFidRequest> Imports() {
    return log().Messages<AllocateFidRequest>(FileCall(ImportFileChunkProc));
  }

  // The result is grouped by procedure, with the SetattrSUProc requests ahead of the SetattrProc
  // ones. It is therefore not the order of sending when both kinds are in the log.
  std::vector<SetattrRequest> SetAttrs() {
    std::vector<SetattrRequest> sent;
    for (const uint16_t procedure : {SetattrSUProc, SetattrProc}) {
      for (const SetattrRequest& request : log().Messages<SetattrRequest>(FileCall(procedure))) {
        sent.push_back(request);
      }
    }
    return sent;
  }

  Fid object_fid_;
  uint64_t object_ = 0;
};

TEST_F(GatewayImportTest, ChunksAreImportedLastFirstAndTheFileReadsAsTheirConcatenation) {
  ASSERT_NE(object_, 0u);
  const std::string parts[] = {std::string(kChunk, 'a'), std::string(kChunk, 'b'),
                               std::string(1000, 'c')};
  std::vector<Fid> fids;
  for (const std::string& part : parts) fids.push_back(MakeDangling(part));
  log().Clear();

  // With the first import parked at the server, a count of 1 shows that the next one is not sent
  // until the first is answered.
  const auto held = faults().Hold(FileCall(ImportFileChunkProc));
  AsyncResult done;
  ASSERT_EQ(ImportFileChunks(handle(), fids.data(), 3, kChunk, AsyncResult::Callback, &done), 0);
  ASSERT_TRUE(held->Await());
  EXPECT_EQ(log().Count(FileCall(ImportFileChunkProc)), 1u) << "one at a time";
  held->Release();
  ASSERT_EQ(done.Wait(), 0);

  const std::vector<AllocateFidRequest> imports = Imports();
  ASSERT_EQ(imports.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const AllocateFidRequest& sent = imports[i];
    // The requests run backwards: i = 0 carries index 2 and the third piece, i = 2 carries index 0
    // and the first.
    EXPECT_EQ(sent.chunkidx(), static_cast<uint64_t>(2 - i));
    EXPECT_EQ(Fid::From(sent.chunkfid()), fids[2 - i]);
    EXPECT_EQ(Fid::From(sent.primaryfid()), object_fid_);
    EXPECT_TRUE(sent.allocflag8());
    EXPECT_TRUE(sent.has_creds());
    EXPECT_FALSE(sent.has_checkaccess());
    EXPECT_FALSE(sent.has_clientip());
  }

  const std::vector<SetattrRequest> set = SetAttrs();
  ASSERT_EQ(set.size(), 2u);
  // Both the object and the last piece are given the chunk size, but the modification time is set
  // on the object alone.
  EXPECT_EQ(Fid::From(set[0].node()), object_fid_);
  EXPECT_EQ(set[0].sattr().chunksize(), kChunk);
  EXPECT_TRUE(set[0].sattr().mtimenow());
  EXPECT_EQ(Fid::From(set[1].node()), fids[2]);
  EXPECT_EQ(set[1].sattr().chunksize(), kChunk);
  EXPECT_FALSE(set[1].sattr().mtimenow());

  const std::string whole = parts[0] + parts[1] + parts[2];
  EXPECT_EQ(files().Contents("/bucket/object"), whole);
  // An open by file id asks the server for the attributes.
  uint64_t reader = 0;
  Fid fid = object_fid_;
  AsyncResult opened;
  OpenFid(fs_, &fid, O_RDONLY, &reader, nullptr, AsyncResult::Callback, &opened);
  ASSERT_EQ(opened.Wait(), 0);
  // The file has 2 * 131072 + 1000 = 263144 bytes. Ten spare bytes in the buffer would let a file
  // that is too long show up in the count.
  std::string back(whole.size() + 10, '\0');
  int64_t got = -1;
  AsyncResult read;
  Read(reader, back.data(), back.size(), 0, &got, nullptr, AsyncResult::Callback, &read);
  ASSERT_EQ(read.Wait(), 0);
  // `got` starts at -1, which resize would take as a huge size; the ASSERT on the read's error
  // keeps a failed read from coming this far.
  back.resize(got);
  EXPECT_TRUE(back == whole) << "read " << got << " bytes";
  EXPECT_EQ(CloseFile(reader), 0);
}

TEST_F(GatewayImportTest, AnImportedFileIsConfirmedChunkByChunkFromChunkZero) {
  ASSERT_NE(object_, 0u);
  const std::string parts[] = {std::string(kChunk, 'x'), std::string(kChunk, 'y'), "z"};
  std::vector<Fid> fids;
  for (const std::string& part : parts) fids.push_back(MakeDangling(part));
  ASSERT_EQ(Import(fids), 0);
  log().Clear();

  // Its data does not start in the primary file id: chunks 0 to 2, index 3 has none, then the
  // file itself, which reports no size of its own.
  uint64_t lblocks = 0, nblocks = 0, mtime = 0, size = 0;
  AsyncResult done;
  Fid fid = object_fid_;
  ASSERT_EQ(SyncFileAndConfirm(fs_, &fid, nullptr, 0, &lblocks, &nblocks, &mtime, &size,
                               AsyncResult::Callback, &done),
            0);
  ASSERT_EQ(done.Wait(), 0);
  const auto sent = log().Messages<SyncFileAndConfirmRequest>(FileCall(SyncFileAndConfirmProc));
  ASSERT_EQ(sent.size(), 4u);
  // The last request is left out of the loop because it is for the file itself. The chunks are
  // compared without regard to order, so the test does not fix the sequence of their
  // confirmations.
  std::vector<Fid> chunks;
  for (size_t i = 0; i + 1 < sent.size(); ++i) chunks.push_back(Fid::From(sent[i].fid()));
  EXPECT_THAT(chunks, testing::UnorderedElementsAreArray(fids));
  EXPECT_EQ(Fid::From(sent.back().fid()), object_fid_);
  EXPECT_FALSE(sent.back().needattr());
  // Two full chunks and the single byte "z" make 262145, a size that has to be put together from
  // the chunks.
  EXPECT_EQ(size, 2 * kChunk + 1);
}

TEST_F(GatewayImportTest, AFileThatKeepsAnotherChunkSizeTakesNoChunks) {
  ASSERT_NE(object_, 0u);
  std::vector<Fid> fids = {MakeDangling("one")};
  log().Clear();
  // The server's reply claims 65536 although 131072 was asked for, and the import must notice this
  // from the reply. The fault is used up by one request, which is why the second import below
  // succeeds without clearing it.
  faults().Add(FileCall(SetattrSUProc), Fault().Edit<SetattrResponse>([](SetattrResponse& reply) {
    reply.mutable_attr()->set_chunksize(65536);
  }));
  EXPECT_EQ(Import(fids), EPERM);
  EXPECT_EQ(SetAttrs().size(), 1u) << "nor is the last chunk changed";
  EXPECT_TRUE(Imports().empty());

  // One chunk: the sizes of both, then chunk 0.
  log().Clear();
  EXPECT_EQ(Import(fids), 0);
  EXPECT_EQ(SetAttrs().size(), 2u);
  ASSERT_EQ(Imports().size(), 1u);
  EXPECT_EQ(Imports()[0].chunkidx(), 0u);
  EXPECT_EQ(files().Contents("/bucket/object"), "one");
}

TEST_F(GatewayImportTest, TheFirstFailureEndsTheImport) {
  ASSERT_NE(object_, 0u);
  std::vector<Fid> fids = {MakeDangling(std::string(kChunk, '0')),
                           MakeDangling(std::string(kChunk, '1')), MakeDangling("2")};
  // Imports go from the last chunk to the first: index 2 succeeds, index 1 meets this fault, and
  // index 0 is never sent.
  faults().Add(FileCall(ImportFileChunkProc).Where<AllocateFidRequest>([](const auto& request) {
    return request.chunkidx() == 1;
  }),
               Fault().Answer(EACCES));
  EXPECT_EQ(Import(fids), EACCES);
  const std::vector<AllocateFidRequest> imports = Imports();
  ASSERT_EQ(imports.size(), 2u) << "chunk 0 is not imported";
  EXPECT_EQ(imports[1].chunkidx(), 1u);
  EXPECT_EQ(files().Chunks("/bucket/object").size(), 1u) << "chunk 2 stays imported";

  // A last chunk that will not take the chunk size stops it before any import.
  log().Clear();
  // An id that belongs to none of the files made here, used as the last chunk.
  std::vector<Fid> gone = {Fid{fids[2].cid, 99999, 1}};
  EXPECT_NE(Import(gone), 0);
  EXPECT_TRUE(Imports().empty());

  AsyncResult empty;
  // The call returns 0 even for an empty list; the refusal arrives as EINVAL through the
  // call-back.
  EXPECT_EQ(ImportFileChunks(handle(), fids.data(), 0, kChunk, AsyncResult::Callback, &empty), 0);
  EXPECT_TRUE(empty.done()) << "refused before the call returned";
  EXPECT_EQ(empty.Wait(), EINVAL);
}

}  // namespace
}  // namespace vorn::fs

// One write request: its retries, roads and encryption, and what its reply changes.

#include <thread>

#include "base/page_set.h"
#include "base/status_codes.h"
#include "client/process_settings.h"
#include "file/io/write_fixture.h"
#include "proto/fileserver.pb.h"
#include "rpc/rdma/rdma_helper.h"
#include "support/log_capture.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using standin::kAlways;
using test::kKiB;
using test::SampleBytes;
using testing::ElementsAre;
using testing::HasSubstr;

class WriteRequestTest : public test::WriteFixture {
 protected:
  using WriteFixture::WriteFixture;

  // Leaves the client ready to send shared pages by RDMA. The helper is static because
  // g_RdmaHelper still holds its address after this method returns.
  void OfferRdma() {
    static const RdmaHelper helper = {.context_of = [](RpcBinding& to) -> void* { return &to; }};
    ShareRegion();
    Create();
    g_RdmaHelper = &helper;
    configuredLocalIO = false;
  }
};
VORN_IN_BOTH_FORMS(WriteRequestTest);

TEST_P(WriteRequestTest, WhichFailuresAreTriedAgainOnASoftMount) {
  UseSoftMount();
  struct Case {
    Fault fault;
    size_t times;
    int result;
    size_t sends;
  };
  // On a soft mount a retryable failure gets at most three sends. Two kErrServerRetry answers are
  // followed by a third send that succeeds, while an endless row of them reaches the caller after
  // the third. Connection resets are retried too; EACCES, kErrBadBlock and kErrTicketExpired end
  // the write after one send.
  const Case cases[] = {
      {Fault().Answer(kErrServerRetry), 2, 0, 3},
      {Fault().Answer(kErrServerRetry), kAlways, kErrServerRetry, 3},
      {Fault().Answer(EACCES), kAlways, EACCES, 1},
      {Fault().Answer(kErrBadBlock), kAlways, kErrBadBlock, 1},
      {Fault().Answer(kErrTicketExpired), kAlways, kErrTicketExpired, 1},
      {Fault().Reset(standin::When::kBeforeReply), 1, 0, 2},
      {Fault().Reset(standin::When::kBeforeRequest), kAlways, ECONNRESET, 3},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(&each - cases);
    Create(StrFormat("/f%d", &each - cases));
    faults().Add(WriteCall(), each.fault, each.times);
    EXPECT_EQ(WriteAndFlush(3, SampleBytes(20000)), each.result);
    EXPECT_EQ(Sent().size(), each.sends);
    // A fault added with kAlways does not run out, so it would also hit the next case's file.
    faults().Clear();
  }
}

TEST_P(WriteRequestTest, OnAHardMountAWriteOutlastsItsServer) {
  Create();
  ASSERT_OK(WriteAndFlush(0, "before"));
  // Fifteen refusals are five times the sends a soft mount allows, and the container's master is
  // stopped as well, so the write has to outlast both.
  faults().Add(WriteCall(), Fault().Answer(kErrServerRetry), 15);
  cluster_.MasterOf(inode_->fid().cid).Stop();
  ASSERT_OK(Write(6, SampleBytes(300 * kKiB)));
  EXPECT_TRUE(FlushesIntact());
}

TEST_P(WriteRequestTest, BytesThatNoLongerMatchTheirChecksumsAreNotSentAgain) {
  Create();
  const test::LogCapture trace;
  std::string bytes = SampleBytes(20000);
  // The held reply opens a window between the first send and the retry. In it the thread flips one
  // bit of the caller's own buffer, so the retry finds bytes that differ from those the checksums
  // were made from.
  const auto held = std::make_shared<standin::HeldReplies>();
  faults().Add(WriteCall(), Fault().Answer(kErrServerRetry).HoldIn(held));

  std::jthread vandal([&] {
    EXPECT_TRUE(held->Await(1));
    bytes[10000] ^= 1;
    held->Release();
  });
  const iovec data = MakeIov(bytes);
  EXPECT_EQ(WriteVectors(5, {&data, 1}, {.flush_inline = true}), EIO);

  EXPECT_EQ(Sent().size(), 1u);
  // Byte 10000 of the buffer lies at file offset 5 + 10000 = 10005, which is in block 1 when
  // blocks are 8 KiB.
  EXPECT_THAT(trace.Text(), HasSubstr("count 20000 for block 1,"));
}

TEST_P(WriteRequestTest, OldServersGetLzfByTheOlderProcedureAndNothingElse) {
  files().SetCompression("/", FCT_ZLIB);
  faults().Add(WriteCall(), Fault().Reject(), kAlways);
  Create("/zlib");
  EXPECT_EQ(WriteAndFlush(65536, std::string(20000, 'z')), ENOSYS);
  EXPECT_EQ(Sent().size(), 1u);

  // The client has now learned that the server lacks the newer procedure. This file is also made
  // under the zlib directory, yet its data goes out as LZF by FileWriteProc, without trying the
  // newer call first.
  Create("/later");
  ASSERT_OK(Write(65536, std::string(20000, 'z')));
  EXPECT_TRUE(FlushesIntact());
  EXPECT_EQ(Sent().size(), 0u);
  EXPECT_EQ(log().Last(FileCall(FileWriteProc)).As<WriteFileRequest>().ctype(), FCT_LZF);
}

TEST_P(WriteRequestTest, ARejectedWriteFallsBackAtOnce) {
  Create();
  faults().Add(WriteCall(), Fault().Reject());
  EXPECT_OK(WriteAndFlush(0, "plain"));
  EXPECT_THAT(log().Procedures(FileCall()), ElementsAre(FileWriteMCProc, FileWriteProc));
}

TEST_P(WriteRequestTest, TheReplyBringsAttributesButNoSizeAndNoOlderTime) {
  Create();
  const uint64_t mtime = inode_->attributes().mtime;
  // The edited reply mixes one field the inode takes with three it must ignore. The link count 9
  // is adopted, but size 999, the filelet type and a time of one second would overwrite better
  // knowledge: five bytes, a regular file and a later time.
  faults().Add(WriteCall(), Fault().Edit<WriteFileResponse>([](WriteFileResponse& reply) {
    AttrMsg* attr = reply.mutable_postopattr();
    attr->set_nlink(9);
    attr->set_size(999);
    attr->set_type(FTFilelet);
    attr->mutable_mtime()->set_sec(1);
  }));
  ASSERT_OK(WriteAndFlush(0, "bytes"));

  const VorClntFileAttr attr = inode_->attributes();
  EXPECT_EQ(attr.nlink, 9u);
  EXPECT_EQ(attr.fileSize, 5u);
  EXPECT_EQ(attr.type, FTRegular);
  EXPECT_EQ(attr.mtime, mtime);
}

TEST_P(WriteRequestTest, ABufferKeepsOnlyThePagesItUsesAndAbandonsThemAfterATimeOut) {
  ShareRegion();
  Create();
  const size_t free_pages = shmem.freePages();
  const auto held = std::make_shared<standin::HeldReplies>();
  faults().Add(WriteCall(), Fault().Answer(ETIMEDOUT).HoldIn(held));

  ASSERT_OK(Write(0, SampleBytes(20000)));
  // With the reply held and no waiting, the write is still in flight at the next check. Its 20000
  // bytes need three 8 KiB pages, since two hold only 16384.
  ASSERT_OK(inode_->FlushBuffers(0, /*wait=*/false));
  EXPECT_EQ(shmem.freePages(), free_pages - 3);
  held->Release();
  EXPECT_EQ(inode_->FlushBuffers(), ETIMEDOUT);
  // The three pages stay out of the pool, because a time-out does not tell whether the server has
  // finished with them.
  EXPECT_EQ(shmem.freePages(), free_pages - 3);
}

TEST_P(WriteRequestTest, TheWritersOwnSharedPagesAreNamedInPlace) {
  ShareRegion();
  Create();
  const PageSet pages = PageSet::PreferShared(2);
  const std::string bytes = SampleBytes(2 * kPageSize);
  CopyToIovs(pages.iovs(), 0, bytes.data(), bytes.size());
  ASSERT_OK(WriteVectors(0, pages.iovs(), {.flush_inline = true}));

  const auto request = log().Last(FileCall()).As<WriteFileRequest>();
  // The offset is the address of the caller's second page counted from the region's start, so the
  // request names the writer's memory and not a copy.
  EXPECT_EQ(request.blockinfo(1).shmiov(0).offset(),
            BytesOf(pages.iovs()[1]) - shmem.region().base);
  EXPECT_TRUE(files().Contents("/f") == bytes);
}

TEST_P(WriteRequestTest, SharedPagesGoByRdmaUntilAServerRefusesThat) {
  OfferRdma();
  faults().Add(WriteCall(), Fault().Answer(on_queue() ? kErrServerRetry : ENOSYS));
  ASSERT_OK(Write(0, SampleBytes(20000)));
  EXPECT_TRUE(FlushesIntact());

  const std::vector<standin::Request> sent = log().Requests(WriteCall());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Requests()[0].rdmabase(), reinterpret_cast<uintptr_t>(shmem.region().base));
  EXPECT_EQ(sent[0].payload.size(), 0u);
  EXPECT_FALSE(Requests()[1].has_rdmabase());
}

// Inherits only the helpers. Each TEST_P belongs to the suite it names, so those of
// WriteRequestTest do not run again here.
class SecureWriteTest : public WriteRequestTest {
 protected:
  SecureWriteTest() : WriteRequestTest({.secure = true, .files = {.wire_security = true}}) {}
};
VORN_IN_BOTH_FORMS(SecureWriteTest);

TEST_P(SecureWriteTest, PlainTextTravelsOnlyWhereTheFileAndItsOpenerAllowIt) {
  struct Case {
    bool by_file;
    bool by_opener;
    std::optional<uint32_t> codec;
  };
  const Case cases[] = {{true, false, {}}, {true, false, FCT_LZ4}, {false, true, {}}, {}};
  for (const Case& each : cases) {
    files().SetWireSecurity("/", each.by_file);
    files().SetCompression("/", each.codec);
    Create(StrFormat("/f%d", &each - cases));
    inode_->set_encryptData(each.by_opener);
    ASSERT_OK(Write(3, SampleBytes(300 * kKiB)));
    EXPECT_TRUE(FlushesIntact());

    const bool secret = each.by_file || each.by_opener;
    for (const standin::Request& request : log().Requests(WriteCall())) {
      // Compression can hide the text as well, so for the LZ4 case the check of `body_encrypted`
      // is the one that counts.
      EXPECT_EQ(request.payload.view().find("this line") == std::string::npos, secret);
      EXPECT_TRUE(request.body_encrypted || !secret);
    }
  }
}

TEST_P(SecureWriteTest, ARetriedWriteIsEncryptedAnewForItsNewServer) {
  Create();
  ASSERT_OK(WriteAndFlush(0, "connects"));
  log().Clear();
  // The faults are used in order. The first send is told to retry, the second finds the master
  // moved and gets ESRCH, and a later one reaches the new master, hence at least three sends.
  faults().Add(WriteCall(), Fault().Answer(kErrServerRetry));
  faults().Add(WriteCall(), Fault().Answer(ESRCH).Before([this, cid = inode_->fid().cid] {
    cluster_.catalog().MoveMaster(cid);
  }));
  ASSERT_OK(Write(8, SampleBytes(20000)));
  EXPECT_TRUE(FlushesIntact());

  const std::vector<standin::Request> sent = log().Requests(WriteCall());
  ASSERT_GE(sent.size(), 3u);
  EXPECT_NE(sent.back().node, sent[0].node);
  EXPECT_NE(Requests().back().datakey().key(), Requests()[0].datakey().key());
  EXPECT_NE(sent[1].payload.view(), sent[0].payload.view());
}

TEST_P(SecureWriteTest, ByRdmaTheFirstBlockNamesTheEncryptedPages) {
  OfferRdma();
  faults().Add(WriteCall(), Fault().Answer(kErrServerRetry));
  ASSERT_OK(Write(0, SampleBytes(2 * kPageSize)));
  EXPECT_TRUE(FlushesIntact());

  const std::vector<WriteFileRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 2u);
  // The encrypted data is longer than its two pages, so a third piece holds the surplus. Block 0
  // carries the whole list and block 1 names nothing; in the resend without RDMA, block 1 names
  // its own page again.
  ASSERT_EQ(sent[0].blockinfo(0).shmiov_size(), 3);
  EXPECT_EQ(sent[0].blockinfo(0).shmiov(2).len(), sent[0].encryptedlength() - 2 * kPageSize);
  EXPECT_EQ(sent[0].blockinfo(1).shmiov_size(), 0);
  EXPECT_FALSE(sent[1].has_rdmabase());
  EXPECT_EQ(sent[1].blockinfo(1).shmiov_size(), 1);
}

}  // namespace
}  // namespace vorn::fs

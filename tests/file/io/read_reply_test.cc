// The forms that a read's data can take on its way, sound and unsound.

#include <functional>

#include "base/page_set.h"
#include "base/shmem.h"
#include "base/status_codes.h"
#include "base/xor_crc32.h"
#include "client/process_settings.h"
#include "file/io/file_read_fixture.h"
#include "proto/fileserver.pb.h"
#include "rpc/rdma/rdma_helper.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Fault;
using standin::Slice;

// Changes a reply together with its payload.
Fault Rewrite(std::function<void(ReadFileResponse&, std::string&)> change) {
  // The message is parsed, changed and serialized again, and the payload is joined into one slice.
  // Checksums are not adjusted, so a change that should pass them has to set them itself, as
  // SetBlock does.
  return Fault().EditReply([change](standin::Reply reply) {
    ReadFileResponse message;
    message.ParseFromString(reply.body);
    std::string payload = standin::Join(reply.payload);
    change(message, payload);
    reply.body = message.SerializeAsString();
    reply.payload = {Slice(payload)};
  });
}

// Makes the reply's only block, with a good checksum.
void SetBlock(ReadFileResponse& reply, std::string& payload, std::string_view block) {
  payload = block;
  // The reply must already have a block, as mutable_blockinfo does not add one. The length and
  // checksum match the new bytes, so a refusal comes from the block's form and not from a CRC
  // failure.
  reply.mutable_blockinfo(0)->set_len(block.size());
  reply.mutable_blockinfo(0)->set_crc(XorCrc32::Compute(block));
}

class ReadReplyTest : public FileReadFixture {
 protected:
  using FileReadFixture::FileReadFixture;

  void ExpectRandomReadsOfEachCodec(uint64_t chunk_size = 256 * kKiB) {
    // The fixed seed gives the same ranges in each run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::optional<uint32_t> codecs[] = {std::nullopt, FCT_LZF, FCT_LZ4, FCT_ZLIB};
    for (const auto codec : codecs) {
      // The next file has the same name, and it must be made after the codec is set for its blocks
      // to use it.
      if (inode_) files().Remove("/f");
      files().SetCompression("/", codec);
      // The file ends 4219 bytes into its last 8 KiB page, so the end of a short block is read
      // too.
      MakeFile(700 * kKiB + 123, chunk_size);
      EXPECT_TRUE(ReadsBack(0, kMiB));
      for (int round = 0; round < 25; ++round) {
        // Even rounds use a single vector and odd ones vectors of 500 to 12499 bytes, so blocks
        // get split across vectors and vectors span blocks.
        const size_t cut = round % 2 == 0 ? SIZE_MAX : 500 + random() % 12000;
        EXPECT_TRUE(ReadsBack(random() % contents_.size(), random() % (150 * kKiB), cut))
            << "codec " << codec.value_or(0) << ", vectors of " << cut;
      }
    }
  }
};
VORN_IN_BOTH_FORMS(ReadReplyTest);

TEST_P(ReadReplyTest, EveryCodecReadsBackAtAnyOffset) { ExpectRandomReadsOfEachCodec(); }

TEST_P(ReadReplyTest, AMalformedReplyIsAnErrorAndIsNotRepeated) {
  using Reply = ReadFileResponse;
  // The read of 100 bytes at offset 0 touches one page, so a sound reply has one block and a count
  // of 100. The first case claims two blocks for that page, and the second is one byte over the
  // request.
  const std::pair<const char*, Fault> cases[] = {
      {"more blocks than pages", Rewrite([](Reply& r, std::string&) { r.add_blockinfo(); })},
      {"a count above the request", Rewrite([](Reply& r, std::string&) { r.set_length(101); })},
      {"a block beyond its page",
       Rewrite([](Reply& r, std::string& p) { SetBlock(r, p, std::string(8193, 'x')); })},
      {"a block below the count", Rewrite([](Reply& r, std::string& p) { SetBlock(r, p, "x"); })},
      {"a long payload", Rewrite([](Reply&, std::string& p) { p.append(20000, 'x'); })},
      {"a short payload", Rewrite([](Reply&, std::string& p) { p.pop_back(); })},
      {"no payload", Rewrite([](Reply&, std::string& p) { p.clear(); })},
      {"a broken compressed block",
       Rewrite([](Reply& r, std::string&) { r.mutable_blockinfo(0)->set_compressed(true); })},
      {"a compressed block of less than a page", Rewrite([](Reply& r, std::string& p) {
         // The literal is split because a, b and c are hex digits and would otherwise become part
         // of the escape.
         SetBlock(r, p,
                  "\x02"
                  "abc");
         r.mutable_blockinfo(0)->set_compressed(true);
       })},
      {"an unknown codec", Rewrite([](Reply& r, std::string&) {
         r.mutable_blockinfo(0)->set_compressed(true);
         r.mutable_blockinfo(0)->set_compressiontype(77);
       })},
  };

  MakeFile(20000);
  for (const auto& [name, fault] : cases) {
    log().Clear();
    faults().Add(ReadCall(), fault);
    EXPECT_THAT(Read(0, 100), StatusIs(EIO)) << name;
    // Unlike damaged data, a malformed reply is not asked for a second time.
    EXPECT_EQ(Requests().size(), 1u) << name;
    // The fault is used up, so this read must succeed and show that the bad reply left nothing
    // behind.
    EXPECT_TRUE(ReadsBack(0, 100)) << name;
  }
}

TEST_P(ReadReplyTest, OnlyTheWantedPartOfAWholeBlockIsDelivered) {
  MakeFile(20000);
  const Slice page(contents_.substr(0, kPageSize));

  faults().Add(ReadCall(), Rewrite([&](ReadFileResponse& reply, std::string& payload) {
                 // The reply carries all 8192 bytes of the page, from which the read has to pick
                 // bytes 5001 to 5100.
                 SetBlock(reply, payload, page.view());
                 reply.set_isremote(false);
               }));
  EXPECT_TRUE(ReadsBack(5001, 100));

  // Without a type it is LZF.
  faults().Add(ReadCall(), Rewrite([&](ReadFileResponse& reply, std::string& payload) {
                 SetBlock(reply, payload, standin::Block::Compress(page, FCT_LZF).bytes.view());
                 reply.mutable_blockinfo(0)->set_compressed(true);
               }));
  EXPECT_TRUE(ReadsBack(5001, 100));
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_P(ReadReplyTest, AServerOnThisNodeFillsSharedPages) {
  ShareRegion();
  // Compared again after all the reads, so that a shared page that was not given back shows up.
  const size_t free_pages = shmem.freePages();
  ExpectRandomReadsOfEachCodec(/*chunk_size=*/0);  // Chunks would lie on other servers.
  EXPECT_EQ(last_.local_bytes, last_.bytes);
  for (const ReadFileRequest& request : Requests()) ASSERT_FALSE(request.remote());
  EXPECT_EQ(shmem.freePages(), free_pages);

  log().Clear();
  faults().Add(ReadCall(), Fault().Answer(kErrServerRetry));
  EXPECT_TRUE(ReadsBack(1, 9000));
  // Bytes 1 to 9000 touch two pages of 8 KiB.
  EXPECT_EQ(Requests()[0].pages_size(), 2);
  // After the retry answer only the callback form turns to a remote read; the other form asks for
  // shared pages again.
  EXPECT_EQ(Requests()[1].remote(), on_queue());

  configuredLocalIO = false;
  EXPECT_TRUE(ReadsBack(1, 9000));
  EXPECT_EQ(last_.local_bytes, 0u);
}

TEST_P(ReadReplyTest, TheReadersOwnSharedPagesAreFilledInPlace) {
  ShareRegion();
  MakeFile(20000);
  PageSet pages = PageSet::PreferShared(2);
  ASSERT_OK(ReadRPC(client(), {.inode = inode_.get(), .length = 16384, .iovs = pages.iovs()}));
  EXPECT_TRUE(IovsToString(pages.iovs()) == contents_.substr(0, 16384));
  // The request names the reader's own page, so the server can fill it without a copy through
  // another one.
  EXPECT_EQ(Requests()[0].pages(1), static_cast<int>(shmem.PageIndex(pages.iovs()[1].iov_base)));
}

TEST_P(ReadReplyTest, RdmaIsOfferedOnlyInTheFirstAttempt) {
  // Static because the global pointer set below still refers to it after the test ends.
  static const RdmaHelper helper = {.context_of = [](RpcBinding& b) -> void* { return &b; }};
  ShareRegion();
  MakeFile(20000);
  g_RdmaHelper = &helper;
  configuredLocalIO = false;

  // The damage forces a second attempt, which must carry neither the base address nor any pages.
  faults().Add(ReadCall(), Fault().FlipPayloadByte());
  EXPECT_TRUE(ReadsBack(1, 9000));
  EXPECT_EQ(Requests()[0].pages_size(), 3);
  EXPECT_EQ(Requests()[0].rdmabase(), reinterpret_cast<uintptr_t>(shmem.region().base));
  EXPECT_FALSE(Requests()[1].has_rdmabase() || Requests()[1].pages_size() > 0);
}

class SecureReadReplyTest : public ReadReplyTest {
 protected:
  SecureReadReplyTest() : ReadReplyTest({.secure = true, .files = {.wire_security = true}}) {}
};
VORN_IN_BOTH_FORMS(SecureReadReplyTest);

TEST_P(SecureReadReplyTest, EveryCodecReadsBackAndNoPlainTextTravels) {
  // Only looks at the bytes on their way and changes nothing, so the replies stay intact. The
  // phrase is expected in the plain sample text.
  const auto look = [](std::string& bytes) {
    EXPECT_EQ(bytes.find("has this line"), std::string::npos);
  };
  faults().Add(ReadCall(), Fault().DamageBytes(look), standin::kAlways);
  ExpectRandomReadsOfEachCodec();
  EXPECT_TRUE(log().Last(ReadCall()).body_encrypted);
}

TEST_P(SecureReadReplyTest, DataThatDoesNotDecryptIsReadThreeMoreTimes) {
  MakeFile(20000);
  // Three damaged replies are followed by a good one, so the fourth attempt succeeds.
  faults().Add(ReadCall(), Fault().FlipPayloadByte(50), 3);
  EXPECT_TRUE(ReadsBack(3, 10000));
  EXPECT_TRUE(Requests().back().dataretry());

  faults().Add(ReadCall(), Fault().FlipPayloadByte(50), 4);
  EXPECT_THAT(Read(3, 10000), StatusIs(EIO));
  // Each of the two reads made four attempts; the second got no good reply in its four.
  EXPECT_EQ(Requests().size(), 8u);
}

TEST_P(SecureReadReplyTest, AnInodeCanAskForEncryption) {
  // With wire security off for the tree, the request for encryption can come only from the inode's
  // own flag.
  files().SetWireSecurity("/", false);
  MakeFile(100);
  inode_->set_encryptData(true);
  EXPECT_TRUE(ReadsBack(0, 100));
  EXPECT_TRUE(Requests()[0].encryptdata());
}

}  // namespace
}  // namespace vorn::test

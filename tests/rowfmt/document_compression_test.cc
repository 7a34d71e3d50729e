/*
 * Checks how the body of a serialized document is packed into compressed chunks behind an
 * unchanged header length, and how it is unpacked. Holding builds a plain document with a header
 * of known size, so the tests can address the chunk descriptor by offset. ExpectRoundTrip then
 * takes the plain and packed forms through sizing, decompression and parsing. The last test feeds
 * hand-made descriptors to the decompressor and looks for the message that each one prints.
 */
#include "rowfmt/doc/document_compression.h"

#include <algorithm>

#include "rowfmt/document_fixture.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::HasSubstr;

class DocumentCompressionTest : public DocumentFixture {
 protected:
  // Seven bytes hold the flags and the row time of 1000. Five more hold the update time, stored as
  // its distance of 300 from the row time. Other times in Holding could change this size.
  static constexpr size_t kHeaderSize = 12;

  // A document with an explicit root time, whose body is 8 bytes longer than `value`.
  std::string Holding(std::string_view value) {
    Document* root = NewRoot();
    EXPECT_OK(root->setBinary("a", value));
    root->root_times().row_time = {1000, 0};
    root->times().update_time = {1300, 0};
    return Serialize(*root, kWithTimes);
  }

  void ExpectRoundTrip(const std::string& plain, std::string_view packed) {
    ASSERT_OK_AND_ASSIGN(const UncompressedSize size, ComputeSizePostUncompression(packed));
    EXPECT_EQ(size.is_compressed, packed != plain);
    EXPECT_EQ(size.size, plain.size());

    // The buffer is larger than the document, so the returned size has to come from the descriptor
    // and not from the buffer. The call below with one byte too few must fail.
    std::string output(size.size + kRowColChunkSize, '\0');
    ASSERT_THAT(DecompressSerializedDoc(packed, output), IsOkAndHolds(plain.size()));
    EXPECT_TRUE(output.starts_with(plain));
    EXPECT_THAT(DecompressSerializedDoc(packed, {output.data(), size.size - 1}), StatusIs(EINVAL));

    EXPECT_TRUE(Serialize(*Parse(packed), kWithTimes) == plain);
    // A root that is not decoded yet writes its stored bytes again, still compressed. The fully
    // decoded one above comes out plain.
    EXPECT_TRUE(Serialize(*Parse(packed, /*fully_decode=*/false)) == packed);
  }
};

TEST_F(DocumentCompressionTest, EveryCodecMakesChunks) {
  const std::string plain = Holding(std::string(20000 - 8, 'x'));
  ASSERT_EQ(plain.size(), kHeaderSize + 20000);
  for (const uint32_t type : {0, 1, 2, 3}) {
    ASSERT_OK_AND_ASSIGN(const auto packed, CompressSerializedDoc(plain, type, arena_));
    EXPECT_LT(packed.size(), 1000);
    EXPECT_EQ(packed[0], plain[0] | 0x10);
    // The descriptor starts with a magic byte, then the codec in the high half of a byte and the
    // chunk size in units of 8192 in the low half. Next are the chunk count and the plain size of
    // the last chunk, both little-endian. A body of 20000 makes three chunks, the last of 20000 -
    // 2 * 8192 = 3616 bytes, or 0E20.
    EXPECT_EQ(Hex(packed.substr(kHeaderSize, 6)), "5A " + std::to_string(type) + "1 03 00 20 0E");

    ByteReader body(packed.substr(kHeaderSize));
    ASSERT_OK_AND_ASSIGN(const auto description, RowColCompressionDesc::Deserialize(body));
    // Six fixed bytes and two for the compressed size of each of the three chunks.
    EXPECT_EQ(body.position(), 12);
    EXPECT_EQ(body.remaining(), description.TotalCompressedSize());
    ExpectRoundTrip(plain, packed);
    // Input that is already compressed comes back as the same memory, not packed twice.
    EXPECT_EQ(CompressSerializedDoc(packed, type, arena_)->data(), packed.data());
  }
}

TEST_F(DocumentCompressionTest, RandomBytesAreStoredRaw) {
  std::string noise(10000, '\0');
  std::ranges::generate(noise, std::mt19937(1));
  const std::string plain = Holding(noise);
  ASSERT_OK_AND_ASSIGN(const auto packed, CompressSerializedDoc(plain, 2, arena_));
  // The body of 10008 bytes makes two chunks, so the descriptor is 6 + 2 * 2 = 10 bytes long.
  // Chunks that do not shrink are stored as they are, so the plain body follows directly.
  EXPECT_TRUE(packed.substr(kHeaderSize + 10) == plain.substr(kHeaderSize));
  ExpectRoundTrip(plain, packed);
}

TEST_F(DocumentCompressionTest, LeavesAloneWhatIsNotToBeCompressed) {
  const std::string small = Holding(std::string(12, 'x'));
  const std::string large = Holding(std::string(13, 'x'));
  // This is the header of 12 bytes and a body of 19. One more byte of value is enough for
  // compression to start. Comparing the data pointers shows whether the input itself was handed
  // back.
  ASSERT_EQ(small.size(), 31);
  EXPECT_EQ(CompressSerializedDoc(small, 1, arena_)->data(), small.data());
  EXPECT_NE(CompressSerializedDoc(large, 1, arena_)->data(), large.data());
  EXPECT_EQ(CompressSerializedDoc(large, kNoRowColCompression, arena_)->data(), large.data());
  ExpectRoundTrip(small, small);

  // A malformed header is an error, unlike a short body, which is passed through.
  const std::string bad_header = Bytes("00 02") + large;
  EXPECT_THAT(CompressSerializedDoc(bad_header, 1, arena_), StatusIs(EINVAL));
}

TEST_F(DocumentCompressionTest, RefusesUnsoundDescriptors) {
  const std::pair<const char*, const char*> cases[] = {
      {"59", "invalid magic in compression desc, expected 5a found 59"},
      {"5A 41", "invalid compressionType 4 from flags 65"},
      {"5A 18", "invalid chunkSize 0 from flags 24"},
      {"5A 11 01", "insufficient for nchunks"},
      {"5A 11 01 00 01 20", "uncompressedSz 8193 of last chunk is > chunkSize 8192"},
      {"5A 11 02 00 05 00 01 00", "insufficient for compressedSz for chunk 1"},
      {"5A 11 01 00 05 00 06 00", "compressedSz 6 of chunk at index 0 is > uncompressedSz 5"},
      {"5A 11 01 00 05 00 00 00", "no codec takes compressedSz 0"},
      {"5A 12 01 00 05 00 01 00 00", "with chunkSize 16384"},
      {"5A 17 02 00 00 E0 00 E0 00 E0 00", "chunk 0 expected 57344 found 1"},
      {"5A 31 01 00 05 00 02 00 FF FF", "decompress failed"},
  };
  for (const auto& [hex, message] : cases) {
    // The 10 in the header says that the body is compressed, so the bytes of the case are read as
    // a descriptor. In 5A 11 01 00 01 20, for example, one chunk claims 2001 hex, or 8193 bytes,
    // with a chunk size of 8192.
    const std::string bytes = Bytes("10 00") + Bytes(hex);
    std::string output(2 * kRowColChunkSize, '\0');
    Status status;
    // The reason goes to standard output, so it is captured there, while the status is carried out
    // of the lambda by reference.
    EXPECT_THAT(Captured(stdout, [&] { status = DecompressSerializedDoc(bytes, output).status(); }),
                HasSubstr(message));
    EXPECT_FALSE(status.ok()) << hex;
  }
}

}  // namespace
}  // namespace vorn::test

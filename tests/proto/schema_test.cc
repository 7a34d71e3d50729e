// What peers rely on, checked against bytes written out by hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "proto/cldbs3server.pb.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/iam.pb.h"
#include "proto/msicommon.pb.h"
#include "proto/quorelserver.pb.h"
#include "proto/rpcheader.pb.h"
#include "proto/security.pb.h"

namespace vorn::fs {
namespace {

using ::testing::ElementsAre;

// Zero bytes are kept, as the string is built from a range and not from a C string.
std::string Bytes(std::initializer_list<uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(SchemaTest, HeaderNeedsEachOfItsFirstSixFields) {
  const std::string fields[] = {
      Bytes({0x08, 0x01}),                    // version
      Bytes({0x15, 0x07, 0x00, 0x00, 0x00}),  // epoch
      Bytes({0x1d, 0x16, 0x00, 0x1c, 0x00}),  // progproc
      Bytes({0x20, 0x02}),                    // seqno
      Bytes({0x28, 0x09}),                    // callid
      Bytes({0x30, 0x01}),                    // isrequest
  };
  // Leaves a field out by its address, not its content, so the argument must point into fields;
  // nullptr matches none and gives the whole header.
  const auto header_without = [&](const std::string* omitted) {
    std::string bytes;
    for (const std::string& field : fields) {
      if (&field != omitted) bytes += field;
    }
    return bytes;
  };

  RpcHeader header;
  ASSERT_TRUE(header.ParseFromString(header_without(nullptr)));
  // The fixed 32 bits 16 00 1c 00 are little-endian 0x001c0016: program 0x1c in the upper half,
  // procedure 0x16 in the lower.
  EXPECT_EQ(header.progproc(), uint32_t{FileServerProgramId} << 16 | FileReadProc);
  EXPECT_EQ(header.callid(), 9u);

  for (const std::string& field : fields) {
    // The low three bits of a tag are its wire type, the rest the field number: 0x15 >> 3 is 2.
    EXPECT_FALSE(header.ParseFromString(header_without(&field))) << "field " << (field[0] >> 3);
  }
}

// 1000 is 0x3e8, in base 128 the bytes e8 07. Tag 0x10 is field 2 as a single varint; 0x12 is the
// same field as a packed run, here of 3 bytes.
TEST(SchemaTest, GroupIdsAreWrittenOneTagEachAndReadInEitherForm) {
  CredentialsMsg creds;
  creds.add_gids(1000);
  creds.add_gids(20);
  EXPECT_EQ(creds.SerializeAsString(), Bytes({0x10, 0xe8, 0x07, 0x10, 0x14}));

  CredentialsMsg packed;
  ASSERT_TRUE(packed.ParseFromString(Bytes({0x12, 0x03, 0xe8, 0x07, 0x14})));
  EXPECT_THAT(packed.gids(), ElementsAre(1000, 20));
}

TEST(SchemaTest, UnknownFieldsSurviveARoundTrip) {
  // A fid with cid 5 and a field 100 from a newer server, inside a request.
  const std::string bytes = Bytes({0x0a, 0x07, 0x08, 0x05, 0xa2, 0x06, 0x02, 'h', 'i'});

  // a2 06 is the tag 802, field 100 with wire type 2. The outer length 7 counts it, so dropping it
  // would change both the length and the bytes.
  GetattrRequest request;
  ASSERT_TRUE(request.ParseFromString(bytes));
  EXPECT_EQ(request.node().cid(), 5u);
  EXPECT_EQ(GetattrRequest(request).SerializeAsString(), bytes);
}

TEST(SchemaTest, UnknownEnumerationValuesReadAsAbsentAndSurviveARoundTrip) {
  const std::string bytes = Bytes({0x08, 0x63});

  TicketDescriptor descriptor;
  ASSERT_TRUE(descriptor.ParseFromString(bytes));
  // 99 is no known value of field 1, so the parser sets it aside among the unknown fields and
  // has_keytype stays false.
  EXPECT_FALSE(descriptor.has_keytype());
  EXPECT_EQ(descriptor.SerializeAsString(), bytes);
}

TEST(SchemaTest, ZeroIsSentWhenSetExceptInAccountStatistics) {
  FidMsg fid;
  fid.set_cid(0);
  EXPECT_EQ(fid.SerializeAsString(), Bytes({0x08, 0x00}));

  IAMAccountStatsRecord stats;
  stats.set_firstnumber(0);
  stats.set_secondnumber(300);
  // The zero in the first field is left out here; 300 follows under tag 0x10 as ac 02.
  EXPECT_EQ(stats.SerializeAsString(), Bytes({0x10, 0xac, 0x02}));
}

TEST(SchemaTest, ParameterMessagesGiveTheirDefaultsWithNoFieldSet) {
  const VornClusterDefaults cluster;
  // Defaults live in the schema, not on the wire: the size is 0 and the getters still answer, even
  // through the unset s3defaults.
  EXPECT_EQ(cluster.ByteSizeLong(), 0u);
  EXPECT_EQ(cluster.clusterrootname(), "vorn.cluster.root");
  EXPECT_EQ(cluster.snapcidlowerbound(), 256000048u);
  EXPECT_EQ(cluster.s3defaults().mountpathprefix(), "/var/objstore");

  EXPECT_EQ(VornSharedConfigInfo().maxpolicynamelen(), 128u);
  EXPECT_EQ(VornExtendedErrorString().strerrsecuritypolicytaggingnotallowed(),
            "Tagging not allowed for security policy");
  EXPECT_EQ(FSDefaults().securitypolicyxattrname(), "security.vorn.policy");
  EXPECT_EQ(S3ServerDefaults().defaultcfname(), "DefaultCf");
  EXPECT_EQ(DBInternalDefaults().replicaclassnameforchangelog(), "ChangeLog");
  EXPECT_EQ(MSIDefaults().bucketpropsrowkey(), "  _vorn.internal.bkt.props");
  EXPECT_EQ(QuorelInternalDefaults().invalidtimestamp(), -1);
  EXPECT_EQ(QuorelConfigDefaults().clientid(), "client.id");
}

}  // namespace
}  // namespace vorn::fs

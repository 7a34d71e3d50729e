#include <gmock/gmock.h>

#include "objectstore_fixture.h"
#include "proto/cldb.pb.h"
#include "proto/cldbs3server.pb.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "standin/table/table_service.h"

namespace vorn::test {
namespace {

using fs::BucketCreateRequest;
using standin::ObjectStoreService;
using testing::ElementsAre;

// The literals with vorn.s3bucketVol.3, -objectstoreaccountid 3 and accounts/3 in the tests repeat
// this number and must change with it.
constexpr int32_t kAccount = 3;

standin::Match ObjectStoreCall(uint16_t procedure) {
  return {fs::CldbS3ServerProgramId, procedure};
}

// Keeps the order of the record. ElementsAre then compares both order and count, so a surplus
// family fails a test as well.
std::vector<std::string> FamiliesOf(const standin::table::TableRecord& table) {
  std::vector<std::string> names;
  for (const fs::ColumnFamilyAttr& family : table.families)
    names.push_back(family.schfamily().name());
  return names;
}

class BucketTest : public ObjectStoreTest {
 protected:
  // The owner, 42, must come back as owneruid in the finish request.
  BucketCreateRequest Bucket(std::string name) {
    return {.bucket_name = std::move(name),
            .domain_name = "d",
            .account_id = kAccount,
            .owner_uid = 42};
  }

  // A missing path is a non-fatal failure, and the lookup goes on with a default fid instead of
  // reading an empty optional. If no table is found, the caller gets an empty record, whose family
  // list does not match.
  standin::table::TableRecord TableAt(const std::string& path) {
    const std::optional<fs::Fid> fid = files().Find(path);
    EXPECT_TRUE(fid) << path;
    return cluster_.tables().Find(fid.value_or(fs::Fid())).value_or(standin::table::TableRecord());
  }
};

TEST_F(BucketTest, CreatesTheVolumeTheDirectoryAndTheTables) {
  ASSERT_OK(buckets().createS3Bucket(Bucket("b"), texts()));

  const std::string volume_path = ObjectStoreService::BucketVolumePath("d", kAccount);
  const auto volume = cluster_.catalog().FindVolume(ObjectStoreService::BucketVolumeName(kAccount));
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->mount_path, volume_path);
  // The two blanks after the account id are part of the expected text, and the options behind them
  // are left open.
  EXPECT_THAT(command_, testing::StartsWith("-name vorn.s3bucketVol.3 -path " + volume_path +
                                            " -replication 3 -objectstoreaccountid 3  "));

  const standin::table::TableRecord list = TableAt(volume_path + "/BucketListTable");
  EXPECT_TRUE(list.attr.flag28());
  // Asks whether the field is present at all, which is stricter than reading it as false.
  EXPECT_FALSE(list.attr.has_flag32());
  EXPECT_THAT(FamiliesOf(list), ElementsAre("DefaultCf"));

  const std::string dir = volume_path + "/b";
  const fs::AttrMsg attr = files().Attributes(dir);
  // The mask keeps the permission bits and drops the file type that the mode may also hold.
  EXPECT_EQ(attr.mode() & 07777, 0755u);
  // 256 MiB, which is 256 * 1024 * 1024.
  EXPECT_EQ(attr.chunksize(), 268435456u);
  EXPECT_EQ(attr.subtype(), fs::FSTDirS3Bucket);

  const standin::table::TableRecord olt = TableAt(dir + "/olt");
  EXPECT_TRUE(olt.attr.flag28() && olt.attr.isolt() && olt.attr.flag32());
  EXPECT_THAT(FamiliesOf(olt), ElementsAre("oltdef"));
  const standin::table::TableRecord odt = TableAt(dir + "/odt");
  EXPECT_TRUE(odt.attr.flag28() && !odt.attr.has_isolt() && !odt.attr.has_flag32());
  EXPECT_THAT(FamiliesOf(odt), ElementsAre("osdef"));
  const standin::table::TableRecord f2o = TableAt(dir + "/f2o");
  EXPECT_TRUE(f2o.attr.flag28() && !f2o.attr.has_isolt() && f2o.attr.flag32());
  // No tier metadata may appear without inline erasure coding; the next test shows the opposite
  // case.
  EXPECT_FALSE(files().Exists(std::string(standin::kObjectStoreTierMetaPath)));

  // One finish request closes the creation. It has to carry the fids of the directory and the
  // three tables as they are found by path, so a mix-up between two tables shows here.
  const auto finishes = log().Requests(standin::FileCall(fs::S3BucketCreateFinishProc));
  ASSERT_EQ(finishes.size(), 1u);
  const auto finish = finishes[0].As<fs::S3BucketCreateFinishRequest>();
  EXPECT_EQ(fs::Fid::From(finish.bucketprops().bucketdirfid()), *files().Find(dir));
  EXPECT_EQ(fs::Fid::From(finish.bucketprops().oltfid()), olt.fid);
  EXPECT_EQ(fs::Fid::From(finish.bucketprops().odtfid()), odt.fid);
  EXPECT_EQ(fs::Fid::From(finish.bucketprops().f2ofid()), f2o.fid);
  EXPECT_EQ(finish.bucketprops().owneruid(), 42u);
  EXPECT_TRUE(objectstore().FindBucket("d", "b"));

  // The same name a second time is refused, and the error text puts the bucket's name in brackets.
  EXPECT_THAT(buckets().createS3Bucket(Bucket("b"), texts()), StatusIs(EEXIST));
  EXPECT_EQ(error_, "createS3Bucket Failed[b]: BucketExist");
}

TEST_F(BucketTest, InlineErasureCodingGetsTheVolumesEventTable) {
  BucketCreateRequest bucket = Bucket("b");
  bucket.inline_ec = true;
  ASSERT_OK(buckets().createS3Bucket(bucket, texts()));
  const auto volume = cluster_.catalog().FindVolume(ObjectStoreService::BucketVolumeName(kAccount));
  ASSERT_TRUE(volume);
  // The table's directory is named by the volume's id, so for id 12 the path ends in
  // /12/fidevent.db.
  const std::string events = std::string(standin::kObjectStoreTierMetaPath) + "/" +
                             std::to_string(volume->id) + "/fidevent.db";
  EXPECT_THAT(FamiliesOf(TableAt(events)), ElementsAre("DefaultCf"));
  EXPECT_TRUE(TableAt(events).attr.flag28());
  const auto finish = log().Requests(standin::FileCall(fs::S3BucketCreateFinishProc));
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_TRUE(finish[0].As<fs::S3BucketCreateFinishRequest>().bucketprops().isinlineec());
}

TEST_F(BucketTest, UnderAnAccountRootVolumeBucketsLieBelowBuckets) {
  // Makes the new account take the id that Bucket() names, so that the bucket falls under this
  // account's root volume.
  objectstore().SetNextAccountId(kAccount);
  ASSERT_OK(accounts().createS3Account("d", "acc", {}, texts()));
  ASSERT_OK(buckets().createS3Bucket(Bucket("b"), texts()));
  const std::string root = "/var/objstore/domains/d/accounts/3";
  EXPECT_TRUE(files().Exists(root + "/BucketListTable"));
  // Here a "buckets" level lies between the root and the bucket, while the list table stays
  // directly in the root. Without an account root volume both lie side by side in the bucket
  // volume.
  EXPECT_EQ(files().Attributes(root + "/buckets/b").subtype(), fs::FSTDirS3Bucket);
  EXPECT_TRUE(files().Exists(root + "/buckets/b/olt"));
}

TEST_F(BucketTest, AGivenParentIsUsedAsItIs) {
  files().MakeDirectory("/p");
  BucketCreateRequest bucket = Bucket("b");
  bucket.parent_path = "/p";
  // With the domain unset, the bucket is entered under the empty domain, as the lookup below
  // expects.
  bucket.domain_name.reset();
  ASSERT_OK(buckets().createS3Bucket(bucket, texts()));
  // The given parent replaces the location that the CLDB would otherwise choose, so it is not
  // asked.
  EXPECT_EQ(log().Count(standin::CldbCall(fs::cldb::GetBucketCreateLocationProc)), 0u);
  EXPECT_TRUE(files().Exists("/p/b/f2o"));
  EXPECT_TRUE(objectstore().FindBucket("", "b"));
  // The service's domain stays out of every request.
  for (const auto& request : log().Requests(ObjectStoreCall(fs::S3LookupBucketProc))) {
    EXPECT_FALSE(request.As<fs::S3LookupBucketRequest>().has_domainname());
  }
}

TEST_F(BucketTest, AFailedCreationIsCompletedByTheNextOne) {
  // Puts the volume and its list table in place first, so that the faults below strike while the
  // tables of "b" are made.
  ASSERT_OK(buckets().createS3Bucket(Bucket("a"), texts()));
  const std::string dir = ObjectStoreService::BucketVolumePath("d", kAccount) + "/b";
  // The first pass stops at a table's creation and the second at a column family's, so the last
  // call must cope with what both left behind. Each fault answers one call only.
  for (const uint16_t procedure : {fs::TableCreateProc, fs::ColumnFamilyCreateProc}) {
    faults().Add(standin::TableCall(procedure), standin::Fault().Answer(EIO));
    EXPECT_THAT(buckets().createS3Bucket(Bucket("b"), texts()), StatusIs(EIO));
    EXPECT_FALSE(objectstore().FindBucket("d", "b"));
  }
  ASSERT_OK(buckets().createS3Bucket(Bucket("b"), texts()));
  // Takes the last finish request, because bucket "a" sent one too.
  const auto finish = log().Requests(standin::FileCall(fs::S3BucketCreateFinishProc)).back();
  EXPECT_EQ(fs::Fid::From(finish.As<fs::S3BucketCreateFinishRequest>().bucketprops().oltfid()),
            *files().Find(dir + "/olt"));
}

TEST_F(BucketTest, AnExistingEntryAtTheServiceIsReturned) {
  // The name is still free, so this EEXIST can only come from the final request, and it must reach
  // the caller unchanged.
  faults().Add(standin::FileCall(fs::S3BucketCreateFinishProc), standin::Fault().Answer(EEXIST));
  EXPECT_THAT(buckets().createS3Bucket(Bucket("b"), texts()), StatusIs(EEXIST));
}

TEST_F(BucketTest, BadNamesAreRefusedBeforeAnyRequest) {
  // Connects now, so that the requests of connecting are already in the count taken next.
  client();
  const size_t before = requests();
  // The names break different rules: length at both ends, the dot names, the reserved prefix, the
  // allowed characters and the IP address form.
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("vorn.x"),
        std::string("A_b"), std::string("10.1.2.3"), std::string(1024, 'a')}) {
    EXPECT_THAT(buckets().createS3Bucket(Bucket(name), texts()), StatusIs(EINVAL));
    EXPECT_THAT(error_, testing::StartsWith("InvalidName, "));
    EXPECT_THAT(buckets().removeS3Bucket(name, "d", &error_), StatusIs(EINVAL));
  }
  EXPECT_EQ(requests(), before);
}

TEST_F(BucketTest, AVolumeFromTheCldbThatWouldChangeTheCommandIsNotMade) {
  using Reply = fs::cldb::GetBucketCreateLocationResponse;
  // Each edit slips an option into another field of the reply: by a blank in the path, by a blank
  // in the label, or by a leading dash in the volume's name.
  const std::function<void(Reply&)> edits[] = {
      [](Reply& reply) { reply.set_volumepath(reply.volumepath() + " -force true"); },
      [](Reply& reply) { reply.mutable_aeproperties()->set_label("fast -nslabel x"); },
      [](Reply& reply) { reply.set_volumename("-x"); },
  };
  for (const auto& edit : edits) {
    faults().Add(standin::CldbCall(fs::cldb::GetBucketCreateLocationProc),
                 standin::Fault().Edit<Reply>(edit));
    EXPECT_THAT(buckets().createS3Bucket(Bucket("b"), texts()), StatusIs(EINVAL));
  }
  EXPECT_TRUE(commands_.commands().empty());
}

TEST_F(BucketTest, AParentLocationThatDoesNotFitFails) {
  files().MakeDirectory("/p");
  // 1000 characters pass the name rule, whose limit is 1023. Only together with the parent's 33
  // and a slash does the path reach 1034, so the refusal concerns the whole location.
  BucketCreateRequest bucket = Bucket(std::string(1000, 'b'));
  bucket.parent_path = "/p/" + std::string(30, 'q');
  EXPECT_THAT(buckets().createS3Bucket(bucket, texts()), StatusIs(EINVAL));
  EXPECT_EQ(log().Count(standin::FileCall(fs::S3BucketCreateFinishProc)), 0u);
}

TEST_F(BucketTest, RemovalDropsTheEntryThenTheContentsThenTheDirectory) {
  ASSERT_OK(buckets().createS3Bucket(Bucket("b"), texts()));
  const std::string dir = ObjectStoreService::BucketVolumePath("d", kAccount) + "/b";
  ASSERT_TRUE(files().Exists(dir + "/olt"));
  // Marks the end of the creation's requests; the loop below looks only at those of the removal.
  const size_t before = log().Count();

  ASSERT_OK(buckets().removeS3Bucket("b", "d", &error_));
  EXPECT_FALSE(objectstore().FindBucket("d", "b"));
  EXPECT_FALSE(files().Exists(dir));
  std::vector<std::string> order;
  const auto requests = log().Requests();
  for (size_t i = before; i < requests.size(); ++i) {
    const auto& request = requests[i];
    if (request.program == fs::CldbS3ServerProgramId &&
        request.procedure == fs::S3RemoveBucketProc) {
      order.push_back("entry");
    } else if (request.program == fs::FileServerProgramId &&
               (request.procedure == fs::UnlinkProc || request.procedure == fs::RmdirProc)) {
      // Only the rmdir of "b" itself counts as the directory; unlinks and other rmdirs are its
      // contents.
      const bool last =
          request.procedure == fs::RmdirProc && request.As<fs::RmdirRequest>().name() == "b";
      // Folds a run of equal steps into one, so unlinking three tables gives a single "contents".
      // An unlink after the directory's rmdir would add a further item and fail the match.
      if (order.empty() || order.back() != (last ? "dir" : "contents")) {
        order.push_back(last ? "dir" : "contents");
      }
    }
  }
  EXPECT_THAT(order, ElementsAre("entry", "contents", "dir"));
  EXPECT_THAT(buckets().removeS3Bucket("b", "d", &error_), StatusIs(ENOENT));
}

}  // namespace
}  // namespace vorn::test

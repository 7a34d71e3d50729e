/*
 * Checks which reads lead to an access time update on the server. A helper arms an inode, makes a
 * read's update, which must stay postponed, and then flushes it, counting the requests in the log.
 * The clock moves by hand, so the limit of one update an hour is tested to the second.
 */
#include "file/io/access_time.h"

#include "file/inode/inode_test.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "vorn/async/attributes.h"

namespace vorn::fs {
namespace {

using namespace std::chrono_literals;

class AccessTimeTest : public test::InodeTest {
 protected:
  // Returns how many updates a read and a close cause.
  size_t UpdatesOfARead(Inode& file) {
    // An update that went out clears this flag, so it is set again before each measurement.
    file.EditAttributes([](VorClntFileAttr& attr) { attr.atimeUpdateNeeded = true; });
    log().Clear();
    EXPECT_OK(CheckAndUpdateAtime(file));
    EXPECT_EQ(Updates(), 0u);
    file.FlushAtimeUpdates();
    return Updates();
  }

  size_t Updates() { return log().Count(standin::FileCall(UpdateAtimeProc)); }
};

TEST_F(AccessTimeTest, IsPostponedAndUpdatedAtMostHourly) {
  files().MakeFile("/f");
  const InodeRef file = Open("/f");
  test::AsyncResult unwanted;
  async::CheckAndUpdateAtime(file.get(), nullptr, unwanted.Callback, &unwanted);
  EXPECT_TRUE(unwanted.done());

  EXPECT_EQ(UpdatesOfARead(*file), 1u);
  EXPECT_FALSE(file->attributes().atimeUpdateNeeded);
  // 3600 seconds still count as within the hour; the next second ends it.
  clock_.Advance(3600s);
  EXPECT_EQ(UpdatesOfARead(*file), 0u);
  clock_.Advance(1s);
  EXPECT_EQ(UpdatesOfARead(*file), 1u);
}

TEST_F(AccessTimeTest, IsLeftAloneInASnapshot) {
  const VorClntFileAttr attr = {.valid = true};
  for (const uint32_t cid : {256000049, 2147483600}) {
    EXPECT_EQ(UpdatesOfARead(**inodes().CreateOrUpdate({cid, 33, 1}, attr)), 0u);
  }
}

}  // namespace
}  // namespace vorn::fs

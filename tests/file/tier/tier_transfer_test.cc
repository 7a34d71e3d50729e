#include <cstdio>

#include "file/names/file_opener.h"
#include "file/tier/tier_paths.h"
#include "support/stream_capture.h"
#include "tier_read_fixture.h"
#include "vorn/tier.h"

namespace vorn::test {
namespace {

using fs::TierCode;
using fs::TierOperation;
using testing::ElementsAre;
using testing::HasSubstr;

class TierTransferTest : public TierReadTest {
 protected:
  TierTransferTest() {
    fs::InstallTierPathOpener([](fs::VorClient& client, std::string_view path) {
      return client.Attached<fs::FileOpener>().Open(path);
    });
  }

  // Runs the operation with its lines going to files of their own.
  fs::TierOutcome Run(TierOperation operation, fs::TierOpOptions options = {}) {
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    options.out = out_;
    options.err = err_;
    fs::TierOutcome outcome = fs::TierOp(&client(), "/f", operation, options);
    out_text_ = ContentOf(out_);
    err_text_ = ContentOf(err_);
    std::fclose(out_);
    std::fclose(err_);
    return outcome;
  }

  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  std::string out_text_;
  std::string err_text_;
};

TEST_P(TierTransferTest, OffloadAndRecallAFile) {
  tiering_.TierVolume(standin::kRootVolumeName);
  contents_ = SampleBytes(3 * 65536 + 10);
  files().MakeFile("/f", contents_);
  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kHasLocalData);
  EXPECT_EQ(out_text_, "File has local data.\n");

  clock_.SkipSleeps();
  const fs::TierOutcome offload = Run(TierOperation::kOffload, {.verbose = true, .wait = true});
  EXPECT_EQ(offload.code, TierCode::kSuccess);
  EXPECT_EQ(offload.message, "File offload completed.");
  EXPECT_EQ(offload.kind, TierOperation::kOffload);
  EXPECT_THAT(out_text_, HasSubstr("Using gateway [127.0.2.1]:"));
  EXPECT_THAT(out_text_, HasSubstr("File offload completed.\n"));
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(5000, 5000));
  EXPECT_EQ(fs::CldbTransferStatusToErrno(offload.code), 0);

  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kNoLocalData);
  inode_ = Open("/f");
  EXPECT_TRUE(ReadsBack(0, static_cast<uint32_t>(contents_.size())));

  EXPECT_EQ(Run(TierOperation::kRecall, {.wait = true}).message, "File recall completed.");
  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kHasLocalData);
}

TEST_P(TierTransferTest, ATransferThatIsNotAwaitedIsQueued) {
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", "bytes");
  const fs::TierOutcome queued = Run(TierOperation::kOffload);
  EXPECT_EQ(queued.code, TierCode::kQueued);
  EXPECT_NE(queued.id.uniq, 0);

  const fs::TierOutcome asked = Run(TierOperation::kTransferStatus, {.id = queued.id});
  EXPECT_EQ(asked.code, TierCode::kInProgress);
  EXPECT_EQ(fs::CldbTransferStatusToErrno(asked.code), EEXIST);
  EXPECT_EQ(Run(TierOperation::kAbort, {.id = queued.id}).code, TierCode::kAborted);
  EXPECT_EQ(Run(TierOperation::kTransferStatus, {.id = {0, 0, 99}}).code,
            TierCode::kNoSuchTransfer);
}

TEST_P(TierTransferTest, FilesThatCannotBeTransferred) {
  files().MakeFile("/f", "bytes");
  fs::TierOutcome outcome = Run(TierOperation::kOffload, {.verbose = true});
  EXPECT_EQ(outcome.code, TierCode::kNoGateway);
  EXPECT_EQ(err_text_, "Volume is not a tiered volume.\n");
  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kNotTiered);

  files().Remove("/f");
  outcome = Run(TierOperation::kOffload);
  EXPECT_EQ(outcome.code, TierCode::kInvalidFile);
  EXPECT_EQ(outcome.message, "Tierfile transfer failed, No such file or directory");

  files().MakeDirectory("/f");
  EXPECT_EQ(Run(TierOperation::kOffload).message, "Operation supported on regular files only");
  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kInvalidFile);
  EXPECT_EQ(Run(static_cast<TierOperation>(5)).code, TierCode::kSuccess);
}

// The operations wait on the caller's thread in either form.
INSTANTIATE_TEST_SUITE_P(, TierTransferTest, testing::Values(false));

}  // namespace
}  // namespace vorn::test

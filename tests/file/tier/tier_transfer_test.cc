/*
 * Drives offload, recall, abort and status requests for "/f" through fs::TierOp and checks the
 * code, the message, the printed lines and the pauses. Run is the way in: it captures both output
 * streams anew for each operation. Faults put on the CLDB or the gateway stand for busy, lost or
 * refusing servers, and the log shows how often each was asked. Tests that wait call SkipSleeps
 * first, so pauses of up to an hour are recorded without being slept.
 */
#include <cstdio>

#include "file/names/file_opener.h"
#include "file/tier/tier_paths.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/trelgateway.pb.h"
#include "support/stream_capture.h"
#include "tier_read_fixture.h"
#include "vorn/tier.h"

namespace vorn::test {
namespace {

using fs::TierCode;
using fs::TierOperation;
using fs::trelgateway::FileTransferProc;
using fs::trelgateway::FileTransferResponse;
using testing::ElementsAre;
using testing::HasSubstr;

// The reply's own status field is left unset, so the transfer status decides the outcome unless a
// test sets an error too. The id is fixed, as no test here looks at it.
FileTransferResponse TransferReply(fs::trelgateway::FileTransferStatus status) {
  FileTransferResponse reply;
  reply.set_transferstatus(status);
  reply.mutable_ftid()->set_uniq(7);
  return reply;
}

// Counts the sleeps of one length.
int64_t SleepsOf(const std::vector<int64_t>& sleeps, int64_t ms) {
  return std::ranges::count(sleeps, ms);
}

class TierTransferTest : public TierReadTest {
 protected:
  TierTransferTest() {
    // Run hands TierOp a path and not an open file, so the opener has to be in place before the
    // first Run.
    fs::InstallTierPathOpener([](fs::VorClient& client, std::string_view path) {
      return client.Attached<fs::FileOpener>().Open(path);
    });
  }

  // Runs the operation with its lines going to files of their own.
  fs::TierOutcome Run(TierOperation operation, fs::TierOpOptions options = {}) {
    // New files for each run keep the lines of an earlier operation out of the text. The options
    // are a copy, so setting the streams in them does not reach the caller.
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    options.out = out_;
    options.err = err_;
    fs::TierOutcome outcome = fs::TierOp(&client(), "/f", operation, options);
    // The text must be taken before the close, which deletes a file made by tmpfile.
    out_text_ = ContentOf(out_);
    err_text_ = ContentOf(err_);
    std::fclose(out_);
    std::fclose(err_);
    return outcome;
  }

  // The handles are good only inside Run; the two texts stay until the next Run replaces them.
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  std::string out_text_;
  std::string err_text_;
};

TEST_P(TierTransferTest, OffloadAndRecallAFile) {
  tiering_.TierVolume(standin::kRootVolumeName);
  // 196618 bytes: three full 64 KiB clusters and a last one of 10 bytes, so a short tail makes the
  // trip too.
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
  // The transfer is asked for once and then polled after each pause of 5 s; the second poll finds
  // it completed.
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(5000, 5000));
  EXPECT_EQ(fs::CldbTransferStatusToErrno(offload.code), 0);

  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kNoLocalData);
  // Opened only now, so the read back starts from an inode that has seen the offload. ReadsBack
  // compares with contents_, set above.
  inode_ = Open("/f");
  EXPECT_TRUE(ReadsBack(0, static_cast<uint32_t>(contents_.size())));

  EXPECT_EQ(Run(TierOperation::kRecall, {.wait = true}).message, "File recall completed.");
  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kHasLocalData);
}

TEST_P(TierTransferTest, ATransferThatIsNotAwaitedIsQueued) {
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", "bytes");
  // Without wait the call returns as soon as the gateway has taken the request, and the id in the
  // outcome is the handle for later questions.
  const fs::TierOutcome queued = Run(TierOperation::kOffload);
  EXPECT_EQ(queued.code, TierCode::kQueued);
  EXPECT_NE(queued.id.uniq, 0);

  const fs::TierOutcome asked = Run(TierOperation::kTransferStatus, {.id = queued.id});
  EXPECT_EQ(asked.code, TierCode::kInProgress);
  // A transfer still under way maps to EEXIST, while a completed one maps to 0.
  EXPECT_EQ(fs::CldbTransferStatusToErrno(asked.code), EEXIST);
  EXPECT_EQ(Run(TierOperation::kAbort, {.id = queued.id}).code, TierCode::kAborted);
  // The last number of the id is its uniq part; 99 names no transfer the gateway knows.
  EXPECT_EQ(Run(TierOperation::kTransferStatus, {.id = {0, 0, 99}}).code,
            TierCode::kNoSuchTransfer);
}

TEST_P(TierTransferTest, FilesThatCannotBeTransferred) {
  // The volume is left untiered here, so the lookup of its gateway is what fails.
  files().MakeFile("/f", "bytes");
  fs::TierOutcome outcome = Run(TierOperation::kOffload, {.verbose = true});
  EXPECT_EQ(outcome.code, TierCode::kNoGateway);
  EXPECT_EQ(err_text_, "Volume is not a tiered volume.\n");
  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kNotTiered);

  // The path is looked at before the volume: a missing file gives kInvalidFile although the volume
  // is still not tiered.
  files().Remove("/f");
  outcome = Run(TierOperation::kOffload);
  EXPECT_EQ(outcome.code, TierCode::kInvalidFile);
  EXPECT_EQ(outcome.message, "Tierfile transfer failed, No such file or directory");

  files().MakeDirectory("/f");
  EXPECT_EQ(Run(TierOperation::kOffload).message, "Operation supported on regular files only");
  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kInvalidFile);
  // An operation value given by number succeeds even though "/f" is now a directory, which both
  // operations above refuse.
  EXPECT_EQ(Run(static_cast<TierOperation>(5)).code, TierCode::kSuccess);
}

// The walk takes the first 64 KiB as a step of its own, and scans as the caller. Without verbose
// the first chunk with local data ends it; with it every chunk has its line.
TEST_P(TierTransferTest, TheStatusWalkStepsThroughTheChunks) {
  tiering_.TierVolume(standin::kRootVolumeName);
  struct Case {
    size_t size;
    // 65536 bytes fit the first step. One byte more needs a second step, which the verbose walk
    // takes and the quiet one does not, since the first step has already found local data.
    bool verbose;
    size_t scans;
  } const cases[] = {{65536, true, 1}, {65537, true, 2}, {65537, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.verbose ? " verbose" : ""));
    // The first case has no file to remove; the later ones replace the file of the case before.
    if (&c != cases) files().Remove("/f");
    files().MakeFile("/f", SampleBytes(c.size));
    log().Clear();
    const fs::TierOutcome outcome = Run(TierOperation::kTierStatus, {.verbose = c.verbose});
    EXPECT_EQ(outcome.code, TierCode::kHasLocalData);
    const auto scans =
        log().Messages<fs::ScanFileClustersRequest>(standin::FileCall(fs::FileClusterScanProc));
    ASSERT_EQ(scans.size(), c.scans);
    for (const auto& scan : scans) {
      EXPECT_TRUE(scan.flag10());
      EXPECT_TRUE(scan.has_creds());
      EXPECT_TRUE(scan.foroffload());
    }
    // The heading is printed for a verbose walk only. An empty prefix matches any text, so the
    // quiet case is really checked by the count of 'Y' below.
    const std::string lines = c.verbose ? "\tFID\tHas Local Data\n" : "";
    EXPECT_THAT(out_text_, testing::StartsWith(lines));
    EXPECT_EQ(std::ranges::count(out_text_, 'Y'), c.verbose ? c.scans : 0) << out_text_;
    EXPECT_THAT(out_text_, testing::EndsWith("File has local data.\n"));
  }
}

// A chunk without data has nothing to ask about.
TEST_P(TierTransferTest, TheStatusWalkPassesAChunkWithoutData) {
  tiering_.TierVolume(standin::kRootVolumeName);
  // Chunks of 131072 bytes, two clusters each. The writes below fill clusters 0 and 5, which
  // leaves the second half of chunk 1, all of chunk 2 and the first half of chunk 3 empty.
  files().MakeFile("/f", "", {.chunk_size = 2 * 65536});
  files().Write("/f", 0, SampleBytes(65536));
  files().Write("/f", 5 * 65536, SampleBytes(65536));  // Chunk 3.
  tiering_.Offload("/f");
  log().Clear();
  EXPECT_EQ(Run(TierOperation::kTierStatus, {.verbose = true}).code, TierCode::kNoLocalData);
  // Of the four steps, the rest of chunk 1 and chunk 2 hold no data.
  EXPECT_EQ(log().Count(standin::FileCall(fs::FileClusterScanProc)), 2);
  // One 'N' line for each scanned step: the first 64 KiB and chunk 3. Steps without data print no
  // such line.
  EXPECT_EQ(std::ranges::count(out_text_, 'N'), 2) << out_text_;
}

// On a mirror volume a chunk whose blocks all left the file server has local data while the
// gateway still holds any of its VCDs.
TEST_P(TierTransferTest, AMirrorAsksTheGatewayAboutAnOffloadedChunk) {
  // The edit gives every container in a lookup reply a nonzero mirror id, which makes the volume
  // look like a mirror. It has to hold for all lookups, or a later one would show an ordinary
  // volume again.
  faults().Add(standin::CldbCall(fs::cldb::ContainerLookupProc),
               standin::Fault().Edit<fs::cldb::ContainerLookupResponse>([](auto& reply) {
                 for (auto& container : *reply.mutable_containers()) container.set_mirrorcid(1);
               }),
               standin::kAlways);
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", SampleBytes(2 * 65536), {.own_container = true});
  tiering_.Offload("/f");
  // The data has left the file server, yet the status is local because the gateway reports the VCD
  // as present. One such answer settles it, so the second cluster is not asked about.
  EXPECT_EQ(Run(TierOperation::kTierStatus).code, TierCode::kHasLocalData);
  const auto asked = log().Messages<fs::trelgateway::IsVcdPresentRequest>(
      standin::TierCall(fs::trelgateway::IsVcdPresentProc));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].lvcdids_size(), 1);  // The first 64 KiB, a step of their own.

  // An answer short of the VCDs asked about says nothing of the others.
  faults().Add(standin::TierCall(fs::trelgateway::IsVcdPresentProc),
               standin::Fault().Edit<fs::trelgateway::IsVcdPresentResponse>(
                   [](auto& reply) { reply.mutable_present()->RemoveLast(); }));
  // The gateway was asked about one VCD and the edited reply holds none, so the walk fails instead
  // of taking the missing answer for a no.
  const fs::TierOutcome outcome = Run(TierOperation::kTierStatus);
  EXPECT_EQ(outcome.code, TierCode::kFailed);
  EXPECT_EQ(outcome.message, "Error determining status (5)");
}

// What the answer to the schedule request means to a caller that waits.
TEST_P(TierTransferTest, TheAnswerToTheScheduleRequest) {
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", "bytes");
  // The transfer status alone would mean a queued transfer. The error in status has to win over
  // it, and the caller then sees code 22, not the 5 that was sent.
  FileTransferResponse refused = TransferReply(fs::trelgateway::FILE_QUEUED);
  refused.set_status(5);
  struct Case {
    FileTransferResponse reply;
    TierCode code;
    // Success in answer to the schedule request is an error as well, with code 14: the waiting
    // caller looks for completion in the polls that follow a queued request.
    const char* message;
  } const cases[] = {
      {refused, TierCode::kFailed, "Error with file transfer (code : 22)\n"},
      {TransferReply(fs::trelgateway::FILE_TRANSFER_SUCCESS), TierCode::kFailed,
       "Error with file transfer (code : 14)\n"},
      {TransferReply(fs::trelgateway::FILE_NOT_FOUND), TierCode::kInvalidFile, "File not found."},
      {TransferReply(fs::trelgateway::FILE_PERMISSION_DENIED), TierCode::kPermissionDenied,
       "File transfer request permission denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The fault serves one request, so each case uses up its own and the next starts clean.
    faults().Add(standin::TierCall(FileTransferProc), standin::Fault().AnswerWith(c.reply));
    const fs::TierOutcome outcome = Run(TierOperation::kOffload, {.wait = true});
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
  }
}

// A transfer id goes with the request only when the caller names one.
TEST_P(TierTransferTest, OnlyANamedTransferIdIsSent) {
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", "bytes");
  // Neither call finds a transfer to act on, and their outcomes are ignored; the test looks at the
  // requests alone.
  Run(TierOperation::kAbort);
  Run(TierOperation::kTransferStatus, {.id = {3, 4, 5}});
  const auto sent =
      log().Messages<fs::trelgateway::FileTransferRequest>(standin::TierCall(FileTransferProc));
  ASSERT_EQ(sent.size(), 2u);
  // Presence is checked, not value: a sent id of all zeros would still count as naming a transfer.
  EXPECT_FALSE(sent[0].has_ftid());
  EXPECT_EQ(sent[0].opcode(), fs::trelgateway::ABORT);
  ASSERT_TRUE(sent[1].has_ftid());
  // The first two numbers of the id travel as sha and the third as uniq, so {3, 4, 5} arrives as
  // sha 3, 4 and uniq 5.
  EXPECT_THAT(sent[1].ftid().sha(), ElementsAre(3u, 4u));
  EXPECT_EQ(sent[1].ftid().uniq(), 5u);
  EXPECT_EQ(sent[1].opcode(), fs::trelgateway::STATUS);
}

TEST_P(TierTransferTest, EachCallWaitsOutABusyGatewayOnItsOwn) {
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", "bytes");
  clock_.SkipSleeps();
  // One fault object serves both parts of the test; the count given to Add says how many requests
  // it answers.
  const auto busy = standin::Fault().AnswerWith(TransferReply(fs::trelgateway::FILE_GW_NOT_READY));

  // Twenty-one waits of 10 s, then the gateway is reported busy.
  faults().Add(standin::TierCall(FileTransferProc), busy, 22);
  fs::TierOutcome outcome = Run(TierOperation::kOffload, {.wait = true});
  EXPECT_EQ(outcome.code, TierCode::kFailed);
  EXPECT_EQ(outcome.message, "Gateway busy.  Please retry after some time.");
  EXPECT_EQ(SleepsOf(clock_.SleepsMs(), 10000), 21);
  // The first request and one after each of the 21 waits. This uses up all 22 busy answers, so the
  // next part starts with its own two.
  EXPECT_EQ(log().Count(standin::TierCall(FileTransferProc)), 22);

  // A later call waits again.
  clock_.ClearSleeps();
  faults().Add(standin::TierCall(FileTransferProc), busy, 2);
  outcome = Run(TierOperation::kOffload, {.wait = true});
  EXPECT_EQ(outcome.message, "File offload completed.");
  // Two busy answers cost two waits and the third request is accepted. Had the count of waits
  // carried over from the first call, this one would have failed at once.
  EXPECT_EQ(SleepsOf(clock_.SleepsMs(), 10000), 2);
}

TEST_P(TierTransferTest, APollThatNeverEndsTimesOut) {
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", "bytes");
  clock_.SkipSleeps();
  struct Case {
    fs::trelgateway::FileTransferStatus status;
    TierCode code;
    const char* message;
  };
  // The first two statuses say that the transfer is alive, so the hour ends in a timeout. The
  // other two are polled for just as long but end as a failure with code 22.
  const Case cases[] = {
      {fs::trelgateway::FILE_TRANSFER_IN_PROGRESS, TierCode::kTimedOut, "Gateway taking too long."},
      {fs::trelgateway::FILE_QUEUED, TierCode::kTimedOut, "Gateway taking too long."},
      {fs::trelgateway::FILE_MAX_PENDING_REACHED, TierCode::kFailed,
       "Error with file transfer (code : 22)\n"},
      {fs::trelgateway::FILE_GW_NOT_READY, TierCode::kFailed,
       "Error with file transfer (code : 22)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    log().Clear();
    clock_.ClearSleeps();
    // The lasting fault of the case before would otherwise still answer, and the new case would
    // never see its own status.
    faults().Clear();
    // The schedule request has to be answered with queued for polling to begin; the second fault
    // then answers every poll.
    faults().Add(standin::TierCall(FileTransferProc),
                 standin::Fault().AnswerWith(TransferReply(fs::trelgateway::FILE_QUEUED)));
    faults().Add(standin::TierCall(FileTransferProc),
                 standin::Fault().AnswerWith(TransferReply(c.status)), standin::kAlways);
    const fs::TierOutcome outcome = Run(TierOperation::kOffload, {.wait = true});
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    // An hour of polls every 5 s, and the one that finds the hour over.
    EXPECT_EQ(log().Count(standin::TierCall(FileTransferProc)), 1 + 721);
    // Each poll comes after a pause of 5 s: 3600 / 5 = 720, and one more to find the hour over.
    // The schedule request has no pause before it, hence 722 requests to 721 pauses.
    EXPECT_EQ(SleepsOf(clock_.SleepsMs(), 5000), 721);
  }
}

// What the CLDB says of the volume's gateway, and what a transfer makes of it.
TEST_P(TierTransferTest, TheGatewayOfTheVolume) {
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", "bytes");
  struct Case {
    const char* name;
    // Each edit changes the genuine reply for the volume, so whatever it does not touch stays
    // valid.
    std::function<void(fs::cldb::VolumeTierGatewayResponse&)> edit;
    TierCode code;
    const char* message;
  };
  // Clearing the gateway field and clearing what is inside it differ. Without the field the volume
  // counts as not tiered; an empty one names a gateway that cannot be reached.
  const Case cases[] = {
      {"no gateway", [](auto& reply) { reply.clear_gatewayinfo(); }, TierCode::kNoGateway,
       "Volume is not a tiered volume."},
      {"no volume", [](auto& reply) { reply.clear_volumeid(); }, TierCode::kNoGateway,
       "Volume is not a tiered volume."},
      {"another volume", [](auto& reply) { reply.set_volumeid(reply.volumeid() + 1); },
       TierCode::kNoGateway, "Volume is not a tiered volume."},
      {"no address", [](auto& reply) { reply.mutable_gatewayinfo()->Clear(); }, TierCode::kFailed,
       "Unable to connect to gateway."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faults().Add(standin::CldbCall(fs::cldb::VolumeTierGatewayProc),
                 standin::Fault().Edit<fs::cldb::VolumeTierGatewayResponse>(c.edit));
    const fs::TierOutcome outcome = Run(TierOperation::kOffload);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    // In none of the cases may a transfer request go out, not even to a gateway named in a reply
    // for another volume.
    EXPECT_EQ(log().Count(standin::TierCall(FileTransferProc)), 0);
    log().Clear();
  }
}

// A transfer waits for a busy CLDB longer than a read does: eight tries, 10 s apart.
TEST_P(TierTransferTest, ABusyCldbIsAskedEightTimes) {
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", "bytes");
  clock_.SkipSleeps();
  const auto busy = standin::Fault().Answer(EAGAIN);
  faults().Add(standin::CldbCall(fs::cldb::VolumeTierGatewayProc), busy, 8);
  EXPECT_EQ(Run(TierOperation::kOffload).message, "Unable to determine gateway info.");
  EXPECT_EQ(log().Count(standin::CldbCall(fs::cldb::VolumeTierGatewayProc)), 8);
  // Pauses lie between tries, so eight tries have seven of them and the last failure is reported
  // without a further wait.
  EXPECT_EQ(SleepsOf(clock_.SleepsMs(), 10000), 7);

  // One busy answer fewer leaves the eighth and last try to succeed.
  faults().Add(standin::CldbCall(fs::cldb::VolumeTierGatewayProc), busy, 7);
  EXPECT_EQ(Run(TierOperation::kOffload).code, TierCode::kQueued);
}

// A gateway that no longer serves the volume sends the transfer back to the CLDB after 30 s.
TEST_P(TierTransferTest, ALostGatewayIsLookedUpAgain) {
  tiering_.TierVolume(standin::kRootVolumeName);
  // The added gateway has index 1. The volume stays with the first one until AssignGateway moves
  // it.
  tiering_.AddGateway();
  files().MakeFile("/f", "bytes");
  clock_.SkipSleeps();
  const auto not_assigned =
      standin::Fault().AnswerWith(TransferReply(fs::trelgateway::FILE_VOL_NOT_ASSIGNED));

  // The same gateway again: the transfer gives up.
  faults().Add(standin::TierCall(FileTransferProc), not_assigned);
  fs::TierOutcome outcome = Run(TierOperation::kOffload, {.wait = true});
  EXPECT_EQ(outcome.code, TierCode::kNoGateway);
  EXPECT_EQ(outcome.message, "Lost connection to gateway.");
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(30000));
  // One lookup to start the transfer and one after the 30 s. Both name the same gateway, so a
  // third would gain nothing.
  EXPECT_EQ(log().Count(standin::CldbCall(fs::cldb::VolumeTierGatewayProc)), 2);

  // A new one: it carries the transfer out.
  log().Clear();
  clock_.ClearSleeps();
  faults().Add(standin::TierCall(FileTransferProc), not_assigned);
  tiering_.AssignGateway(standin::kRootVolumeName, 1);
  outcome = Run(TierOperation::kOffload, {.wait = true});
  EXPECT_EQ(outcome.message, "File offload completed.");
  // The request that starts the transfer and two polls. The one answered by the fault is not among
  // them, as it went to the gateway used before.
  EXPECT_EQ(log().Count(standin::TierCall(FileTransferProc).On(tiering_.gateway(1).id())), 3);
  EXPECT_EQ(SleepsOf(clock_.SleepsMs(), 30000), 1);

  // A new one without an address: nothing to connect to.
  faults().Add(standin::TierCall(FileTransferProc), not_assigned);
  // The fault changes the lookup made after the gateway was lost, not the request that starts the
  // transfer.
  faults().Add(standin::CldbCall(fs::cldb::VolumeTierGatewayProc),
               standin::Fault().Edit<fs::cldb::VolumeTierGatewayResponse>(
                   [](auto& reply) { reply.mutable_gatewayinfo()->Clear(); }));
  outcome = Run(TierOperation::kOffload, {.wait = true});
  EXPECT_EQ(outcome.code, TierCode::kFailed);
  // This text ends in a line break and has no full stop, unlike the message for a first lookup
  // without an address. Both are compared to the letter.
  EXPECT_EQ(outcome.message, "Unable to connect to gateway\n");
}

// The operations wait on the caller's thread in either form.
INSTANTIATE_TEST_SUITE_P(, TierTransferTest, testing::Values(false));

}  // namespace
}  // namespace vorn::test

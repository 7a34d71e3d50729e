/*
 * Checks the HDFS C calls that work on names and metadata: rename, truncate, delete, directories,
 * listings, working directory, mode and extended attributes. A test prepares the tree through
 * files(), makes the call through fs_, and then looks at the tree through files() again, so the
 * outcome is not judged by the call's return value alone. Faults queued with faults() must be in
 * place before the call that is to meet them, and log() shows which requests went out. CCall keeps
 * the returned value together with the error, which FailsWith then compares.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/hdfs/hdfs_test.h"
#include "proto/fileserver.pb.h"
#include "support/log_capture.h"

namespace vorn::test {
namespace {

using standin::Fault;
using standin::FileCall;

class NamesTest : public HdfsTest {};

TEST_F(NamesTest, RenameReplacesAFileMovesIntoADirectoryAndNeverLosesItsTarget) {
  files().MakeFile("/a", "A");
  files().MakeFile("/b", "B");
  files().MakeDirectory("/dir");

  EXPECT_EQ(hdfsRename(fs_, "/a", "/b"), 0);
  EXPECT_FALSE(files().Exists("/a"));
  EXPECT_EQ(files().Contents("/b"), "A");

  // A destination that is a directory receives the file under its own last name, so /b becomes
  // /dir/b and the directory itself is not replaced.
  EXPECT_EQ(hdfsRename(fs_, "/b", "/dir"), 0);
  EXPECT_EQ(files().Contents("/dir/b"), "A");

  EXPECT_EQ(hdfsRename(fs_, "/dir/b", "/dir/b"), 0);
  EXPECT_EQ(files().Contents("/dir/b"), "A");
  // The doubled and trailing slashes must be seen through before the two names are compared. Taken
  // for two different files, the destination could be removed to make room, and that is the only
  // copy.
  EXPECT_EQ(hdfsRename(fs_, "/dir/b", "/dir//b/"), 0) << "the same file by another spelling";
  EXPECT_EQ(files().Contents("/dir/b"), "A");

  EXPECT_THAT(CCall([&] { return hdfsRename(fs_, "/missing", "/dir/b"); }), FailsWith(ENOENT));
  EXPECT_EQ(files().Contents("/dir/b"), "A");
}

TEST_F(NamesTest, ARefusedRenameLeavesBothEndsAsTheyWere) {
  files().MakeFile("/a", "A");
  files().MakeFile("/b", "B");
  files().MakeDirectory("/dir");
  // The second volume holds a file of the same name, so the EXDEV case also has a destination
  // whose contents could be lost.
  files().MountVolume("/v", "other");
  files().MakeFile("/v/b", "in another volume");

  // Looks at both ends after each refusal. Contents are compared, not just existence, because a
  // half-done replacement could leave a file at either name.
  const auto both_intact = [&](const std::string& destination, const std::string& contents) {
    EXPECT_EQ(files().Contents("/a"), "A");
    EXPECT_EQ(files().Contents(destination), contents);
  };
  EXPECT_THAT(CCall([&] { return hdfsRename(fs_, "/a", "/v/b"); }), FailsWith(EXDEV));
  both_intact("/v/b", "in another volume");

  for (const int refusal : {EACCES, ENOSPC}) {
    // The fault answers one rename only, so each pass queues its own. An answer of EACCES or
    // ENOSPC is final: it must reach the caller as it is, without the removal that EEXIST leads
    // to.
    faults().Add(FileCall(fs::RenameProc), Fault().Answer(refusal));
    EXPECT_THAT(CCall([&] { return hdfsRename(fs_, "/a", "/b"); }), FailsWith(refusal));
    both_intact("/b", "B");
  }

  EXPECT_THAT(CCall([&] { return hdfsRename(fs_, "/dir", "/b"); }), FailsWith(ENOTDIR));
  both_intact("/b", "B");
  EXPECT_TRUE(files().Exists("/dir"));
  // The log is not cleared in this test, so the zero covers all four refused renames above,
  // including the directory that was to replace a file.
  EXPECT_EQ(log().Count(FileCall(fs::UnlinkProc)), 0u) << "nothing was removed to make room";
}

// A server that will not replace a file answers EEXIST: only then does the file go.
TEST_F(NamesTest, ADestinationThatTheServerWillNotReplaceIsRemovedAndTheRenameSentAgain) {
  files().MakeFile("/a", "A");
  files().MakeFile("/b", "B");
  files().MakeDirectory("/dir");

  // Only the first rename meets EEXIST. The second one, sent after the unlink, finds no fault left
  // and is carried out normally.
  faults().Add(FileCall(fs::RenameProc), Fault().Answer(EEXIST));
  log().Clear();
  EXPECT_EQ(hdfsRename(fs_, "/a", "/b"), 0);
  EXPECT_FALSE(files().Exists("/a"));
  EXPECT_EQ(files().Contents("/b"), "A");
  std::vector<int> changes = log().Procedures(FileCall());
  // Other requests, such as lookups, may lie between the changes. They are dropped so that the
  // comparison fixes just the order rename, unlink, rename.
  std::erase_if(changes, [](int procedure) {
    return procedure != fs::RenameProc && procedure != fs::UnlinkProc;
  });
  EXPECT_THAT(changes, testing::ElementsAre(fs::RenameProc, fs::UnlinkProc, fs::RenameProc));

  // Even with EEXIST waiting, a directory may not take the place of a file. The call has to end
  // with ENOTDIR while /b still has its contents, so the kinds must be compared before anything is
  // unlinked.
  faults().Add(FileCall(fs::RenameProc), Fault().Answer(EEXIST));
  EXPECT_THAT(CCall([&] { return hdfsRename(fs_, "/dir", "/b"); }), FailsWith(ENOTDIR));
  EXPECT_EQ(files().Contents("/b"), "A");
  EXPECT_TRUE(files().Exists("/dir"));
}

// Once the destination is gone, what the second rename meets decides only where the source is.
TEST_F(NamesTest, ARenameThatFailsAfterTheDestinationWentKeepsItsSource) {
  const struct {
    const char* what;
    Fault second;
    // With a lost connection the caller may see success or failure, depending on what became of
    // the second rename, so no single error can be demanded.
    int error;  // 0 where either ending is sound.
  } cases[] = {
      {"refused", Fault().Answer(EACCES), EACCES},
      {"connection lost before it was carried out", Fault().Reset(standin::When::kBeforeRequest),
       0},
      {"connection lost after it was carried out", Fault().Reset(standin::When::kBeforeReply), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [what, second, error] = cases[i];
    SCOPED_TRACE(what);
    // Each case works in a directory of its own, /case0 to /case2, so the files that one leaves
    // behind cannot influence the next.
    const std::string dir = "/case" + std::to_string(i);
    const std::string a = dir + "/a";
    const std::string b = dir + "/b";
    files().MakeFile(a, "A");
    files().MakeFile(b, "B");
    // Faults for the same procedure are met in the order they were added: EEXIST makes the client
    // unlink the destination, and the case's own fault then strikes the rename that follows.
    faults().Add(FileCall(fs::RenameProc), Fault().Answer(EEXIST));
    faults().Add(FileCall(fs::RenameProc), second);

    const CResult renamed = CCall([&] { return hdfsRename(fs_, a.c_str(), b.c_str()); });
    // Clearing comes before the checks and the next pass, so a fault that was not used up cannot
    // hit a later rename.
    faults().Clear();
    if (error != 0) {
      EXPECT_THAT(renamed, FailsWith(error));
    }
    // The returned value and the tree must agree. On success the source is gone and its data is at
    // the destination; on failure the source still has its data and the destination is absent,
    // since it was unlinked earlier. In both endings "A" survives exactly once.
    if (renamed.value == 0) {
      EXPECT_FALSE(files().Exists(a));
      EXPECT_EQ(files().Contents(b), "A");
    } else {
      EXPECT_NE(renamed.error, 0);
      EXPECT_EQ(files().Contents(a), "A");
      EXPECT_FALSE(files().Exists(b));
    }
  }
}

TEST_F(NamesTest, TruncateOnlyShrinksAClosedFile) {
  files().MakeFile("/f", "0123456789");
  files().MakeDirectory("/dir");
  // Success is 1 here, not 0 as in most of the other calls. The file shrinks from ten bytes to
  // four, so the request for 5 below would make it grow and is refused with EPERM.
  EXPECT_EQ(hdfsTruncateFile(fs_, "/f", 4), 1);
  EXPECT_EQ(files().Contents("/f"), "0123");
  EXPECT_THAT(CCall([&] { return hdfsTruncateFile(fs_, "/f", 5); }), FailsWith(EPERM));
  EXPECT_THAT(CCall([&] { return hdfsTruncateFile(fs_, "/dir", 0); }), FailsWith(EISDIR));

  // A handle that is open only for reading is enough to make the file busy. It is closed again
  // before the test goes on.
  hdfsFile open = hdfsOpenFile(fs_, "/f", O_RDONLY, 0, 0, 0);
  ASSERT_NE(open, nullptr);
  EXPECT_THAT(CCall([&] { return hdfsTruncateFile(fs_, "/f", 1); }), FailsWith(EBUSY));
  EXPECT_EQ(hdfsCloseFile(fs_, open), 0);

  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, "/dir"), 0);
  files().MakeFile("/dir/f", "relative");
  EXPECT_EQ(hdfsTruncateFile(fs_, "f", 3), 1);
  EXPECT_EQ(files().Contents("/dir/f"), "rel");
  EXPECT_EQ(files().Contents("/f"), "0123") << "a relative path starts at the working directory";
}

TEST_F(NamesTest, OverlongPathsAndPathsWithoutANameAreRefusedBeforeAnythingIsSent) {
  files().MakeFile("/f", "kept");
  std::string longest;
  // Builds a path of exactly 1023 characters from parts of at most 99, so no single name is long.
  // Ten rounds add 100 characters each; the last sees a size of 1000, takes min(99, 22) and adds a
  // slash and 22 letters. One more letter gives the 1024 that is refused.
  while (longest.size() < 1023)
    longest += "/" + std::string(std::min<size_t>(99, 1022 - longest.size()), 'n');
  const std::string too_long = longest + "n";
  log().Clear();
  EXPECT_THAT(CCall([&] { return hdfsDelete(fs_, too_long.c_str(), 0); }), FailsWith(ENAMETOOLONG));
  EXPECT_THAT(CCall([&] { return hdfsOpenFile(fs_, too_long.c_str(), O_WRONLY, 0, 0, 0); }),
              FailsWith(ENAMETOOLONG));
  EXPECT_THAT(CCall([&] { return hdfsGetPathInfo(fs_, too_long.c_str()); }),
              FailsWith(ENAMETOOLONG));
  EXPECT_EQ(log().Count(FileCall()), 0u);
  // The path of 1023 characters passes the length check: its error is ENOENT, which comes from
  // looking for the file.
  EXPECT_THAT(CCall([&] { return hdfsGetPathInfo(fs_, longest.c_str()); }), FailsWith(ENOENT));

  EXPECT_THAT(CCall([&] { return hdfsDelete(fs_, "/", 1); }), FailsWith(EINVAL));
  EXPECT_THAT(CCall([&] { return hdfsDelete(fs_, "///", 1); }), FailsWith(EINVAL));
  EXPECT_EQ(files().Contents("/f"), "kept");
}

TEST_F(NamesTest, TheWorkingDirectoryHasOneLimitForAbsoluteAndRelativePaths) {
  // The limit is 1023 characters for the resulting directory, however it was given. From the
  // directory of 1021 characters, "ww" would make 1021 + 1 + 2 = 1024 and is refused, while "w"
  // makes 1023 and is accepted.
  const std::string longest = "/" + std::string(1022, 'w');
  const std::string shorter = "/" + std::string(1020, 'w');
  // Each is set or refused after those before it.
  const struct {
    std::string path;
    std::string directory;  // Empty for one that is refused.
  } cases[] = {{longest + "w", ""},
               {"/" + std::string(100000, 'w'), ""},
               {"vornfs:" + longest + "w", ""},
               {shorter, shorter},
               {"ww", ""},
               {"w", shorter + "/w"},
               {longest, longest}};
  char buffer[1100];
  for (const auto& [path, directory] : cases) {
    // Read anew in each pass, because a refused path must leave the directory that the previous
    // cases set.
    const std::string before = hdfsGetWorkingDirectory(fs_, buffer, sizeof(buffer));
    const CResult set = CCall([&] { return hdfsSetWorkingDirectory(fs_, path.c_str()); });
    if (directory.empty()) {
      EXPECT_THAT(set, FailsWith(ENAMETOOLONG)) << path.size();
    } else {
      EXPECT_EQ(set.value, 0) << path.size();
    }
    EXPECT_EQ(hdfsGetWorkingDirectory(fs_, buffer, sizeof(buffer)),
              directory.empty() ? before : directory)
        << path.size();
  }
}

TEST_F(NamesTest, OneStaleAnswerIsRetriedUnseenAndPersistentOnesAreReported) {
  files().MakeFile("/f", "x");
  // A change of mode goes as either kind of request, as the user may be.
  const auto answer_stale = [&](size_t times) {
    // The fault is queued for both procedures because either may carry the change. A single call
    // can use up one and leave the other waiting, which is why the faults are cleared before the
    // second half.
    for (const uint16_t setattr : {fs::SetattrProc, fs::SetattrSUProc}) {
      faults().Add(FileCall(setattr), Fault().Answer(ESTALE), times);
    }
  };
  answer_stale(1);
  EXPECT_EQ(hdfsChmod(fs_, "/f", 0600), 0);
  EXPECT_EQ(files().Attributes("/f").mode() & 0777, 0600u);

  faults().Clear();
  answer_stale(standin::kAlways);
  EXPECT_THAT(CCall([&] { return hdfsChmod(fs_, "/f", 0644); }), FailsWith(ESTALE));
  // Still the mode from the first half: the change to 0644 that was reported as failed was not
  // applied.
  EXPECT_EQ(files().Attributes("/f").mode() & 0777, 0600u);
}

TEST_F(NamesTest, DirectoriesAndListings) {
  files().MakeFile("/file", "x");
  EXPECT_EQ(hdfsCreateDirectory(fs_, "/a/b"), 0);
  EXPECT_EQ(hdfsCreateDirectory(fs_, "/a/b"), 0) << "an existing directory is a success";
  EXPECT_THAT(CCall([&] { return hdfsCreateDirectory(fs_, "/file"); }), FailsWith(EEXIST));

  // Starts at -1 so that the 0 expected below can only have been written by the call.
  int count = -1;
  // An empty directory gives a non-null result with a count of 0, which lets a caller tell it from
  // a failure.
  hdfsFileInfo* empty = hdfsListDirectory(fs_, "/a/b", &count);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(count, 0);
  {
    LogCapture log;
    // A successful call need not reset errno, so it is cleared first; otherwise an older error
    // would fail the check.
    errno = 0;
    hdfsFreeFileInfo(empty, count);
    EXPECT_EQ(errno, 0) << "an empty listing is freed as every other";
    EXPECT_FALSE(log.Contains("numEntries")) << log.Text();

    hdfsFileInfo* other = hdfsGetPathInfo(fs_, "/a/b");
    ASSERT_NE(other, nullptr);
    // hdfsFreeFileInfo returns nothing, so the comma expression supplies the -1 that FailsWith
    // expects. A real entry with a count of 0 is refused and not freed, and the call with 1 below
    // releases it.
    EXPECT_THAT(CCall([&] { return (hdfsFreeFileInfo(other, 0), -1); }), FailsWith(EINVAL));
    EXPECT_TRUE(log.Contains("numEntries should be greater than 0"));
    hdfsFreeFileInfo(other, 1);
  }

  files().MakeFile("/a/b/x", "12345");
  hdfsFileInfo* listed = hdfsListDirectory(fs_, "/a/b", &count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(listed[0].mName, "/a/b/x");
  EXPECT_EQ(listed[0].mSize, 5);
  hdfsFreeFileInfo(listed, count);

  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, "/a"), 0);
  // "/a" needs three bytes with its terminator, so two are one too few.
  char buffer[2];
  EXPECT_THAT(CCall([&] { return hdfsGetWorkingDirectory(fs_, buffer, sizeof buffer); }),
              FailsWith(ERANGE));
  char enough[16];
  EXPECT_STREQ(hdfsGetWorkingDirectory(fs_, enough, sizeof enough), "/a");
}

TEST_F(NamesTest, PathInfoNamesAPathUnderTheClustersRootOnce) {
  const std::string directory = "/vorn/" + cluster_.name();
  files().MakeDirectory("/vorn");
  files().MakeDirectory(directory);
  files().MakeFile(directory + "/x", "12345");
  // The path already starts with the cluster's own root, and the second spelling adds a scheme and
  // a host. Both must come back as the same plain path, with the root neither repeated nor cut
  // off.
  for (const std::string& given : {directory + "/x", "vornfs://any-host" + directory + "/x"}) {
    hdfsFileInfo* info = hdfsGetPathInfo(fs_, given.c_str());
    ASSERT_NE(info, nullptr) << given;
    EXPECT_STREQ(info->mName, (directory + "/x").c_str()) << given;
    EXPECT_EQ(info->mSize, 5) << given;
    hdfsFreeFileInfo(info, 1);
  }
}

TEST_F(NamesTest, ExtendedAttributesTakeTheNamesOwnLength) {
  files().MakeFile("/f", "x");
  // The fourth argument is a length for the name. Neither 0 nor 1 << 20 fits the names given, yet
  // both are stored whole, so the length must come from the string itself.
  EXPECT_EQ(hdfsSetXattr(fs_, "/f", "user.colour", 0, "blue", 4), 0);
  EXPECT_EQ(hdfsSetXattr(fs_, "/f", "user.size", 1 << 20, "big", 3), 0);
  EXPECT_EQ(files().XAttrs("/f"),
            (std::map<std::string, std::string>{{"user.colour", "blue"}, {"user.size", "big"}}));

  char value[8] = {};
  EXPECT_EQ(hdfsGetXattr(fs_, "/f", "user.colour", value, sizeof value), 4);
  EXPECT_EQ(std::string(value, 4), "blue");
  // A null buffer with a size of 0 asks only for the length of the value. A null buffer with a
  // size of 8, further down, is an error.
  EXPECT_EQ(hdfsGetXattr(fs_, "/f", "user.colour", nullptr, 0), 4);
  EXPECT_THAT(CCall([&] { return hdfsGetXattr(fs_, "/f", "user.colour", value, 2); }),
              FailsWith(ERANGE));
  EXPECT_THAT(CCall([&] { return hdfsGetXattr(fs_, "/f", "user.colour", nullptr, 8); }),
              FailsWith(EINVAL));
  EXPECT_THAT(CCall([&] { return hdfsGetXattr(fs_, "/f", nullptr, value, 8); }), FailsWith(EINVAL));
  EXPECT_THAT(CCall([&] { return hdfsSetXattr(fs_, "/f", nullptr, 0, "v", 1); }),
              FailsWith(EINVAL));
}

// The request cannot be framed, so it never leaves: no server is blamed and nothing is retried.
TEST_F(NamesTest, AnAttributeTooLargeToSendFailsAtOnce) {
  files().MakeFile("/f", "x");
  // 16 MiB of value alone, before the rest of the request is added.
  const std::string huge(16 << 20, 'v');
  EXPECT_THAT(CCall([&] {
                return hdfsSetXattr(fs_, "/f", "user.huge", 0, huge.data(),
                                    static_cast<int>(huge.size()));
              }),
              FailsWith(E2BIG));
  EXPECT_EQ(log().Count(FileCall(fs::SetXAttrProc)), 0u);
  EXPECT_THAT(clock_.SleepsMs(), testing::IsEmpty());
  // The refusal must not spoil the handle: a small attribute set right after it still goes
  // through.
  EXPECT_EQ(hdfsSetXattr(fs_, "/f", "user.small", 0, "v", 1), 0);
}

// Every call answers a null handle, path or buffer, or a negative length, with an error.
TEST_F(NamesTest, NullAndNegativeArgumentsAreErrors) {
  files().MakeFile("/f", "x");
  hdfsFile file = hdfsOpenFile(fs_, "/f", O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  char buffer[8];
  int count = 0;
  const struct {
    const char* what;
    // Calls that return a pointer are turned into 0 or -1, so one comparison serves the whole
    // table. The lambdas run only in the loop below, hence the file must stay open until then.
    std::function<long long()> call;
    int error;
  } cases[] = {
      {"open, null handle", [&] { return hdfsOpenFile(nullptr, "/f", O_RDONLY, 0, 0, 0) ? 0 : -1; },
       EINVAL},
      {"open, null path", [&] { return hdfsOpenFile(fs_, nullptr, O_RDONLY, 0, 0, 0) ? 0 : -1; },
       EINVAL},
      {"read, null file", [&] { return hdfsRead(fs_, nullptr, buffer, 8); }, EINVAL},
      {"read, null buffer", [&] { return hdfsRead(fs_, file, nullptr, 8); }, EINVAL},
      {"read, negative length", [&] { return hdfsRead(fs_, file, buffer, -1); }, EINVAL},
      {"pread, negative position", [&] { return hdfsPread(fs_, file, -1, buffer, 8); }, EINVAL},
      {"write, null file", [&] { return hdfsWrite(fs_, nullptr, buffer, 8); }, EINVAL},
      {"seek, null file", [&] { return hdfsSeek(fs_, nullptr, 0); }, EINVAL},
      {"tell, null file", [&] { return hdfsTell(fs_, nullptr); }, EINVAL},
      {"close, null file", [&] { return hdfsCloseFile(fs_, nullptr); }, EINVAL},
      {"exists, null path", [&] { return hdfsExists(fs_, nullptr); }, EINVAL},
      {"delete, null handle", [&] { return hdfsDelete(nullptr, "/f", 0); }, EINVAL},
      {"rename, null path", [&] { return hdfsRename(fs_, "/f", nullptr); }, EINVAL},
      {"mkdir, empty path", [&] { return hdfsCreateDirectory(fs_, ""); }, EINVAL},
      {"chmod, null path", [&] { return hdfsChmod(fs_, nullptr, 0644); }, EINVAL},
      {"list, null path", [&] { return hdfsListDirectory(fs_, nullptr, &count) ? 0 : -1; }, EINVAL},
      {"info, null handle", [&] { return hdfsGetPathInfo(nullptr, "/f") ? 0 : -1; }, EINVAL},
      {"truncate, negative", [&] { return hdfsTruncateFile(fs_, "/f", -1); }, EPERM},
      {"xattr, negative length", [&] { return hdfsGetXattr(fs_, "/f", "user.a", buffer, -1); },
       EINVAL},
      {"cwd, null buffer", [&] { return hdfsGetWorkingDirectory(fs_, nullptr, 8) ? 0 : -1; },
       EINVAL},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

}  // namespace
}  // namespace vorn::test

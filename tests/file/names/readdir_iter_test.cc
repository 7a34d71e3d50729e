#include "file/names/readdir_iter.h"

#include <map>

#include "proto/fileserver.pb.h"
#include "support/cluster_test.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;

class ReaddirIterTest : public test::ClusterTest {
 protected:
  // The call-back fails with EPERM at `failing_`, and there aborts if `abort_` is set.
  Status Walk(const std::string& path, const ReaddirIterOptions& options = {.recursive = true}) {
    // Only paths_ starts afresh. seen_ keeps the entries of earlier walks until a later one visits
    // the same path again.
    paths_.clear();
    const auto visit = [this](const DirEntryCtx& entry) {
      paths_.push_back(entry.path);
      seen_[entry.path] = {entry.client->cluster_name(), entry.fid};
      if (entry.path != failing_) return Status::Ok();
      entry.iter->setShouldAbort(abort_);
      return Status(EPERM);
    };
    return ReaddirIter(visit, options).ForEachDirEntry(client(), path);
  }

  std::string failing_;
  bool abort_ = false;
  std::vector<std::string> paths_;
  std::map<std::string, std::pair<std::string, Fid>> seen_;
};

TEST_F(ReaddirIterTest, VisitsEachEntryBeforeThoseBelowIt) {
  cluster_.file_servers().settings().page_size = 3;
  files().MakeFile("/a/b/c");
  const Fid link = files().MakeSymlink("/a/link", "/target");
  files().MakeFile("/a/z");
  files().MakeFile("/target/t");

  ASSERT_OK(Walk("/a/"));
  // The starting path is reported as given, with its slash, yet no double slash gets into the
  // paths below it.
  EXPECT_THAT(paths_, ElementsAre("/a/", "/a/b", "/a/b/c", "/a/link", "/a/link/t", "/a/z"));
  EXPECT_EQ(seen_["/a/link"].second, files().Find("/target"));

  ASSERT_OK(Walk("/a", {.recursive = true, .follow_links = false}));
  EXPECT_THAT(paths_, ElementsAre("/a", "/a/b", "/a/b/c", "/a/link", "/a/z"));
  EXPECT_EQ(seen_["/a/link"].second, link);

  ASSERT_OK(Walk("/a", {}));
  EXPECT_THAT(paths_, ElementsAre("/a"));
  EXPECT_EQ(Walk("/missing"), ENOENT);
  EXPECT_EQ(Walk(std::string(1024, '/')), EINVAL);
}

TEST_F(ReaddirIterTest, AFailingCallbackStopsTheWalkOnlyByAborting) {
  for (const char* path : {"/a/b/c", "/a/b/d", "/a/z"}) files().MakeFile(path);
  // The failure at "c" is dropped unless keep_first_failure is set, and even then the walk goes on
  // to "/a/z" before it returns EPERM.
  failing_ = "/a/b/c";
  EXPECT_OK(Walk("/a"));
  EXPECT_EQ(Walk("/a", {.recursive = true, .keep_first_failure = true}), EPERM);
  EXPECT_EQ(paths_.back(), "/a/z");

  abort_ = true;
  // An abort returns the call-back's status even without keep_first_failure, and neither "d" nor
  // "z" is visited.
  EXPECT_EQ(Walk("/a"), EPERM);
  EXPECT_EQ(paths_.back(), "/a/b/c");
}

TEST_F(ReaddirIterTest, WhatCannotBeReadOrResolvedEndsTheWalkAtEveryLevel) {
  files().MakeSymlink("/a/b/broken", "/nowhere");
  files().MakeFile("/a/z");
  EXPECT_EQ(Walk("/a"), ENOENT);
  EXPECT_THAT(paths_, ElementsAre("/a", "/a/b"));

  // Faults are used up in the order added: the plain one lets the listing of "/a" through, so that
  // EACCES meets the listing of "/a/b".
  faults().Add(standin::FileCall(ReaddirProc), standin::Fault());
  faults().Add(standin::FileCall(ReaddirProc), standin::Fault().Answer(EACCES));
  EXPECT_EQ(Walk("/a"), EACCES);
  EXPECT_THAT(paths_, ElementsAre("/a", "/a/b"));
}

TEST_F(ReaddirIterTest, AnEntryWhosePathIsTooLongIsSkipped) {
  std::string deep;
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(250, 'd');
  // Four levels of 251 characters make 1004. With a slash and 19 more the path has 1024 and is
  // skipped; with 18 it has 1023 and is visited. The long name sorts first, so the walk must go on
  // past it.
  files().MakeFile(deep + "/" + std::string(19, 'a'));
  files().MakeFile(deep + "/" + std::string(18, 'b'));
  EXPECT_EQ(Walk(deep, {.recursive = true, .keep_first_failure = true}), ENAMETOOLONG);
  ASSERT_EQ(paths_.size(), 2u);
  EXPECT_EQ(paths_.back().size(), 1023u);
}

TEST_F(ReaddirIterTest, AnotherClusterServesOnlyWhatLiesBehindItsLink) {
  standin::Cluster other;
  other.IntroduceTo(cluster_.home());
  const Fid remote = other.files().MakeFile("/far/file");
  other.files().MakeSymlink("/far/near", "/far/file");
  files().MakeSymlink("/a/path", "/vorn/" + other.name() + "/far");
  files().MakeSymlink("/a/uri", "vornfs://" + other.name() + "/far/file");
  const Fid local = files().MakeFile("/a/z");

  ASSERT_OK(Walk("/a"));
  // Three routes end at one remote file: through a linked directory, through a link inside the
  // other cluster, whose target is resolved there, and through a URI.
  for (const char* path : {"/a/path/file", "/a/path/near", "/a/uri"}) {
    EXPECT_EQ(seen_[path], std::pair(other.name(), remote)) << path;
  }
  // The entry after the remote ones is served by the first cluster again.
  EXPECT_EQ(seen_["/a/z"], std::pair(cluster_.name(), local));

  // The two links point at each other across the clusters, so following them must end in ELOOP.
  files().MakeSymlink("/ping", "/vorn/" + other.name() + "/pong");
  other.files().MakeSymlink("/pong", "/vorn/" + cluster_.name() + "/ping");
  EXPECT_EQ(Walk("/ping"), ELOOP);
}

}  // namespace
}  // namespace vorn::fs

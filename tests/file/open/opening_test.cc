#include "file/open/open_file_fixture.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Fault;
using standin::FileCall;

class OpeningTest : public ClusterTest {
 protected:
  // Returns the first error of create, write or close, so one status speaks for the whole
  // sequence.
  Status Write(const std::string& path, std::string_view text, bool overwrite = true) {
    VORN_ASSIGN(const auto file, create(client(), path, {.mode = 0755, .overwrite = overwrite}));
    VORN_TRY(file->write(Bytes(text)));
    return file->closeFile(true);
  }
};

TEST_F(OpeningTest, CreateMakesParentsAndOverwritesOnlyWhenAsked) {
  EXPECT_OK(Write("/a/b/f", "a long first text"));
  EXPECT_OK(Write("/a/b/f", "second"));
  EXPECT_THAT(Write("/a/b/f", "third", /*overwrite=*/false), StatusIs(EEXIST));
  EXPECT_EQ(files().Contents("/a/b/f"), "second");

  EXPECT_FALSE(Write("/a/b", "directory").ok());
  EXPECT_THAT(open(client(), INPUT_STREAM, "/a/b"), StatusIs(EINVAL));
  EXPECT_THAT(open(client(), INPUT_STREAM, "/a/missing"), StatusIs(ENOENT));

  // Both attribute calls are refused, so the overwrite fails whichever of them it uses, and the
  // old text must survive.
  faults().Add(FileCall(SetattrSUProc), Fault().Answer(EACCES));
  faults().Add(FileCall(SetattrProc), Fault().Answer(EACCES));
  EXPECT_THAT(Write("/a/b/f", "fourth"), StatusIs(EACCES));
  EXPECT_EQ(files().Contents("/a/b/f"), "second");
}

TEST_F(OpeningTest, CreateStartsOverOnceWhenACachedParentIsGone) {
  ASSERT_OK(Write("/dir/f", "first"));
  // Removed on the server itself, behind the client's back, so what the client remembers of "/dir"
  // is now stale.
  files().Remove("/dir");
  EXPECT_OK(Write("/dir/g", "second"));
  EXPECT_EQ(files().Contents("/dir/g"), "second");

  log().Clear();
  // With the fault permanent, the count of two is the first attempt and a single restart; a loop
  // would show as more.
  faults().Add(FileCall(CreateProc), Fault().Answer(ENOENT), standin::kAlways);
  EXPECT_THAT(Write("/dir/h", "third"), StatusIs(ENOENT));
  EXPECT_EQ(log().Count(FileCall(CreateProc)), 2u);
}

TEST_F(OpeningTest, ADeviceIsMadeButNotOpened) {
  const VorClntFileAttr fifo = {.subtype = FSTDevPipe};
  ASSERT_OK_AND_ASSIGN(const auto file,
                       create(client(), "/pipe", {.mode = 0600, .deviceAttr = fifo}));
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(files().Attributes("/pipe").subtype(), FSTDevPipe);
}

TEST_F(OpeningTest, ALinkToAnotherClusterIsFollowedByItsTrail) {
  standin::Cluster other;
  other.IntroduceTo(cluster_.home());
  files().MakeSymlink("/link", "/vorn/" + other.name() + "/target");
  other.files().MakeDirectory("/target");
  // A decoy: it would be hit if the path were passed to the other cluster with "/link" still
  // unresolved.
  other.files().MakeFile("/link/f", "unrelated");

  EXPECT_OK(Write("/link/f", "far away"));
  EXPECT_EQ(other.files().Contents("/target/f"), "far away");
  EXPECT_EQ(other.files().Contents("/link/f"), "unrelated");

  ASSERT_OK_AND_ASSIGN(const auto file, open(client(), INPUT_STREAM, "/link/f"));
  EXPECT_EQ(file->client().cluster_name(), other.name());
  std::string text(8, '?');
  EXPECT_OK(file->pread(Writable(text), 0));
  EXPECT_EQ(text, "far away");

  // Two links that point at each other across the clusters, so following them can never arrive at
  // a file.
  files().MakeSymlink("/ping", "/vorn/" + other.name() + "/pong");
  other.files().MakeSymlink("/pong", "/vorn/" + cluster_.name() + "/ping");
  EXPECT_THAT(open(client(), INPUT_STREAM, "/ping"), StatusIs(ELOOP));
  EXPECT_THAT(Write("/ping/f", "nowhere"), StatusIs(ELOOP));
}

}  // namespace
}  // namespace vorn::test

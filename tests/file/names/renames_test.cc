#include "file/names/renames.h"

#include "base/format.h"
#include "either_form.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_tab.h"
#include "file/names/file_opener.h"
#include "proto/fileserver.pb.h"
#include "vorn/async/entries.h"
#include "vorn/hidden_files.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using testing::ElementsAre;

class RenamesTest : public test::EitherFormTest {
 protected:
  // The path must exist, as the result is dereferenced unchecked.
  InodeRef Open(std::string_view path) { return *client().Attached<FileOpener>().Open(path); }
  // Asks the client's table, which can forget an inode while a test still holds a reference to it.
  bool HasInode(const Fid& fid) { return bool{client().Attached<InodeTab>().Find(fid)}; }
};
VORN_TEST_BOTH_FORMS(RenamesTest);

TEST_P(RenamesTest, OpenParentsAreRefreshedOrElseForgotten) {
  files().MakeDirectory("/from/moved");
  files().MakeDirectory("/to");
  const InodeRef from = Open("/from");
  const InodeRef to = Open("/to");
  // Without this step the rename could leave the same mtime, and the comparison below would prove
  // nothing.
  clock_.Advance(Seconds(1));
  const uint64_t old_mtime = from->attributes().mtime;
  faults().Add(FileCall(RenameProc),
               Fault().Edit<RenameResponse>([](auto& reply) { reply.clear_postdstparentattr(); }));
  log().Clear();

  ASSERT_OK(calls().Rename(from->fid(), to->fid(), "moved", "arrived"));
  EXPECT_THAT(files().List("/to"), ElementsAre("arrived"));
  // The rename is the only request, so the newer mtime of "/from" can only come from its reply.
  EXPECT_THAT(log().Procedures(FileCall()), ElementsAre(RenameProc));
  EXPECT_GT(from->attributes().mtime, old_mtime);
  EXPECT_TRUE(HasInode(from->fid()));
  EXPECT_FALSE(HasInode(to->fid()));
}

TEST_P(RenamesTest, AHostThatChecksAccessItselfHasTheOpenInodeRenamed) {
  files().MakeFile("/d/old");
  const Fid dir = *files().Find("/d");
  const InodeRef file = Open("/d/old");
  client().Attached<Attributes>().set_skipOwnerAccessCheck(true);

  ASSERT_OK(calls().Rename(dir, dir, "old", "new"));
  EXPECT_EQ(file->name(), "new");

  // The success is made up and nothing moves on the server. The failed look-up of "lost" neither
  // fails the rename nor changes the name of the inode.
  faults().Add(FileCall(RenameProc), Fault().Answer(0));  // So the new name cannot be found.
  EXPECT_OK(calls().Rename(dir, dir, "new", "lost"));
  EXPECT_EQ(file->name(), "new");
}

TEST_P(RenamesTest, HiddenFilesGoToTheVolumesDirectoryOnlyIfItIsInUse) {
  files().MountVolume("/vol", "v");
  const Fid a = files().MakeFile("/vol/d/a");
  const Fid b = files().MakeFile("/vol/d/b");
  const Fid c = files().MakeFile("/vol/d/c");
  const Fid dir = *files().Find("/vol/d");
  // The fid's numbers end the name: "a" with cinum 40 and uniq 7 becomes ".fusea.40.7".
  const auto hidden = [](const char* name, const Fid& file) {
    return StrFormat(".fuse%s.%u.%u", name, file.cinum, file.uniq);
  };

  Fid now_in;
  EXPECT_EQ(calls().MakeHidden(dir, a, "", &now_in), EINVAL);
  ASSERT_OK(calls().MakeHidden(dir, a, "a", &now_in));
  // Without the volume's directory in use, the file is renamed where it is.
  EXPECT_EQ(now_in, dir);

  usePhantomFilesDir = true;
  ASSERT_OK(calls().MakeHidden(dir, b, "b", &now_in));
  ASSERT_OK(calls().MakeHidden(dir, c, "c", &now_in));
  const std::string phantoms = "/vol/.vorn_phantom_files_dir";
  EXPECT_EQ(now_in, files().Find(phantoms));
  // The mask keeps the sticky bit: anyone may put files there, but not remove those of others.
  EXPECT_EQ(files().Attributes(phantoms).mode() & 07777, 01777u);
  EXPECT_THAT(files().List(phantoms), ElementsAre(hidden("b", b), hidden("c", c)));
  EXPECT_THAT(files().List("/vol/d"), ElementsAre(hidden("a", a)));
}

TEST_P(RenamesTest, AHardLinkRefreshesItsSourceOrElseForgetsIt) {
  const Fid source = files().MakeFile("/d/file");
  const Fid dir = *files().Find("/d");
  const InodeRef open = Open("/d/file");

  VorClntFileAttr attr;
  ASSERT_OK(calls().Link(source, dir, "second", &attr));
  EXPECT_EQ(attr.fid, source);
  EXPECT_EQ(attr.nlink, 2u);
  EXPECT_EQ(open->attributes().nlink, 2u);

  faults().Add(FileCall(HardLinkProc),
               Fault().Edit<HardLinkResponse>([](auto& reply) { reply.clear_postsourceattr(); }));
  ASSERT_OK(calls().Link(source, dir, "third", &attr));
  // There are three links by now, but the reply brought no attributes, so attr still says 2. The
  // open inode is forgotten rather than kept with an old count.
  EXPECT_EQ(attr.nlink, 2u);
  EXPECT_FALSE(HasInode(source));

  faults().Add(FileCall(HardLinkProc), Fault().Reject());
  EXPECT_EQ(calls().Link(source, dir, "fourth"), ENOSYS);
}

TEST_P(RenamesTest, ASymbolicLinkIsReturnedWithItsAttributes) {
  VorClntFileAttr attr;
  ASSERT_OK(calls().Symlink(files().MakeDirectory("/d"), "../else where", "link", &attr));
  // The target is stored as given, with its space, and need not exist.
  EXPECT_EQ(files().Contents("/d/link"), "../else where");
  EXPECT_EQ(attr.fid, files().Find("/d/link"));
  EXPECT_TRUE(attr.IsSymlink());
  EXPECT_EQ(attr.mode & 0777, 0777u);
}

using HostLinksTest = test::ClusterTest;

TEST_F(HostLinksTest, ALinkMadeWithCredentialsWithoutGroupsGetsTheDefaultGroup) {
  const FidMsg dir = files().MakeDirectory("/d", {.mode = 0777}).ToMsg();
  CredentialsMsg creds;
  creds.set_uid(4321);
  ASSERT_OK(
      test::Await(async::CreateSymlink, &client(), &dir, "x", "link", nullptr, nullptr, &creds));

  const auto sent = log().Last(FileCall(SymlinkProc)).As<SymlinkRequest>();
  EXPECT_EQ(sent.sattr().uid(), 4321u);
  // The group is filled in only for the new link's attributes; the credentials still go out
  // without groups.
  EXPECT_EQ(sent.sattr().gid(), client().credentials().default_identity()->gid);
  EXPECT_EQ(sent.creds().gids_size(), 0);
}

TEST_F(HostLinksTest, TheHiddenFileEntriesCheckTheirArguments) {
  files().MakeFile("/d/a.txt");
  const FidMsg dir = files().Find("/d")->ToMsg();
  FidMsg out;
  // For the same arguments this entry answers ENOTSUP and its async counterpart EINVAL, and the
  // output stays unset.
  EXPECT_EQ(GetPhantomFilesDirFid(&client(), &dir, &out), ENOTSUP);
  EXPECT_EQ(test::Await(async::GetPhantomFilesDirFid, &client(), &dir, &out, nullptr), EINVAL);
  EXPECT_FALSE(out.has_cid());
  EXPECT_EQ(MakeHidden(&client(), &dir, nullptr), EINVAL);
  // This entry adds only the prefix, without the fid's numbers that calls().MakeHidden() appends.
  EXPECT_EQ(MakeHidden(&client(), &dir, "a.txt"), 0);
  EXPECT_THAT(files().List("/d"), ElementsAre(".fusea.txt"));
}

}  // namespace
}  // namespace vorn::fs

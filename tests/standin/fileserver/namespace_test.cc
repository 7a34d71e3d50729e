/*
 * Checks how file servers create, find, list, link, rename and remove names, and which errno value
 * they answer when they refuse. The tests mostly build a tree through `files_`, set `user_` to
 * whoever should ask, send requests and then look at the tree again through `files_`. Paths are
 * resolved before sending, so a parent has to exist, while a missing last name can still reach the
 * server in requests that carry it as a name. Order matters within a test, since later
 * expectations build on what earlier requests changed.
 */
#include "proto/fileserver.pb.h"
#include "standin/fileserver/fixture.h"

namespace vorn::standin {
namespace {

using ::testing::ElementsAre;

// `Mkdir` and `Rmdir` fit the parent and name of `SendAbout`. The other requests have fields of
// their own, so their helpers fill them in and choose the server themselves.
class NamespaceTest : public FileServerTest {
 protected:
  fs::MkdirResponse Mkdir(const std::string& path, uint16_t procedure = fs::MkdirSUProc) {
    return SendAbout<fs::MkdirResponse>(path, procedure, fs::MkdirRequest());
  }

  int Rmdir(const std::string& path) {
    return SendAbout<fs::RmdirResponse>(path, fs::RmdirProc, fs::RmdirRequest()).status();
  }

  // Goes to the master of the destination's parent, which matters when the two parents lie in
  // different containers. Only the parents are looked up here, so a missing source is for the
  // server to report.
  int Rename(const std::string& from, const std::string& to) {
    fs::RenameRequest request;
    ParentOf(from).CopyTo(request.mutable_srcparent());
    ParentOf(to).CopyTo(request.mutable_dstparent());
    request.set_srcname(NameOf(from));
    request.set_dstname(NameOf(to));
    return Send<fs::RenameResponse>(ParentOf(to), fs::RenameProc, request).status();
  }

  // Unlike `Rename`, this goes to the master of the source's container, and the source has to
  // exist.
  fs::HardLinkResponse Link(const std::string& from, const std::string& to) {
    fs::HardLinkRequest request;
    FidOf(from).CopyTo(request.mutable_sourcefid());
    ParentOf(to).CopyTo(request.mutable_targetdirfid());
    request.set_linkname(NameOf(to));
    return Send<fs::HardLinkResponse>(FidOf(from), fs::HardLinkProc, request);
  }

  // Cookie 0 starts the listing, and the cookie of an entry continues after it. `bytes` sets only
  // the page limit; the count stays fixed.
  fs::ReaddirResponse Readdir(const std::string& path, uint64_t cookie, uint32_t bytes = 65536) {
    fs::ReaddirRequest request;
    FidOf(path).CopyTo(request.mutable_parent());
    request.set_cookie(cookie);
    request.set_count(16384);
    request.set_pagelimit(bytes);
    return Send<fs::ReaddirResponse>(FidOf(path), fs::ReaddirProc, request);
  }
};

TEST_F(NamespaceTest, WalkReportsEveryComponentUpToWhereItStops) {
  files_.MakeFile("/a/b/file");
  files_.MakeSymlink("/a/link", "b");
  files_.MountVolume("/a/vol", "v");
  files_.MakeDirectory("/a/far", {.own_container = true});
  files_.MakeBucket("/a/bucket");
  files_.MakeFile("/a/bucket/object");
  files_.MakeDirectory("/a/closed", {.mode = 0700, .uid = kAnn.uid});
  // Bob is neither root nor the owner of /a/closed, so mode 0700 keeps him from searching it.
  user_ = kBob;

  // `results` counts the components that were resolved, including the one where the walk stops.
  // For "a", "link", "file" that is 2, as the link is reported but not followed. A component that
  // fails is not counted: "missing" leaves 2, while "x" below a regular file leaves 3. Stopping at
  // a link, container or bucket is no error, so the status stays 0.
  const struct {
    std::vector<std::string> names;
    int status;
    fs::PathWalkStatus stop;
    int results;
    bool stop_at_bucket = false;
  } kCases[] = {
      {{"a", ".", "b", "..", "b", "file"}, 0, fs::WalkDone, 6},
      {{"..", "a"}, 0, fs::WalkDone, 2},
      {{"a", "link", "file"}, 0, fs::WalkAbortedAtSymlink, 2},
      {{"a", "vol", "x"}, 0, fs::WalkAbortedAtVolLink, 2},
      {{"a", "far", "x"}, 0, fs::WalkAbortedAtContainer, 2},
      {{"a", "bucket", "object"}, 0, fs::WalkDone, 3},
      {{"a", "bucket", "object"}, 0, fs::WalkAbortedAtS3Bucket, 2, true},
      {{"a", "b", "missing", "x"}, ENOENT, fs::WalkAbortedOnError, 2},
      {{"a", "b", "file", "x"}, ENOTDIR, fs::WalkAbortedOnError, 3},
      {{"a", "closed", "x"}, EACCES, fs::WalkAbortedOnError, 2},
      {{std::string(256, 'n')}, ENAMETOOLONG, fs::WalkAbortedOnError, 0},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(::testing::PrintToString(test.names));
    const auto reply = Walk(FidOf("/"), test.names, test.stop_at_bucket);
    EXPECT_EQ(reply.status(), test.status);
    EXPECT_EQ(reply.pstatus(), test.stop);
    EXPECT_EQ(reply.results_size(), test.results);
  }

  EXPECT_EQ(Walk(FidOf("/a"), {"vol"}).results(0).attr().volname(), "v");
  // The path /a/vol resolves to the root of the mounted volume, and ".." from there crosses back
  // to the directory that holds the mount point.
  EXPECT_EQ(fs::Fid::From(Walk(FidOf("/a/vol"), {".."}).results(0).node()), FidOf("/a"));
  EXPECT_EQ(Walk(FidOf("/a/b/file"), {"."}).pstatus(), fs::WalkDone);
}

TEST_F(NamespaceTest, CreateKeepsItsTimesAndARepeatFindsTheFile) {
  files_.MakeDirectory("/d", {.mode = 0777, .chunk_size = 131072});
  files_.SetCompression("/d", fs::FCT_ZLIB);
  user_ = kAnn;
  fs::SetattrMsg sattr;
  sattr.set_mode(0640);
  // Ann asks for Bob as owner, but the file has to end up hers.
  sattr.set_uid(kBob.uid);
  sattr.mutable_mtime()->set_sec(1700000000);
  sattr.mutable_mtime()->set_husec(9999);
  *sattr.mutable_atime() = sattr.mtime();

  const auto made = Create("/d/f", sattr);
  // Sent without attributes, so whatever this reply reports was stored by the first request.
  const auto again = Create("/d/f");
  ASSERT_EQ(made.status(), 0);
  EXPECT_EQ(again.status(), EEXIST);
  EXPECT_EQ(fs::Fid::From(again.child()), fs::Fid::From(made.child()));
  const fs::AttrMsg& attr = again.postchildattr();
  // Comparing the serialized messages covers seconds and the finer part at once, so a rounded 9999
  // would show.
  EXPECT_EQ(attr.mtime().SerializeAsString(), sattr.mtime().SerializeAsString());
  EXPECT_EQ(attr.atime().SerializeAsString(), sattr.mtime().SerializeAsString());
  EXPECT_EQ(attr.mode(), 0640u);
  EXPECT_EQ(attr.uid(), kAnn.uid);
  // The request gave neither chunk size nor compression; both come from the directory.
  EXPECT_EQ(attr.chunksize(), 131072u);
  EXPECT_EQ(attr.compressiontype(), uint32_t{fs::FCT_ZLIB});

  // The name is taken by a file, and the reply describes that file rather than a new directory.
  EXPECT_EQ(Mkdir("/d/f").postchildattr().type(), fs::FTRegular);
  // A directory starts with 2 links and gains one for each subdirectory; the file /d/f adds none.
  EXPECT_EQ(Mkdir("/d/sub", fs::MkdirProc).postparentattr().nlink(), 3u);
  EXPECT_EQ(Mkdir("/d/b", fs::S3CreateBucketDirProc).postchildattr().subtype(), fs::FSTDirS3Bucket);
  // The path splits into parent "/d" and an empty name, which is refused.
  EXPECT_EQ(Create("/d/").status(), EINVAL);
  files_.MakeDirectory("/locked", {.mode = 0755, .uid = kBob.uid});
  EXPECT_EQ(Create("/locked/f").status(), EACCES);
}

TEST_F(NamespaceTest, LinksAndDevicesKeepWhatTheyWereMadeWith) {
  fs::SymlinkRequest symlink;
  symlink.set_symname("../there");
  fs::ReadlinkRequest readlink;
  *readlink.mutable_node() = SendAbout<fs::SymlinkResponse>("/l", fs::SymlinkProc, symlink).child();
  EXPECT_EQ(Send<fs::ReadlinkResponse>(FidOf("/l"), fs::ReadlinkProc, readlink).target(),
            "../there");

  fs::CreateDevRequest device;
  // No subtype is set yet, and a device needs one.
  EXPECT_EQ(SendAbout<fs::CreateDevResponse>("/dev", fs::CreateDevProc, device).status(), EINVAL);
  device.set_subtype(fs::FSTDevBlock);
  device.set_major_(8);
  device.set_minor_(1);
  EXPECT_EQ(SendAbout<fs::CreateDevResponse>("/dev", fs::CreateDevProc, device).status(), 0);
  const fs::AttrMsg attr = files_.Attributes("/dev");
  EXPECT_EQ(std::tuple(attr.type(), attr.subtype(), attr.major_(), attr.minor_()),
            std::tuple(fs::FTDevice, fs::FSTDevBlock, 8, 1));
}

TEST_F(NamespaceTest, AFileAndItsChunksGoStaleWithTheLastName) {
  // Long enough to need a chunk besides the file itself, so that the chunk's fate can be checked
  // too.
  const fs::Fid file = files_.MakeFile("/f", std::string(70000, 'x'));
  const fs::Fid chunk = files_.Chunks("/f").at(0);
  files_.MountVolume("/vol", "v");
  EXPECT_EQ(Link("/f", "/g").postsourceattr().nlink(), 2u);
  EXPECT_EQ(Link("/f", "/g").status(), EEXIST);
  EXPECT_EQ(Link("/f", "/vol/g").status(), EXDEV);
  // Hard links to directories are refused. The test does not make /user, so the cluster has to
  // come with it.
  EXPECT_EQ(Link("/user", "/h").status(), EPERM);

  EXPECT_EQ(Unlink("/f"), 0);
  // A `uniq` of 0 matches whichever file holds the inode now, and the reply tells the real value.
  // Any other value has to match exactly. The file is still alive here through /g.
  EXPECT_EQ(Getattr({file.cid, file.cinum, 0}).attr().uniq(), file.uniq);
  EXPECT_EQ(Getattr({file.cid, file.cinum, file.uniq + 1}).status(), ESTALE);
  EXPECT_EQ(Unlink("/g"), 0);
  EXPECT_EQ(Getattr(file).status(), ESTALE);
  EXPECT_EQ(Getattr(chunk).status(), ESTALE);
}

TEST_F(NamespaceTest, RemovalChecksTypeEmptinessAndRights) {
  // With the sticky bit, everybody may add names, but removing one takes the owner of the entry or
  // of the directory. Hence Bob gets EPERM here, and EACCES in /tmp/dir, where he cannot write at
  // all.
  files_.MakeDirectory("/tmp", {.mode = 01777, .uid = 0});
  files_.MakeFile("/tmp/anns", "", {.uid = kAnn.uid});
  files_.MakeDirectory("/tmp/dir", {.uid = kAnn.uid});
  files_.MakeFile("/tmp/dir/f");

  user_ = kBob;
  EXPECT_EQ(Unlink("/tmp/anns"), EPERM);
  EXPECT_EQ(Unlink("/tmp/dir/f"), EACCES);
  user_ = kAnn;
  EXPECT_EQ(Unlink("/tmp/dir"), EISDIR);
  EXPECT_EQ(Rmdir("/tmp/anns"), ENOTDIR);
  EXPECT_EQ(Rmdir("/tmp/dir"), ENOTEMPTY);
  // Splits into parent /tmp/dir and name "..", which is refused as a name before emptiness
  // matters.
  EXPECT_EQ(Rmdir("/tmp/dir/.."), EINVAL);
  EXPECT_EQ(Unlink("/tmp/missing"), ENOENT);
  // Owning the directory is enough; the file was not made as Ann's.
  EXPECT_EQ(Unlink("/tmp/dir/f"), 0);
  EXPECT_EQ(Rmdir("/tmp/dir"), 0);
  EXPECT_THAT(files_.List("/tmp"), ElementsAre("anns"));
  EXPECT_EQ(files_.Attributes("/tmp").nlink(), 2u);
}

TEST_F(NamespaceTest, RenameFollowsThePosixRules) {
  files_.MakeFile("/a/full/f", "one");
  files_.MakeDirectory("/a/empty");
  // A container of its own makes the later renames into /far cross containers.
  files_.MakeDirectory("/far", {.own_container = true});
  const fs::Fid replaced = files_.MakeFile("/far/g", "two");
  files_.MountVolume("/vol", "v");

  EXPECT_EQ(Rename("/a/missing", "/x"), ENOENT);
  EXPECT_EQ(Rename("/a", "/a/full/x"), EINVAL);
  // A directory may replace only an empty directory, and a file only a file.
  EXPECT_EQ(Rename("/a/empty", "/a/full"), ENOTEMPTY);
  EXPECT_EQ(Rename("/a/empty", "/far/g"), ENOTDIR);
  EXPECT_EQ(Rename("/far/g", "/a/empty"), EISDIR);
  EXPECT_EQ(Rename("/far/g", "/vol/g"), EXDEV);
  // Renaming a name to itself succeeds and must not remove the file.
  EXPECT_EQ(Rename("/far/g", "/far/g"), 0);
  EXPECT_EQ(files_.Contents("/far/g"), "two");

  // The full directory takes the place of the empty one, so its file is now /a/empty/f.
  EXPECT_EQ(Rename("/a/full", "/a/empty"), 0);
  EXPECT_EQ(Rename("/a/empty/f", "/far/g"), 0);
  EXPECT_EQ(files_.Contents("/far/g"), "one");
  // The replaced file lost its only name, so the fid taken before the rename is stale.
  EXPECT_EQ(Getattr(replaced).status(), ESTALE);
  EXPECT_EQ(fs::Fid::From(files_.Attributes("/far/g").parent()), FidOf("/far"));
  // Two links of its own and one for the single subdirectory left.
  EXPECT_EQ(files_.Attributes("/a").nlink(), 3u);
}

TEST_F(NamespaceTest, CookiesStayValidWhileEntriesAreRemoved) {
  for (const char* name : {"e", "d", "c", "b", "a"}) files_.MakeFile(std::string("/dir/") + name);
  // Seven names, with "." and "..", make pages of 3, 3 and 1.
  cluster_.file_servers().settings().page_size = 3;

  std::vector<std::string> listed;
  fs::ReaddirResponse page;
  int pages = 0;
  // The limit of 10 ends the loop even if the end is never reported.
  for (uint64_t cookie = 0; !page.eod() && pages < 10; ++pages) {
    page = Readdir("/dir", cookie);
    for (const fs::ReaddirEnt& entry : page.entries()) {
      listed.push_back(entry.name());
      cookie = entry.cookie();
      // Removing entries between pages shows that a cookie is no plain index. After "e" is gone,
      // index 3 would be "c", and "d" would be skipped.
      if (entry.attr().type() == fs::FTRegular) files_.Remove("/dir/" + entry.name());
    }
  }
  EXPECT_THAT(listed, ElementsAre(".", "..", "e", "d", "c", "b", "a"));
  EXPECT_EQ(pages, 3);
  EXPECT_TRUE(files_.List("/dir").empty());

  // Now the byte limit decides. Even a limit of 1 yields one entry, so a reader always gets on.
  cluster_.file_servers().settings().page_size = 0;
  EXPECT_EQ(Readdir("/dir", 0, 1).entries_size(), 1);
  EXPECT_TRUE(Readdir("/dir", 0).eod());
}

TEST_F(NamespaceTest, OnlyServersOfTheContainerAnswerAndOnlyItsMasterUpdates) {
  const fs::Fid root = FidOf("/");
  // Taken before the move, because `MasterOf` names another server afterwards. For the same reason
  // the requests below use `SendTo`, which lets the test pick the server.
  Node& old_master = cluster_.MasterOf(root.cid);
  Node& stranger = cluster_.AddServer();
  ASSERT_TRUE(cluster_.catalog().MoveMaster(root.cid));

  fs::GetattrRequest query;
  root.CopyTo(query.mutable_node());
  fs::SetattrRequest update;
  root.CopyTo(update.mutable_node());
  // The former master still holds a copy, so it may answer reads but not updates. The added server
  // has no copy and refuses even the read.
  EXPECT_EQ(SendTo<fs::GetattrResponse>(old_master, fs::GetattrProc, query).status(), 0);
  EXPECT_EQ(SendTo<fs::SetattrResponse>(old_master, fs::SetattrProc, update).status(), ESRCH);
  EXPECT_EQ(SendTo<fs::GetattrResponse>(stranger, fs::GetattrProc, query).status(), ENODEV);
  EXPECT_EQ(Create("/f").status(), 0);
}

TEST_F(NamespaceTest, KeyValueStoreTakesKeysOfItsOwnType) {
  fs::CreateKvstoreRequest create;
  create.mutable_sattr()->set_keytype(fs::UintKey);
  const auto made = SendAbout<fs::CreateKvstoreResponse>("/kv", fs::CreateKvstoreProc, create);
  const auto mutate = [&](bool is_set, fs::FSKeyType type, uint32_t number) {
    fs::KvStoreMultiopRequest request;
    fs::KvMutationMsg* mutation = request.add_kvmutations();
    mutation->set_is_set(is_set);
    // Set and delete are different message types with the same key fields, so one generic lambda
    // fills either.
    const auto address = [&](auto* message) {
      *message->mutable_fid() = made.child();
      message->mutable_key()->set_type(type);
      message->mutable_key()->set_uintkey(number);
    };
    is_set ? address(mutation->mutable_kvsetmsg()) : address(mutation->mutable_kvdeletemsg());
    if (is_set) mutation->mutable_kvsetmsg()->set_value("value");
    return Send<fs::KvStoreMultiopResponse>(FidOf("/kv"), fs::KvMultiopProc, request).status();
  };

  EXPECT_EQ(mutate(true, fs::UintKey, 1), 0);
  EXPECT_EQ(mutate(true, fs::UintKey, 258), 0);
  EXPECT_EQ(mutate(true, fs::LongKey, 3), EINVAL);
  EXPECT_EQ(mutate(false, fs::UintKey, 1), 0);
  EXPECT_EQ(mutate(false, fs::UintKey, 1), ENOENT);
  // Key 258 is 1 * 256 + 2, stored with the high byte first, so byte order equals numeric order.
  // The explicit length keeps the leading zero bytes in the string.
  EXPECT_THAT(files_.Records("/kv"), ElementsAre(std::pair(std::string("\0\0\1\2", 4), "value")));
}

}  // namespace
}  // namespace vorn::standin

/*
 * Checks who may change, query or annotate a file, by sending requests for one file under
 * different users and comparing statuses. The fixture's user_ decides whom a request acts for and
 * stays set until the next assignment, so the order of statements within a test matters. XAttr
 * completes the extended attribute requests that Set, Get and Remove build. State left by one
 * request is often the precondition of the next.
 */
#include <functional>

#include "proto/fileserver.pb.h"
#include "standin/fileserver/fixture.h"

namespace vorn::standin {
namespace {

class AttributeTest : public FileServerTest {
 protected:
  // Takes the request by value, so the node and name are filled into a copy before it is sent.
  template <typename Reply, typename Request>
  Reply XAttr(uint16_t procedure, Request request, const std::string& name) {
    file_.CopyTo(request.mutable_node());
    request.set_name(name);
    return Send<Reply>(file_, procedure, request);
  }

  int Set(const std::string& name, const std::string& value) {
    fs::SetXAttrRequest request;
    request.set_value(value);
    return XAttr<fs::SetXAttrResponse>(fs::SetXAttrProc, request, name).status();
  }

  fs::GetXAttrResponse Get(const std::string& name) {
    return XAttr<fs::GetXAttrResponse>(fs::GetXAttrProc, fs::GetXAttrRequest(), name);
  }

  int Remove(const std::string& name) {
    return XAttr<fs::RemoveXAttrResponse>(fs::RemoveXAttrProc, fs::RemoveXAttrRequest(), name)
        .status();
  }

  // Mode 0660 makes Ann the owner, lets Bob write through group 100 and leaves Eve with no rights.
  const fs::Fid file_ = files_.MakeFile("/f", "data", {.mode = 0660, .uid = kAnn.uid, .gid = 100});
};

TEST_F(AttributeTest, EachChangeNeedsItsOwnRight) {
  using Change = fs::SetattrMsg;
  // The rows run in order on one file and build on each other. Mode 04440 takes away the write
  // right, so Ann's later size change fails although she owns the file. The change of owner comes
  // last because the rows before it need Ann as owner.
  const struct {
    const char* what;
    const Credentials& who;
    std::function<void(Change&)> fill;
    int status;
  } kCases[] = {
      {"mode, by another", kBob, [](Change& c) { c.set_mode(0777); }, EPERM},
      {"policy, by another", kBob, [](Change& c) { c.set_compositepolicyid(7); }, EPERM},
      {"owner, by the owner", kAnn, [](Change& c) { c.set_uid(kBob.uid); }, EPERM},
      {"a foreign group", kAnn, [](Change& c) { c.set_gid(300); }, EPERM},
      {"size, by a stranger", kEve, [](Change& c) { c.set_size(0); }, EACCES},
      {"touch, by a stranger", kEve, [](Change& c) { c.set_mtimenow(true); }, EACCES},
      {"odd chunk size", kAnn, [](Change& c) { c.set_chunksize(65535); }, EINVAL},
      {"unknown codec", kAnn, [](Change& c) { c.set_compressiontype(4); }, EINVAL},
      {"touch, by a writer", kBob, [](Change& c) { c.set_mtimenow(true); }, 0},
      {"size, by a writer", kBob, [](Change& c) { c.set_size(6); }, 0},
      {"an own group", kAnn, [](Change& c) { c.set_gid(200); }, 0},
      {"mode, by the owner", kAnn, [](Change& c) { c.set_mode(04440); }, 0},
      {"size, now read-only", kAnn, [](Change& c) { c.set_size(0); }, EACCES},
      {"owner, by root", kRoot, [](Change& c) { c.set_uid(kEve.uid); }, 0},
  };
  for (const auto& test : kCases) {
    user_ = test.who;
    Change change;
    test.fill(change);
    const auto reply = Setattr("/f", change);
    EXPECT_EQ(reply.status(), test.status) << test.what;
    // A refused change must still bring the file's attributes back.
    EXPECT_TRUE(reply.has_attr()) << test.what;
  }

  const fs::AttrMsg attr = Getattr(file_).attr();
  EXPECT_EQ(std::tuple(attr.mode(), attr.uid(), attr.gid(), attr.compositepolicyid()),
            std::tuple(04440u, kEve.uid, 200u, 0u));
  // Bob's size of 6 extends the four bytes of "data" by two zeros, and the refused truncations to
  // 0 leave no trace.
  EXPECT_EQ(files_.Contents("/f"), std::string("data\0\0", 6));
}

TEST_F(AttributeTest, PermissionGrantsOnlyWhatWasAskedAndIsHeld) {
  const auto granted = [&](const Credentials& who, uint32_t asked) {
    user_ = who;
    fs::PermissionRequest request;
    file_.CopyTo(request.mutable_fid());
    request.set_accessbitsin(asked);
    return Send<fs::PermissionResponse>(file_, fs::PermissionProc, request).accessbitsout();
  };
  // 37 is 32 + 4 + 1. Mode 0660 has no execute bit for anyone, so even root is not granted 32 and
  // gets 4 + 1 = 5.
  EXPECT_EQ(granted(kRoot, 37), 5u);
  files_.Edit("/f", [](fs::AttrMsg& attr) { attr.set_mode(0741); });
  // Ann holds more than this under 0741, but gets only the bit she asked for. Bob's group digit 4
  // then yields 1, and Eve's last digit 1 yields 32.
  EXPECT_EQ(granted(kAnn, 4), 4u);
  EXPECT_EQ(granted(kBob, 37), 1u);
  EXPECT_EQ(granted(kEve, 37), 32u);
}

TEST_F(AttributeTest, AccessTimeUpdateEndsTheServersWishForOne) {
  files_.Edit("/f", [](fs::AttrMsg& attr) {
    attr.set_atimeupdateneeded(true);
    // An access time this far back is sure to be passed by any current clock.
    attr.mutable_atime()->set_sec(5);
  });
  user_ = kBob;
  const fs::AttrMsg attr = Setattr("/f", {}, fs::UpdateAtimeProc).attr();
  EXPECT_GT(attr.atime().sec(), 5u);
  // An absent field would also read as false, so its presence is checked too.
  EXPECT_TRUE(attr.has_atimeupdateneeded() && !attr.atimeupdateneeded());
}

TEST_F(AttributeTest, AdviceAndAuditRecordsAreCheckedBeforeTheyAreTaken) {
  fs::AdviseFileRequest advice;
  file_.CopyTo(advice.mutable_fid());
  fs::ExternalAuditRequest audit;
  file_.CopyTo(audit.mutable_fid());
  audit.set_proctype(fs::SetAttrAuditProc);

  EXPECT_EQ(Send<fs::AdviseFileResponse>(file_, fs::AdviseFileProc, advice).status(), 0);
  user_ = kEve;
  EXPECT_EQ(Send<fs::AdviseFileResponse>(file_, fs::AdviseFileProc, advice).status(), EACCES);
  // The record that belongs to the audited procedure is still absent here. Once it is set, the
  // same request passes, even for Eve, whose advice was refused.
  EXPECT_EQ(Send<fs::ExternalAuditResponse>(file_, fs::ExternalAuditProc, audit).status(), EINVAL);
  audit.mutable_setattraudit()->set_error(EACCES);
  EXPECT_EQ(Send<fs::ExternalAuditResponse>(file_, fs::ExternalAuditProc, audit).status(), 0);
}

TEST_F(AttributeTest, ExtendedAttributesAreStoredUnderTheirRules) {
  user_ = kBob;
  // A missing "ace" and a missing user attribute are told apart by ENOENT and ENODATA.
  EXPECT_EQ(Get("ace").status(), ENOENT);
  EXPECT_EQ(Get("user.a").status(), ENODATA);
  // The length is given explicitly because the value holds a zero byte, at which a plain literal
  // would end.
  EXPECT_EQ(Set("user.a", std::string("a\0b", 3)), 0);
  EXPECT_EQ(Get("user.a").value(), std::string("a\0b", 3));
  EXPECT_EQ(Set("user.", ""), EINVAL);
  EXPECT_EQ(Set("ace", ""), EPERM);
  user_ = kEve;
  EXPECT_EQ(Get("user.a").status(), EACCES);
  EXPECT_EQ(Remove("user.a"), EACCES);
  user_ = kAnn;
  EXPECT_EQ(Set("ace", "\xff"), EINVAL);
  EXPECT_EQ(Set("ace", ""), 0);
  EXPECT_EQ(Set("trusted.b", ""), 0);
  EXPECT_EQ(Remove("user.a"), 0);
  EXPECT_EQ(Remove("user.a"), ENODATA);

  fs::ListXAttrRequest list;
  file_.CopyTo(list.mutable_node());
  // Setting "ace" succeeded above, yet it is not listed among the names.
  EXPECT_THAT(Send<fs::ListXAttrResponse>(file_, fs::ListXAttrProc, list).xattrnames(),
              ::testing::ElementsAre("trusted.b"));
}

}  // namespace
}  // namespace vorn::standin

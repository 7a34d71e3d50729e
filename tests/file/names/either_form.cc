/*
 * Carries out each namespace operation in the form chosen at construction. The blocking branch
 * calls the client's class for that operation; the other passes a call-back entry to Await, which
 * returns once the call-back has delivered the status. Both branches must ask for the same thing
 * and fill the same outputs, or a test would compare two different operations. File ids and
 * outputs that travel as messages are locals or temporaries here, which works because Await does
 * not return before the operation ends.
 */
#include "either_form.h"

#include <algorithm>

#include "file/inode/attributes.h"
#include "file/names/directory_maker.h"
#include "file/names/directory_reader.h"
#include "file/names/file_creator.h"
#include "file/names/link_maker.h"
#include "file/names/path_walker.h"
#include "file/names/removal.h"
#include "file/names/renames.h"
#include "file/names/xattrs.h"
#include "proto/fileserver.pb.h"
#include "vorn/async/attributes.h"
#include "vorn/async/create.h"
#include "vorn/async/entries.h"
#include "vorn/async/walk.h"
#include "vorn/async/xattrs.h"

namespace vorn::test {
namespace {

namespace async = fs::async;
using fs::Status;

// A file id as an argument of a call-back entry. It is gone when the statement ends.
class Msg {
 public:
  explicit Msg(const fs::Fid& fid) : message_(fid.ToMsg()) {}
  // Await forwards the Msg object itself, and this conversion happens only when the entry is
  // called inside it. The temporary lives to the end of the caller's statement, so the pointer is
  // good until the operation is over.
  operator const fs::FidMsg*() const { return &message_; }

 private:
  const fs::FidMsg message_;
};

// The call-back entries for extended attributes take an int length beside the bytes, so a name or
// value may contain zero bytes.
int LengthOf(const std::string& text) { return static_cast<int>(text.size()); }

}  // namespace

Status EitherForm::Lookup(Name path, bool follow, fs::VorClntFileAttr* attr) {
  if (blocking_) {
    const fs::WalkResult found = client_.Attached<fs::PathWalker>().LookupFid(
        path, {.follow_last_link = follow, .want_attr = true});
    *attr = found.attr;
    // The id comes back apart from the attributes, so it is stored last, after the assignment that
    // overwrites the whole struct.
    attr->fid = found.fid;
    return found.status;
  }
  fs::FidMsg fid;
  const Status status = Await(async::LookupFid, &client_,
                              async::WalkInputs{.path = path.c_str(), .follow_last_link = follow},
                              async::WalkOutputs{.fid = &fid, .attr = attr}, nullptr);
  attr->fid = Fid::From(fid);
  return status;
}

Status EitherForm::Create(const Fid& parent, Name name, Name path) {
  // Both forms get the same attributes, and only the status is kept; the empty CreateOutputs asks
  // for nothing more.
  const fs::VorClntFileAttr attrs = {.mode = 0644};
  if (blocking_) {
    return client_.Attached<fs::FileCreator>().Create(parent, name, attrs, {.path = path}).status;
  }
  return Await(async::Create, &client_, Msg(parent), name.c_str(), &attrs, path.c_str(),
               async::CreateOutputs{}, nullptr);
}

Status EitherForm::Mkdir(const Fid& parent, Name name) {
  if (blocking_) {
    return client_.Attached<fs::DirectoryMaker>().Mkdir(parent, name, {.mode = 0755}).status;
  }
  return Await(async::Mkdir, &client_, Msg(parent), name.c_str(), async::MkdirInputs{.mode = 0755},
               async::MkdirOutputs{}, nullptr);
}

Status EitherForm::SetAttr(const Fid& fid, const fs::VorClntFileAttr& change) {
  if (blocking_) return client_.Attached<fs::Attributes>().SetAttr(fid, change);
  return Await(async::SetAttr, &client_, Msg(fid), &change, false, nullptr, false, nullptr);
}

Status EitherForm::Symlink(const Fid& parent, Name target, Name name, fs::VorClntFileAttr* attr) {
  if (blocking_) return fs::LinkMaker(client_).createSymlink(parent, target, name, nullptr, attr);
  return Await(async::CreateSymlink, &client_, Msg(parent), target.c_str(), name.c_str(), nullptr,
               attr, nullptr);
}

Status EitherForm::Link(const Fid& source, const Fid& dir, Name name, fs::VorClntFileAttr* attr) {
  if (blocking_) return fs::LinkMaker(client_).Link(source, dir, name, attr);
  return Await(async::Link, &client_, Msg(source), Msg(dir), name.c_str(), attr, nullptr);
}

Status EitherForm::Rename(const Fid& src_parent, const Fid& dst_parent, Name src, Name dst) {
  if (blocking_) return fs::Renames(client_).Rename(src_parent, dst_parent, src, dst);
  return Await(async::Rename, &client_, Msg(src_parent), Msg(dst_parent), src.c_str(), dst.c_str(),
               nullptr);
}

Status EitherForm::MakeHidden(const Fid& parent, const Fid& file, Name name, Fid* new_parent) {
  if (blocking_) return fs::Renames(client_).MakeHidden(parent, file, name, new_parent);
  // This entry gets credentials filled in here, where the others get null. If they cannot be
  // added, the method returns before the call and leaves `new_parent` untouched.
  fs::CredentialsMsg creds;
  VORN_TRY(client_.credentials().AddCredentials(&creds));
  // Receives the id as a message. It is copied to `new_parent` whatever the status, so a caller
  // should look at the status first.
  fs::FidMsg chosen;
  const Status status =
      Await(async::MakeHidden, &client_, Msg(parent), Msg(file), name.c_str(), &chosen, &creds);
  *new_parent = Fid::From(chosen);
  return status;
}

Status EitherForm::Unlink(const Fid& parent, Name name) {
  if (blocking_) return fs::Removal(client_).Unlink(parent, name);
  return Await(async::Unlink, &client_, Msg(parent), name.c_str(), nullptr);
}

Status EitherForm::Rmdir(const Fid& parent, Name name) {
  if (blocking_) return fs::Removal(client_).Rmdir(parent, name);
  return Await(async::Rmdir, &client_, Msg(parent), name.c_str(), nullptr);
}

// The name is a plain pointer because null is a valid argument. The call-back entry takes the null
// as it is, while the blocking method needs std::nullopt, since a string cannot be built from
// null.
Status EitherForm::Rmdirs(const Fid& parent, const char* name) {
  if (!blocking_) return Await(async::Rmdirs, &client_, Msg(parent), name, nullptr);
  fs::Removal removal(client_);
  return name != nullptr ? removal.Rmdirs(parent, name) : removal.Rmdirs(parent, std::nullopt);
}

Status EitherForm::Readdir(const Fid& dir, Name path, std::vector<fs::VorClntFileAttr>* entries,
                           const fs::ReaddirOptions& options, bool* eod) {
  if (blocking_) return fs::DirectoryReader(client_).Readdir(dir, path, entries, options, eod);
  return Await(async::Readdir, &client_, Msg(dir), path.c_str(), entries, options, eod, nullptr);
}

Status EitherForm::SetXAttr(const Fid& fid, Name name, Name value) {
  if (blocking_) return fs::XAttrs(client_).SetXAttr(fid, name, value);
  return Await(async::SetXAttr, &client_, Msg(fid), name.data(), LengthOf(name),
               reinterpret_cast<const unsigned char*>(value.data()), LengthOf(value), nullptr,
               nullptr);
}

fs::Result<std::string> EitherForm::GetXAttr(const Fid& fid, Name name) {
  fs::GetXAttrResponse reply;
  // The chosen form fills `reply`, and VORN_TRY hands a failure to the caller before the value is
  // read.
  VORN_TRY(blocking_ ? fs::XAttrs(client_).GetXAttr(fid, name, &reply)
                     : Await(async::GetXAttr, &client_, Msg(fid), name.data(), LengthOf(name),
                             &reply, nullptr));
  return reply.value();
}

Status EitherForm::RemoveXAttr(const Fid& fid, Name name) {
  if (blocking_) return fs::XAttrs(client_).RemoveXAttr(fid, name);
  return Await(async::RemoveXAttr, &client_, Msg(fid), name.data(), LengthOf(name), nullptr);
}

std::vector<std::string> EitherForm::ListXAttr(const Fid& fid) {
  fs::ListXAttrResponse reply;
  // There is no status to return, so a failure is recorded as a failed expectation. The test goes
  // on with whatever names the reply holds, which may be none.
  EXPECT_OK(blocking_ ? fs::XAttrs(client_).ListXAttr(fid, &reply)
                      : Await(async::ListXAttr, &client_, Msg(fid), &reply, nullptr));
  return {reply.xattrnames().begin(), reply.xattrnames().end()};
}

std::vector<std::string> SortedNames(const std::vector<fs::VorClntFileAttr>& entries) {
  std::vector<std::string> names;
  for (const fs::VorClntFileAttr& entry : entries) names.push_back(entry.name);
  // Sorting frees the expectations from the order in which the server lists entries. Duplicates
  // stay, so a name listed twice shows up twice.
  std::ranges::sort(names);
  return names;
}

}  // namespace vorn::test

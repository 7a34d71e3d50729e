/*
 * Lets one test body drive the namespace operations in their blocking or their call-back form.
 * EitherFormTest takes the form from the test parameter, and its calls() builds an EitherForm that
 * hides the difference behind plain return values. A suite derived from it needs
 * VORN_TEST_BOTH_FORMS, which supplies the two parameters, for its TEST_P bodies to run.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "support/async_result.h"
#include "support/cluster_test.h"
#include "vorn/file_attr.h"
#include "vorn/readdir_options.h"

namespace vorn::test {

enum class Form { kBlocking, kCallback };

// Calls a call-back entry with these arguments, which end with the credentials, and waits for it.
template <typename Entry, typename... Args>
fs::Status Await(Entry entry, Args&&... args) {
  // The call-back writes into this local through the pointer passed last, so the function must not
  // return before Wait() does. An entry that never calls back would block the test here.
  AsyncResult result;
  entry(std::forward<Args>(args)..., AsyncResult::Callback, &result);
  return fs::Status(result.Wait());
}

// The namespace operations that exist twice, in one of their forms.
class EitherForm {
 public:
  using Fid = fs::Fid;
  using Status = fs::Status;
  using Name = const std::string&;

  EitherForm(fs::VorClient& client, Form form)
      : client_(client), blocking_(form == Form::kBlocking) {}

  // `attr->fid` is the file's id.
  Status Lookup(Name path, bool follow, fs::VorClntFileAttr* attr);
  Status Create(const Fid& parent, Name name, Name path);
  Status Mkdir(const Fid& parent, Name name);
  Status SetAttr(const Fid& fid, const fs::VorClntFileAttr& change);

  Status Symlink(const Fid& parent, Name target, Name name, fs::VorClntFileAttr* attr = nullptr);
  Status Link(const Fid& source, const Fid& dir, Name name, fs::VorClntFileAttr* attr = nullptr);
  Status Rename(const Fid& src_parent, const Fid& dst_parent, Name src, Name dst);
  Status MakeHidden(const Fid& parent, const Fid& file, Name name, Fid* new_parent);

  Status Unlink(const Fid& parent, Name name);
  Status Rmdir(const Fid& parent, Name name);
  // `name` may be null, unlike the names above, which are references to strings.
  Status Rmdirs(const Fid& parent, const char* name);

  Status Readdir(const Fid& dir, Name path, std::vector<fs::VorClntFileAttr>* entries,
                 const fs::ReaddirOptions& options = {}, bool* eod = nullptr);

  Status SetXAttr(const Fid& fid, Name name, Name value);
  fs::Result<std::string> GetXAttr(const Fid& fid, Name name);
  Status RemoveXAttr(const Fid& fid, Name name);
  std::vector<std::string> ListXAttr(const Fid& fid);

 private:
  fs::VorClient& client_;
  const bool blocking_;
};

// Runs each of its tests in both forms.
class EitherFormTest : public ClusterTest, public testing::WithParamInterface<Form> {
 protected:
  EitherForm calls() { return {client(), GetParam()}; }
};

std::vector<std::string> SortedNames(const std::vector<fs::VorClntFileAttr>& entries);

}  // namespace vorn::test

// Names are fully qualified so that suites in other namespaces can use the macro. The test names
// go by position, so kBlocking has to stay first in the list.
#define VORN_TEST_BOTH_FORMS(suite)                                                                \
  INSTANTIATE_TEST_SUITE_P(                                                                        \
      Forms, suite, testing::Values(::vorn::test::Form::kBlocking, ::vorn::test::Form::kCallback), \
      [](const auto& form) { return form.index == 0 ? "Blocking" : "Callback"; })

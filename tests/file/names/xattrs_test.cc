#include "file/names/xattrs.h"

#include <cstdlib>
#include <thread>

#include "base/status_codes.h"
#include "base/strings.h"
#include "either_form.h"
#include "file/names/file_policies.h"
#include "file/names/policy_lookup.h"
#include "proto/fileserver.pb.h"
#include "proto/policyserver.pb.h"
#include "support/log_capture.h"
#include "vorn/async/policies.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using standin::PolicyCall;
using test::AsyncResult;
using test::IsOkAndHolds;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string kPolicy = "security.vorn.policy";

TEST(XAttrNameTest, ThePartBeforeTheFirstDotDecides) {
  using enum XAttrNameType;
  const std::pair<const char*, XAttrNameType> kCases[] = {
      {"ace", kAce},         {"raw.x", kRaw},         {"user.a.b", kUser},
      {"system.x", kSystem}, {"trusted.x", kTrusted}, {"security.x", kSecurity},
      {"user", kRefused},    {"user.", kRefused},     {"users.x", kRefused},
      {"aces", kRefused},    {".x", kRefused},        {"", kRefused},
  };
  for (const auto& [name, type] : kCases) EXPECT_EQ(GetXAttrNameType(name), type) << name;
}

class XAttrsTest : public test::EitherFormTest {
 protected:
  uint32_t CompositeIdOfFile() { return files().Attributes("/f").compositepolicyid(); }

  const Fid file_ = files().MakeFile("/f");
  const uint32_t pii_ = cluster_.policy().Add({.name = "pii"});
  const uint32_t pci_ = cluster_.policy().Add({.name = "pci"});
};
VORN_TEST_BOTH_FORMS(XAttrsTest);

TEST_P(XAttrsTest, ValuesAreBytesThatCanBeSetReadListedAndRemoved) {
  const std::string value("a\0\xff", 3);
  ASSERT_OK(calls().SetXAttr(file_, "user.bytes", value));
  ASSERT_OK(calls().SetXAttr(file_, "security.vorn.policx", ""));
  EXPECT_THAT(calls().GetXAttr(file_, "user.bytes"), IsOkAndHolds(value));

  ASSERT_OK(calls().RemoveXAttr(file_, "user.bytes"));
  EXPECT_EQ(calls().GetXAttr(file_, "user.bytes").status(), ENODATA);
  EXPECT_THAT(calls().ListXAttr(file_), ElementsAre("security.vorn.policx"));
}

TEST_P(XAttrsTest, ARefusedNameSendsNothing) {
  EXPECT_EQ(calls().SetXAttr(file_, "user.", "x"), EINVAL);
  EXPECT_EQ(calls().GetXAttr(file_, "user.").status(), EINVAL);
  EXPECT_EQ(calls().RemoveXAttr(file_, "user"), EINVAL);
  EXPECT_EQ(log().Count(FileCall()), 0u);
}

TEST_P(XAttrsTest, ThePolicyAttributeIsOneCompositeIdOnTheFile) {
  ASSERT_OK(calls().SetXAttr(file_, kPolicy, "pii,,pci"));
  EXPECT_THAT(log().Procedures(PolicyCall()), ElementsAre(GetCompositePolicyIdProc));
  ASSERT_EQ(log().Count(FileCall()), 1u);
  EXPECT_THAT(cluster_.policy().PoliciesOf(CompositeIdOfFile()), ElementsAre(pii_, pci_));

  ASSERT_OK(calls().SetXAttr(file_, kPolicy, std::string("pii,pci\0", 8)));
  EXPECT_THAT(calls().GetXAttr(file_, kPolicy), IsOkAndHolds("pii,pci"));

  ASSERT_OK(calls().RemoveXAttr(file_, kPolicy));
  EXPECT_EQ(calls().GetXAttr(file_, kPolicy).status(), ENODATA);
  EXPECT_EQ(log().Count(PolicyCall()), 1u);
  EXPECT_EQ(log().Count(FileCall(SetXAttrProc)) + log().Count(FileCall(RemoveXAttrProc)), 0u);
}

TEST_P(XAttrsTest, ThePoliciesOfAMissingFileFailWithTheLineOfTheirForm) {
  test::LogCapture capture(Module::Client, TraceLevel::kDebug);
  const Fid missing = {file_.cid, file_.cinum + 1000, 1};
  EXPECT_EQ(calls().GetXAttr(missing, kPolicy).status(), ESTALE);

  const std::string line =
      "GetAttr failed for Fid " + missing.ToString() + " with err: " + std::to_string(ESTALE);
  const bool blocking = GetParam() == test::Form::kBlocking;
  EXPECT_EQ(capture.Contains("GetSecurityPolicyNames: " + line), !blocking);
  EXPECT_TRUE(capture.Contains(line));
  EXPECT_EQ(log().Count(PolicyCall()), 0u);
}

TEST_P(XAttrsTest, PoliciesSetByAnotherClientAreAskedAboutOnce) {
  const uint32_t composite = cluster_.policy().CompositeIdOf({pci_, pii_});
  files().Edit("/f", [&](AttrMsg& attr) { attr.set_compositepolicyid(composite); });
  for (int i = 0; i < 2; ++i)
    EXPECT_THAT(calls().GetXAttr(file_, kPolicy), IsOkAndHolds("pci,pii"));
  EXPECT_THAT(log().Procedures(PolicyCall()),
              ElementsAre(GetCompositePolicyIdListProc, LookupSecurityPolicyProc,
                          LookupSecurityPolicyProc));
}

TEST_P(XAttrsTest, ASetGoesByIdsOnlyWhenAllAreKnown) {
  const auto last_set = [&] {
    return log().Last(PolicyCall()).As<GetCompositePolicyIdRequest>().compositepolicyinfos(0);
  };
  ASSERT_OK(calls().SetXAttr(file_, kPolicy, "pii"));
  ASSERT_OK(calls().SetXAttr(file_, kPolicy, "pii,pci"));
  EXPECT_THAT(last_set().policynames(), ElementsAre("pii", "pci"));
  EXPECT_THAT(last_set().policyids(), IsEmpty());

  ASSERT_OK(calls().SetXAttr(file_, kPolicy, "pci,pii"));
  EXPECT_THAT(last_set().policynames(), IsEmpty());
  EXPECT_THAT(last_set().policyids(), ElementsAre(pci_, pii_));
}

TEST_P(XAttrsTest, SeventeenPoliciesAreNeverCachedAsASet) {
  std::vector<std::string> names;
  for (int i = 0; i < 17; ++i) {
    cluster_.policy().Add({.name = names.emplace_back("p" + std::to_string(i))});
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_OK(calls().SetXAttr(file_, kPolicy, Join(names, ",")));
    EXPECT_THAT(calls().GetXAttr(file_, kPolicy), IsOkAndHolds(Join(names, ",")));
  }
  EXPECT_THAT(log().Procedures(PolicyCall()), ElementsAre(6, 7, 6, 7));
}

TEST_P(XAttrsTest, ARefusedPolicyIsAuditedAndChangesNothing) {
  const uint32_t sealed = cluster_.policy().Add({.name = "sealed", .allow_tagging = false});
  ASSERT_OK(calls().SetXAttr(file_, kPolicy, "pii"));
  const uint32_t before = CompositeIdOfFile();
  log().Clear();

  EXPECT_EQ(calls().SetXAttr(file_, kPolicy, "pci,sealed"), kErrTaggingNotAllowed);
  ASSERT_THAT(log().Procedures(FileCall()), ElementsAre(ExternalAuditProc));
  const auto event = log().Last(FileCall()).As<ExternalAuditRequest>().setattraudit();
  EXPECT_EQ(event.policyname(), "sealed");
  EXPECT_EQ(event.policyid(), static_cast<int32_t>(sealed));
  EXPECT_EQ(event.error(), kErrTaggingNotAllowed);

  faults().Add(PolicyCall(), Fault().Answer(0));  // Success without a composite id.
  faults().Add(FileCall(ExternalAuditProc), Fault().Answer(EPERM));
  EXPECT_EQ(calls().SetXAttr(file_, kPolicy, "pci"), EACCES);
  EXPECT_EQ(calls().SetXAttr(file_, kPolicy, ",,"), EINVAL);
  EXPECT_EQ(CompositeIdOfFile(), before);
}

class PoliciesTest : public XAttrsTest {};

TEST_F(PoliciesTest, ANameMayHaveOneCharacterMoreForALookupThanForSetting) {
  const std::string name(127, 'n');
  cluster_.policy().Add({.name = name});
  const uint32_t longer = cluster_.policy().Add({.name = name + "n"});
  EXPECT_OK(FilePolicies(client()).SetSecurityPolicy(file_, name));
  EXPECT_EQ(FilePolicies(client()).SetSecurityPolicy(file_, name + "n"), EINVAL);

  PolicyIds ids;
  EXPECT_EQ(PolicyLookup(client()).FillSecurityPolicyIds(name + "n," + name + "nn", &ids), EINVAL);
  EXPECT_THAT(ids, ElementsAre(longer));
}

TEST_F(PoliciesTest, AnEmptyAnswerFailsALookupWithWhatItHasSoFar) {
  PolicyIds ids;
  ASSERT_OK(test::Await(async::FillSecurityPolicyIds, &client(), "pii", &ids, nullptr));
  faults().Add(PolicyCall(), Fault().Answer(0), standin::kAlways);
  EXPECT_EQ(test::Await(async::FillSecurityPolicyIds, &client(), "pii,pci", &ids, nullptr), EINVAL);
  EXPECT_THAT(ids, ElementsAre(pii_, pii_));

  std::string names;
  uint32_t count = 0;
  EXPECT_EQ(PolicyLookup(client()).FillSecurityPolicyNames(PolicyIds{pii_, pci_}, &names, &count),
            EINVAL);
  EXPECT_EQ(names, "pii");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(test::Await(async::FillCompositePolicyIds, &client(), 5u, &ids, nullptr), EACCES);
}

// The server answers an unknown policy with ENOENT, which must end the lookup rather than be
// waited out as a server that is not ready yet.
TEST_F(PoliciesTest, AnUnknownPolicyEndsTheLookupWithENOENT) {
  PolicyIds ids;
  EXPECT_EQ(test::Await(async::FillSecurityPolicyIds, &client(), "pii,unknown", &ids, nullptr),
            ENOENT);
  EXPECT_THAT(ids, ElementsAre(pii_));

  AsyncResult blocking;
  std::thread caller([&] {
    PolicyIds found;
    const Status status = PolicyLookup(client()).FillSecurityPolicyIds("unknown,pci", &found);
    EXPECT_THAT(found, IsEmpty());
    std::string names;
    uint32_t count = 0;
    EXPECT_EQ(PolicyLookup(client()).FillSecurityPolicyNames(PolicyIds{pci_, 999}, &names, &count),
              ENOENT);
    EXPECT_EQ(names, "pci");
    AsyncResult::Callback(&blocking, status.code());
  });
  if (!test::Eventually([&] { return blocking.done(); })) {
    ADD_FAILURE() << "the blocking lookup of an unknown policy never ended";
    std::abort();  // The caller cannot be stopped; its test must not pass on or hang.
  }
  caller.join();
  EXPECT_EQ(blocking.Wait(), ENOENT);
  EXPECT_EQ(log().Count(PolicyCall(LookupSecurityPolicyProc)), 5u);
}

TEST_F(PoliciesTest, SettingByIdsNamesThePolicyAtFault) {
  const uint32_t sealed = cluster_.policy().Add({.name = "sealed", .allow_tagging = false});
  FilePolicies policies(client());
  uint32_t refused = 0;
  ASSERT_OK(policies.SetSecurityPolicy(file_, PolicyIds{pci_}, &refused));
  EXPECT_EQ(policies.SetSecurityPolicy(file_, PolicyIds{pii_, sealed}, &refused),
            kErrTaggingNotAllowed);
  EXPECT_EQ(refused, sealed);
  EXPECT_THAT(cluster_.policy().PoliciesOf(CompositeIdOfFile()), ElementsAre(pci_));

  ASSERT_OK(policies.SetSecurityPolicy(file_, PolicyIds{}, nullptr));
  EXPECT_EQ(CompositeIdOfFile(), 0u);
}

}  // namespace
}  // namespace vorn::fs

/*
 * Asks a cluster's policy service for policies and composite ids, over a connection to its CLDB
 * node, and checks the replies. Policies are added to the cluster directly; then Compose turns
 * names or ids into one composite id, and Expand turns such an id back into its members. Send
 * makes each request come from uid 1001, which is what the taggers of a policy are held against.
 */
#include "standin/policy/policy_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/status_codes.h"
#include "proto/policyserver.pb.h"
#include "standin/cluster.h"
#include "standin/net/caller.h"

namespace vorn::standin {
namespace {

using ::testing::ElementsAre;

class PolicyServiceTest : public ::testing::Test {
 protected:
  template <typename Reply, typename Request>
  Reply Send(uint16_t procedure, Request request) {
    // Changes a copy, so a test can extend its own request and send it again. A refusal is a
    // status in the reply, and the exchange itself is expected to succeed even then.
    request.mutable_creds()->set_uid(1001);
    Reply reply;
    EXPECT_EQ(caller_.Call(fs::PolicyServerProgramId, procedure, request, &reply).code(), 0);
    return reply;
  }

  fs::GetCompositePolicyIdResponse Compose(const std::vector<std::string>& names,
                                           const std::vector<uint32_t>& ids = {}) {
    fs::GetCompositePolicyIdRequest request;
    fs::CompositePolicyInfo* set = request.add_compositepolicyinfos();
    set->mutable_policynames()->Add(names.begin(), names.end());
    set->mutable_policyids()->Add(ids.begin(), ids.end());
    return Send<fs::GetCompositePolicyIdResponse>(fs::GetCompositePolicyIdProc, request);
  }

  fs::GetCompositePolicyIdListResponse Expand(uint32_t composite_id) {
    fs::GetCompositePolicyIdListRequest request;
    request.set_compositepolicyid(composite_id);
    request.set_numcompositeids(1);
    return Send<fs::GetCompositePolicyIdListResponse>(fs::GetCompositePolicyIdListProc, request);
  }

  // Comes first, as the members below are initialised from it, in the order of their declaration.
  Cluster cluster_;
  Caller caller_{cluster_.cldb_node().endpoint()};
  const uint32_t pii_ = cluster_.policy().Add({.name = "pii"});
  const uint32_t legal_ = cluster_.policy().Add({.name = "legal", .taggers = {1001}});
};

TEST_F(PolicyServiceTest, LooksPoliciesUpByIdAndByName) {
  fs::LookupSecurityPolicyRequest request;
  request.add_policyids(legal_);
  request.add_policynames("pii");
  const auto found = Send<fs::LookupSecurityPolicyResponse>(fs::LookupSecurityPolicyProc, request);
  ASSERT_EQ(found.properties_size(), 2);
  EXPECT_EQ(found.properties(0).policyname(), "legal");
  EXPECT_EQ(found.properties(1).policyid(), pii_);

  // The request still holds legal and pii, and one unknown name fails the lookup as a whole.
  request.add_policynames("unknown");
  EXPECT_EQ(Send<fs::LookupSecurityPolicyResponse>(fs::LookupSecurityPolicyProc, request).status(),
            ENOENT);
}

TEST_F(PolicyServiceTest, OneSetHasOneCompositeIdHoweverItIsNamed) {
  const auto by_name = Compose({"legal", "pii"});
  ASSERT_EQ(by_name.status(), 0);
  EXPECT_EQ(by_name.policyprops_size(), 2);
  const uint32_t id = by_name.retcompositepolicyinfo(0).compositepolicyid();
  // Neither the order, the repeated pii nor the use of ids makes another set.
  EXPECT_EQ(Compose({}, {pii_, legal_, pii_}).retcompositepolicyinfo(0).compositepolicyid(), id);
  EXPECT_NE(Compose({"pii"}).retcompositepolicyinfo(0).compositepolicyid(), id);

  const auto expanded = Expand(id);
  ASSERT_EQ(expanded.compositepolicyinfo_size(), 1);
  EXPECT_THAT(expanded.compositepolicyinfo(0).policyids(), ElementsAre(legal_, pii_));
  EXPECT_EQ(Expand(id + 100).status(), EINVAL);
}

TEST_F(PolicyServiceTest, ARefusalNamesThePolicyThatCausedIt) {
  cluster_.policy().Add({.name = "retired", .allow_tagging = false});
  cluster_.policy().Add({.name = "theirs", .taggers = {1002}});
  const std::pair<std::string, int> kCases[] = {
      {"retired", fs::kErrTaggingNotAllowed}, {"theirs", EACCES}, {"unknown", EINVAL}};
  for (const auto& [name, status] : kCases) {
    // pii alone can be composed, so the second name causes the failure, and no composite id comes
    // back for the rest. retired does not allow tagging, and theirs admits 1002 but not the sender
    // 1001.
    const auto reply = Compose({"pii", name});
    EXPECT_EQ(reply.status(), status);
    EXPECT_EQ(reply.failedpolicyprop().policyname(), name);
    EXPECT_TRUE(reply.retcompositepolicyinfo().empty());
  }
}

}  // namespace
}  // namespace vorn::standin

#include "net/admission_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Admission = AdmissionPolicy::Admission;

// A connection that writes down its eviction.
struct FakeAdmitted : AdmittedConnection {
  explicit FakeAdmitted(std::string n, std::vector<std::string>* log) : name(n), evicted(log) {}
  void Evict() override { evicted->push_back(name); }
  std::string name;
  std::vector<std::string>* evicted;
};

// Full, the oldest unpaired connection makes room; paired ones are never pushed out, and when
// every one has paired the newcomer is refused.
TEST(AdmissionPolicyTest, TheOldestUnpairedMakesRoom) {
  std::vector<std::string> evicted;
  FakeAdmitted a("a", &evicted), b("b", &evicted), c("c", &evicted), d("d", &evicted),
      e("e", &evicted);
  AdmissionPolicy policy(3);
  EXPECT_EQ(policy.limit(), 3u);
  EXPECT_EQ(policy.Admit(&a), Admission::kAdmitted);
  EXPECT_EQ(policy.Admit(&b), Admission::kAdmitted);
  EXPECT_EQ(policy.Admit(&c), Admission::kAdmitted);
  policy.MarkPaired(&a);
  EXPECT_EQ(policy.Admit(&d), Admission::kMadeRoom);
  EXPECT_EQ(evicted, std::vector<std::string>{"b"}) << "the oldest unpaired, not the paired a";
  EXPECT_EQ(policy.size(), 3u);
  policy.MarkPaired(&c);
  policy.MarkPaired(&d);
  EXPECT_EQ(policy.Admit(&e), Admission::kRefused);
  EXPECT_EQ(evicted, std::vector<std::string>{"b"});
  policy.Remove(&b);  // its session ends after the eviction: harmless
  policy.Remove(&c);
  EXPECT_EQ(policy.size(), 2u);
  EXPECT_EQ(policy.Admit(&e), Admission::kAdmitted);
  policy.Remove(&a);
  policy.Remove(&d);
  policy.Remove(&e);
  EXPECT_EQ(policy.size(), 0u);
}

TEST(AdmissionPolicyTest, TheLimitFitsTheDescriptors) {
  EXPECT_EQ(FitClientLimitToDescriptors(1), 1u);
  const std::size_t fitted = FitClientLimitToDescriptors(1000000);
  EXPECT_GE(fitted, 1u);
  EXPECT_LE(fitted, 1000000u);
}

}  // namespace

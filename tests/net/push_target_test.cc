#include "net/push_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/session_harness.h"

namespace {

using session_harness::RecordingTransport;

TEST(PushTargetTest, DocumentsGoToTheNewestPairedOpenSession) {
  PushTarget t;
  RecordingTransport first, second, unpaired;
  t.SendDocument("a", 1);  // nobody paired: goes nowhere
  t.Paired(&first);
  t.SendDocument("b", 1);
  t.Paired(&second);
  t.SendDocument("c", 1);
  EXPECT_EQ(first.sent(), std::vector<std::string>{"b"});
  EXPECT_EQ(second.sent(), std::vector<std::string>{"c"});
  EXPECT_EQ(unpaired.sent(), std::vector<std::string>{}) << "a bare connect changes nothing";

  t.Withdraw(&second);
  t.SendDocument("d", 1);
  EXPECT_EQ(first.sent(), (std::vector<std::string>{"b", "d"}))
      << "the newest paired session that is still open takes over";
  t.Withdraw(&first);
  EXPECT_EQ(t.Target(), nullptr) << "never to a closed connection";
  t.Withdraw(&unpaired);  // never paired: harmless
}

TEST(PushTargetTest, AStalledClientGetsNoFurtherPushesButStillItsReply) {
  PushTarget t;
  RecordingTransport slow;
  t.Paired(&slow);
  slow.set_stall(true);
  t.SendDocument("a", 1);
  slow.set_stall(false);
  t.SendDocument("b", 1);
  EXPECT_EQ(slow.sent(), std::vector<std::string>{});
  EXPECT_EQ(t.Target(), nullptr);
  int error = 0;
  EXPECT_TRUE(t.SendReply(&slow, "q", 1, &error));
  EXPECT_EQ(slow.sent(), std::vector<std::string>{"q"});
  t.Withdraw(&slow);
}

}  // namespace

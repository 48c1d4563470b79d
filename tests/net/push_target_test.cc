#include "net/push_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A transport that keeps what it was handed, or stalls on request.
struct RecordingTransport : SessionTransport {
  bool Send(const char* data, std::size_t length, bool* stalled) override {
    if (stall) {
      *stalled = true;
      return false;
    }
    sent.emplace_back(data, length);
    return true;
  }
  std::vector<std::string> sent;
  bool stall = false;
};

TEST(PushTargetTest, DocumentsGoToTheNewestPairedOpenSession) {
  PushTarget& t = PushTarget::Instance();
  RecordingTransport first, second, unpaired;
  t.SendDocument("a", 1);  // nobody paired: goes nowhere
  t.Paired(&first);
  t.SendDocument("b", 1);
  t.Paired(&second);
  t.SendDocument("c", 1);
  EXPECT_EQ(first.sent, std::vector<std::string>{"b"});
  EXPECT_EQ(second.sent, std::vector<std::string>{"c"});
  EXPECT_EQ(unpaired.sent, std::vector<std::string>{}) << "a bare connect changes nothing";

  t.Withdraw(&second);
  t.SendDocument("d", 1);
  EXPECT_EQ(first.sent, (std::vector<std::string>{"b", "d"}))
      << "the newest paired session that is still open takes over";
  t.Withdraw(&first);
  EXPECT_EQ(t.Target(), nullptr) << "never to a closed connection";
}

TEST(PushTargetTest, AStalledClientGetsNoFurtherPushesButStillItsReply) {
  PushTarget& t = PushTarget::Instance();
  RecordingTransport slow;
  t.Paired(&slow);
  slow.stall = true;
  t.SendDocument("a", 1);
  slow.stall = false;
  t.SendDocument("b", 1);
  EXPECT_EQ(slow.sent, std::vector<std::string>{});
  EXPECT_EQ(t.Target(), nullptr);
  int error = 0;
  EXPECT_TRUE(t.SendReply(&slow, "q", 1, &error));
  EXPECT_EQ(slow.sent, std::vector<std::string>{"q"});
  t.Withdraw(&slow);
}

}  // namespace

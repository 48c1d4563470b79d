// The log limiter on a clock the test moves: which lines of a key go through, when a window's
// summary comes, and how limited lines reach the log.
#include "log/log_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using skylog::LogLimiter;
using testing_support::LogCapture;

class LogLimiterTest : public ::testing::Test {
 protected:
  // A limiter of `lines` lines per 5 s window on the test's clock.
  std::unique_ptr<LogLimiter> Make(int lines, std::size_t max_keys = 4096) {
    return std::make_unique<LogLimiter>(lines, 5s, max_keys, [this] { return now_; });
  }
  // "key xN/S" for each summary.
  static std::vector<std::string> Texts(const std::vector<LogLimiter::Summary>& summaries) {
    std::vector<std::string> out;
    for (const auto& s : summaries) {
      out.push_back(s.key + " x" + std::to_string(s.held_back) + "/" + std::to_string(s.seconds));
    }
    return out;
  }
  // Which of `keys`, offered in order, go through; summaries given on the way land in closed_.
  std::string Offer(LogLimiter& limiter, const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += limiter.ShouldLog(k, &closed_) ? "+" : "-";
    return out;
  }

  LogLimiter::Clock::time_point now_{};
  std::vector<LogLimiter::Summary> closed_;
};

TEST_F(LogLimiterTest, EachKeyHasItsOwnFewLinesPerWindow) {
  auto limiter = Make(2);
  EXPECT_EQ(Offer(*limiter, {"a", "a", "a", "b", "a", "b", "b"}), "++-+-+-");
  now_ += 4999ms;
  EXPECT_EQ(Offer(*limiter, {"a", "c"}), "-+") << "the window is still open";
  EXPECT_TRUE(closed_.empty());
  now_ += 1ms;
  EXPECT_EQ(Offer(*limiter, {"a", "a", "a"}), "++-") << "a new window";
  EXPECT_EQ(Texts(closed_), (std::vector<std::string>{"a x3/5", "b x1/5"}))
      << "the next line of any key brings the summaries of closed windows";
}

TEST_F(LogLimiterTest, ASummaryComesWhenTheWindowHasClosedAndOnlyIfLinesWereHeldBack) {
  auto limiter = Make(1);
  EXPECT_EQ(Offer(*limiter, {"quiet", "loud", "loud", "loud"}), "++--");
  now_ += 3s;
  EXPECT_TRUE(limiter->TakeClosed().empty());
  now_ += 2100ms;
  EXPECT_EQ(Texts(limiter->TakeClosed()), std::vector<std::string>{"loud x2/5"});
  EXPECT_TRUE(limiter->TakeClosed().empty()) << "each summary once";
  now_ += 60s;
  EXPECT_EQ(Offer(*limiter, {"loud"}), "+");
  EXPECT_TRUE(closed_.empty());
}

TEST_F(LogLimiterTest, ASummaryTakenLateSaysHowLongItCovers) {
  auto limiter = Make(1);
  Offer(*limiter, {"k", "k"});
  now_ += 42s;
  EXPECT_EQ(Texts(limiter->TakeClosed()), std::vector<std::string>{"k x1/42"});
}

TEST_F(LogLimiterTest, AFloodOfKeysSharesOneWindow) {
  auto limiter = Make(1, 3);
  EXPECT_EQ(Offer(*limiter, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6",
                             "10.0.0.1"}),
            "++++---");
  now_ += 5s;
  EXPECT_EQ(Texts(limiter->TakeClosed()),
            (std::vector<std::string>{"10.0.0.1 x1/5", "other peers x2/5"}));
}

TEST_F(LogLimiterTest, ResetForgetsEveryWindow) {
  auto limiter = Make(1);
  EXPECT_EQ(Offer(*limiter, {"a", "a"}), "+-");
  limiter->Reset();
  EXPECT_EQ(Offer(*limiter, {"a", "a"}), "+-");
  now_ += 5s;
  EXPECT_EQ(Texts(limiter->TakeClosed()), std::vector<std::string>{"a x1/5"});
}

TEST(LogLimiterTextTest, SummaryLine) {
  EXPECT_EQ(LogLimiter::SummaryText({"web: rejected a request from 192.0.2.7", 2995, 5}),
            "web: rejected a request from 192.0.2.7: 2995 similar lines in the last 5 s");
  EXPECT_EQ(LogLimiter::SummaryText({"k", 1, 1}), "k: 1 similar line in the last 1 s");
}

TEST_F(LogLimiterTest, WrittenLinesAndSummariesReachTheLog) {
  LogCapture log;
  auto limiter = Make(1);
  for (int i = 0; i < 4; ++i)
    limiter->Write("* unpaired client 192.0.2.7", "%d FlagStatus 0 > x", i);
  now_ += 5s;
  limiter->WriteClosed();
  EXPECT_TRUE(limiter->Write("* unpaired client 192.0.2.7", "%s", "again"));
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{
                "0 FlagStatus 0 > x",
                "* unpaired client 192.0.2.7: 3 similar lines in the last 5 s", "again"}));
}

// A received line and the lines it causes go through, or are held back, as one; the summary of
// a closed window goes before the line that found it closed, kept in order with the rest.
TEST_F(LogLimiterTest, LimitedLinesGoThroughAsOne) {
  LogCapture log;
  auto limiter = Make(1);
  for (int i = 0; i < 3; ++i) {
    skylog::DeferredLines deferred;
    skylog::LimitedLines limited(*limiter, "peer");
    EXPECT_EQ(limited.written(), i == 0) << i;
    WriteLog("%d FlagStatus 0 > zz", i);
    WriteLog("* unknow command");
  }
  now_ += 5s;
  {
    skylog::DeferredLines deferred;
    skylog::LimitedLines limited(*limiter, "peer");
    WriteLog("3 FlagStatus 0 > zz");
  }
  WriteLog("not limited");
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"0 FlagStatus 0 > zz", "* unknow command",
                                                      "peer: 2 similar lines in the last 5 s",
                                                      "3 FlagStatus 0 > zz", "not limited"}));
}

TEST(UnpairedPeersTest, OneLinePerAddressInFiveSeconds) {
  LogCapture log;
  const std::string a = skylog::UnpairedClientKey("192.0.2.77");
  const std::string b = skylog::UnpairedClientKey("192.0.2.78");
  EXPECT_EQ(a, "* unpaired client 192.0.2.77");
  EXPECT_TRUE(skylog::Limited(a, "%s", "first of a"));
  EXPECT_FALSE(skylog::Limited(a, "%s", "second of a"));
  EXPECT_TRUE(skylog::Limited(b, "%s", "first of b"));
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"first of a", "first of b"}));
}

}  // namespace

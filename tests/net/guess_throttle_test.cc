#include "net/guess_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Clock = GuessThrottle::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

class GuessThrottleTest : public testing::Test {
 protected:
  // One line of an unpaired connection of `address` arriving `at` after the start, asking again
  // whenever told to, and judged a wrong token once it is: how long it waited.
  milliseconds Guess(const std::string& address, milliseconds at, bool* log = nullptr) {
    Clock::time_point asked = start_ + at;
    for (Clock::time_point turn; (turn = throttle_.TakeTurn(address, this, asked)) != asked;) {
      asked = turn;
    }
    const GuessThrottle::Verdict v = throttle_.WrongGuess(address, asked);
    if (log) *log = v.log;
    return std::chrono::duration_cast<milliseconds>(asked - (start_ + at));
  }
  GuessThrottle throttle_;
  const Clock::time_point start_ = Clock::now();
};

// One connection's lines: the free guesses and the first past them at once, then one a second;
// never longer, so the right secret is never more than a second away.
TEST_F(GuessThrottleTest, FreeGuessesThenOneASecond) {
  milliseconds at(0);
  for (int i = 0; i < 40; ++i) {
    const milliseconds wait = Guess("10.0.0.7", at);
    EXPECT_EQ(wait, i <= GuessThrottle::kFreeGuesses ? milliseconds(0) : milliseconds(1000))
        << "guess " << i + 1;
    at += wait;
  }
}

// Three connections of one address send a line at the same moment: one is judged, the others
// are told to ask again when their turns come, a second apart, and are judged then in the order
// they began to wait, so more connections buy no more guesses. Another address is not held up.
TEST_F(GuessThrottleTest, ParallelConnectionsOfOneAddressTakeOneTurnASecond) {
  for (int i = 0; i < GuessThrottle::kFreeGuesses; ++i) Guess("10.0.0.7", milliseconds(0));
  const int a = 0, b = 0, c = 0;
  const Clock::time_point now = start_;
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", &a, now), now);
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", &b, now) - now, milliseconds(1000));
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", &c, now + milliseconds(1)) - now, milliseconds(1001));
  const Clock::time_point later = now + milliseconds(1000);
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", &c, later) - later, milliseconds(1000))
      << "b waited first";
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", &b, later), later);
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", &c, later + milliseconds(1)) - later,
            milliseconds(1000));
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", &a, later + milliseconds(2)) - later,
            milliseconds(1002));
  const Clock::time_point third = later + milliseconds(1000);
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", &a, third) - third, milliseconds(1000))
      << "a's next line waits behind c";
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", &c, third), third);
  EXPECT_EQ(Guess("10.0.0.8", milliseconds(0)), milliseconds(0));
}

// Twelve wrong lines, each on a connection that closes before its turn comes, leave no turns
// behind: the right secret sent next waits a second at most when they said they left, and a
// turn past the time their places are kept when they went without a word.
TEST_F(GuessThrottleTest, TurnsDoNotOutliveTheirConnections) {
  for (const bool said_so : {true, false}) {
    SCOPED_TRACE(said_so ? "the connections left" : "the connections went silent");
    GuessThrottle throttle;
    int connections[12];
    for (int i = 0; i < 12; ++i) {
      const Clock::time_point at = start_ + milliseconds(50 * i);
      if (throttle.TakeTurn("127.0.0.1", &connections[i], at) == at) {
        throttle.WrongGuess("127.0.0.1", at);
      } else if (said_so) {
        throttle.Leave("127.0.0.1", &connections[i]);
      }
    }
    const int right = 0;
    const Clock::time_point at = start_ + milliseconds(600);
    Clock::time_point asked = at;
    for (Clock::time_point turn; (turn = throttle.TakeTurn("127.0.0.1", &right, asked)) != asked;) {
      asked = turn;
    }
    EXPECT_LE(asked - at,
              said_so ? GuessThrottle::kTurn : GuessThrottle::kWaiterMemory + GuessThrottle::kTurn);
  }
}

// A connection that streams wrong lines, asking again the moment each is judged, does not keep
// a connection of its address that sends one line waiting for more than two turns.
TEST_F(GuessThrottleTest, AStreamingConnectionCannotStarveAnother) {
  const int streamer = 0, newcomer = 0;
  Clock::time_point streamer_asks = start_;
  const Clock::time_point arrives = start_ + milliseconds(5300);
  Clock::time_point newcomer_asks = arrives;
  for (int steps = 0; steps < 1000; ++steps) {
    if (streamer_asks <= newcomer_asks) {
      const Clock::time_point turn = throttle_.TakeTurn("127.0.0.1", &streamer, streamer_asks);
      if (turn == streamer_asks) throttle_.WrongGuess("127.0.0.1", turn);
      streamer_asks = turn;
    } else {
      const Clock::time_point turn = throttle_.TakeTurn("127.0.0.1", &newcomer, newcomer_asks);
      if (turn == newcomer_asks) {
        EXPECT_LE(turn - arrives, 2 * GuessThrottle::kTurn);
        return;
      }
      newcomer_asks = turn;
    }
  }
  ADD_FAILURE() << "the newcomer's line was never judged";
}

TEST_F(GuessThrottleTest, AQuietMinuteStartsTheCountAgain) {
  milliseconds at(0);
  for (int i = 0; i < 7; ++i) at += Guess("10.0.0.7", at);
  EXPECT_GT(Guess("10.0.0.7", at), milliseconds(0));
  EXPECT_EQ(Guess("10.0.0.7", at + seconds(100)), milliseconds(0))
      << "a minute after the last guess the count is forgotten";
}

TEST_F(GuessThrottleTest, SaysSoOncePerAddressAndMinute) {
  bool log = false;
  int logged = 0;
  milliseconds at(0);
  for (int i = 0; i < 70; ++i) {
    at += Guess("10.0.0.7", at, &log);
    logged += log;
  }
  EXPECT_EQ(logged, 2) << "the waits ran " << at.count() << " ms: one line, then one a minute on";
  Guess("10.0.0.8", milliseconds(0));
  int other = 0;
  for (int i = 0; i < 6; ++i) {
    Guess("10.0.0.8", milliseconds(1), &log);
    other += log;
  }
  EXPECT_EQ(other, 1);
}

TEST_F(GuessThrottleTest, RemembersABoundedNumberOfAddresses) {
  for (std::size_t i = 0; i < GuessThrottle::kMaxAddresses + 100; ++i) {
    Guess("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
              std::to_string(i % 256),
          milliseconds(i));
  }
  EXPECT_LE(throttle_.size(), GuessThrottle::kMaxAddresses);
}

}  // namespace

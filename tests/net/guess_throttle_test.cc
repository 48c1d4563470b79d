#include "net/guess_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Clock = GuessThrottle::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

class GuessThrottleTest : public testing::Test {
 protected:
  // One line of an unpaired connection of `address` arriving `at` after the start, judged a
  // wrong token once its turn comes: how long it waited.
  milliseconds Guess(const std::string& address, milliseconds at, bool* log = nullptr) {
    const Clock::time_point turn = throttle_.TakeTurn(address, start_ + at);
    const GuessThrottle::Verdict v = throttle_.WrongGuess(address, turn);
    if (log) *log = v.log;
    return std::chrono::duration_cast<milliseconds>(turn - (start_ + at));
  }
  GuessThrottle throttle_;
  const Clock::time_point start_ = Clock::now();
};

TEST_F(GuessThrottleTest, FiveFreeGuessesThenWaitsThatDoubleUpToTheLongest) {
  const milliseconds expected[] = {
      milliseconds(0),    milliseconds(0),     milliseconds(0),     milliseconds(0),
      milliseconds(0),    milliseconds(1000),  milliseconds(2000),  milliseconds(4000),
      milliseconds(8000), milliseconds(16000), milliseconds(30000), milliseconds(30000),
  };
  // Each line comes once the previous one has been judged, as one connection's would.
  milliseconds at(0);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const milliseconds wait = Guess("10.0.0.7", at);
    EXPECT_EQ(wait, expected[i]) << "guess " << i + 1;
    at += wait;
  }
}

TEST_F(GuessThrottleTest, ParallelConnectionsOfOneAddressQueueBehindEachOther) {
  for (int i = 0; i < GuessThrottle::kFreeGuesses; ++i) Guess("10.0.0.7", milliseconds(0));
  // Three fresh connections send a line at the same moment: each waits for the one before it,
  // so more connections buy no more guesses.
  const Clock::time_point now = start_;
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", now) - now, milliseconds(1000));
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", now) - now, milliseconds(3000));
  EXPECT_EQ(throttle_.TakeTurn("10.0.0.7", now) - now, milliseconds(7000));
  // Another address is not held up.
  EXPECT_EQ(Guess("10.0.0.8", milliseconds(0)), milliseconds(0));
}

TEST_F(GuessThrottleTest, AQuietMinuteOrAPairingStartsTheCountAgain) {
  milliseconds at(0);
  for (int i = 0; i < 6; ++i) at += Guess("10.0.0.7", at);
  EXPECT_GT(Guess("10.0.0.7", at), milliseconds(0));
  EXPECT_EQ(Guess("10.0.0.7", at + seconds(100)), milliseconds(0))
      << "a minute after the last guess the count is forgotten";

  for (int i = 0; i < 5; ++i) Guess("10.0.0.9", seconds(0));
  throttle_.Paired("10.0.0.9");
  EXPECT_EQ(Guess("10.0.0.9", seconds(1)), milliseconds(0));
}

TEST_F(GuessThrottleTest, SaysSoOncePerAddressAndMinute) {
  bool log = false;
  int logged = 0;
  milliseconds at(0);
  for (int i = 0; i < 12; ++i) {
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

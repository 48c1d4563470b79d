#include "net/log_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"

namespace {

// Lines handed over by several threads are all written, and each thread's in its own order.
TEST(LogWriterTest, EveryLineIsWrittenAndEachThreadsInOrder) {
  testing_support::LogCapture log;
  constexpr int kThreads = 4, kBatches = 100;
  {
    LogWriter writer;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        for (int b = 0; b < kBatches; ++b) {
          skylog::DeferredLines kept;
          WriteLog("t%d b%d one", t, b);
          WriteLog("t%d b%d two", t, b);
          writer.Post(kept.Take());
        }
      });
    }
    for (auto& th : threads) th.join();
    writer.Drain();
    EXPECT_EQ(log.Messages().size(), static_cast<std::size_t>(kThreads * kBatches * 2));
  }
  std::vector<int> next(kThreads, 0);  // per thread: the next line expected, counting by halves
  for (const std::string& m : log.Messages()) {
    int t = 0, b = 0;
    char which[8] = "";
    ASSERT_EQ(std::sscanf(m.c_str(), "t%d b%d %7s", &t, &b, which), 3) << m;
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(b * 2 + (std::string(which) == "two" ? 1 : 0), next[t]) << m;
    next[t] = b * 2 + (std::string(which) == "two" ? 1 : 0) + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kBatches * 2) << t;
}

TEST(LogWriterTest, LogStampsWithTheCallersRedactionsAndTheEndWritesTheRest) {
  testing_support::LogCapture log;
  {
    LogWriter writer;
    skylog::ScopedRedaction redaction("secret", "******");
    writer.Log("a secret line");
    writer.Post(skylog::KeptLines{});  // nothing to write
  }                                    // the writer's end writes what was handed over
  const std::vector<std::string> lines = testing_support::ReadLines(log.path());
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_GT(lines[0].size(), 20u) << "a stamp, then the message";
  EXPECT_EQ(lines[0].substr(20), " a ****** line");
}

}  // namespace

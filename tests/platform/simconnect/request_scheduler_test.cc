#include "platform/simconnect/request_scheduler.h"

#include <gtest/gtest.h>

namespace {

using simconnect::RequestScheduler;

// Runs frames at 10 Hz from `from` to `to` seconds; returns the times request `id` fired.
std::vector<double> Fires(RequestScheduler* s, DWORD id, double from, double to) {
  std::vector<double> times;
  for (int f = static_cast<int>(from * 10); f <= static_cast<int>(to * 10); ++f) {
    for (const auto& due : s->TakeDue(f / 10.0)) {
      if (due.request_id == id) times.push_back(f / 10.0);
    }
  }
  return times;
}

TEST(RequestSchedulerTest, OnceFiresOnceThenIsGone) {
  RequestScheduler s;
  s.Add(0x400001, 5, 0, SIMCONNECT_PERIOD_ONCE, 0, 0, 0.0);
  EXPECT_EQ(Fires(&s, 0x400001, 0, 10), std::vector<double>{0.0});
  EXPECT_TRUE(s.empty());
}

TEST(RequestSchedulerTest, SecondPeriodWithIntervalFiresAtOnceThenEveryNPlusOneSeconds) {
  RequestScheduler s;
  s.Add(0, 0, 0, SIMCONNECT_PERIOD_SECOND, 5, 0, 0.0);
  EXPECT_EQ(Fires(&s, 0, 0, 19), (std::vector<double>{0.0, 6.0, 12.0, 18.0}));
}

TEST(RequestSchedulerTest, SameIdReplacesAndNeverStops) {
  RequestScheduler s;
  s.Add(0, 0, 0, SIMCONNECT_PERIOD_SECOND, 5, 0, 0.0);
  Fires(&s, 0, 0, 3);
  s.Add(0, 0, 0, SIMCONNECT_PERIOD_SECOND, 0, 0, 3.5);
  EXPECT_EQ(s.size(), 1u);
  EXPECT_EQ(Fires(&s, 0, 3.5, 6), (std::vector<double>{3.5, 4.5, 5.5}));
  s.Add(0, 0, 0, SIMCONNECT_PERIOD_NEVER, 0, 0, 6.0);
  EXPECT_TRUE(s.empty());
}

TEST(RequestSchedulerTest, LimitAndFramePeriods) {
  RequestScheduler s;
  s.Add(1, 0, 0, SIMCONNECT_PERIOD_SECOND, 0, 2, 0.0);
  s.Add(2, 0, 0, SIMCONNECT_PERIOD_SIM_FRAME, 2, 0, 0.0);
  EXPECT_EQ(Fires(&s, 1, 0, 5).size(), 2u);
  RequestScheduler f;
  f.Add(2, 0, 0, SIMCONNECT_PERIOD_SIM_FRAME, 2, 0, 0.0);
  EXPECT_EQ(Fires(&f, 2, 0, 0.8), (std::vector<double>{0.0, 0.3, 0.6}));
}

TEST(RequestSchedulerTest, FramePeriodsCountFramesAndNeverBurst) {
  RequestScheduler s;
  s.Add(0x400002, 6, 0, SIMCONNECT_PERIOD_SIM_FRAME, 3, 0, 0.0);
  auto fired = [&s](std::uint64_t frames) { return s.TakeDue(0.0, frames).size(); };
  EXPECT_EQ(fired(0), 0u) << "a frame request waits for the next frame";
  EXPECT_EQ(fired(1), 1u);  // frame 0
  EXPECT_EQ(fired(3), 0u);  // frames 1 to 3
  EXPECT_EQ(fired(0), 0u) << "no frame ended";
  EXPECT_EQ(fired(1), 1u);  // frame 4
  EXPECT_EQ(fired(40), 1u) << "a link that fell 40 frames behind sends one record, not ten";
  EXPECT_EQ(fired(3), 0u);  // frames 45 to 47
  EXPECT_EQ(fired(1), 1u);  // frame 48
  s.Add(0x400001, 5, 0, SIMCONNECT_PERIOD_ONCE, 0, 0, 0.0);
  EXPECT_EQ(fired(0), 1u) << "between frames the other periods still fire";
}

}  // namespace

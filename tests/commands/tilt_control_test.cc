#include "commands/tilt_control.h"

#include <gtest/gtest.h>

#include "commands/event_table.h"
#include "testing/test_support.h"

namespace {

using testing_support::SimFixture;

class TiltControlTest : public SimFixture {
 protected:
  std::vector<std::string> Axes(std::int32_t a, std::int32_t e, std::int32_t r) {
    return {Transmit(EVENT_AXIS_AILERONS, static_cast<DWORD>(a), 1900000000),
            Transmit(EVENT_AXIS_ELEVATOR, static_cast<DWORD>(e), 1900000000),
            Transmit(EVENT_AXIS_RUDDER, static_cast<DWORD>(r), 1900000000)};
  }
};

TEST_F(TiltControlTest, APingSendsThreeScaledAxes) {
  struct Case {
    const char* line;
    std::int32_t aileron, elevator, rudder;
  };
  const Case cases[] = {
      {"a_ping 50 -25 100", 8192, 4096, 16384},
      {"a_ping 1 1 1", 163, -163, 163},
      {"a_ping -0.5 0 0", -81, 0, 0},
      {"a_ping 150 0 0", 24576, 0, 0},
      {"a_ping 10", 1638, 0, 0},
      {"a_ping", 0, 0, 0},
      {"a_ping 10 x 20", 1638, 0, 0},
      // Open cases: beyond 32 bits the axis saturates; NaN centres it.
      {"a_ping 1e9 -1e9 inf", 2147483647, 2147483647, 2147483647},
      {"a_ping -inf 1e30 nan", -2147483647 - 1, -2147483647, 0},
      {"a_ping -1e999 -13107200 0", -2147483647 - 1, 2147483647, 0},
  };
  for (const Case& c : cases) {
    link_->ClearCalls();
    HandleAccelerometerPing(c.line);
    EXPECT_EQ(Calls(), Axes(c.aileron, c.elevator, c.rudder)) << c.line;
  }
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(TiltControlTest, OnMakesEightCallsOffOneOthersNone) {
  HandleAccelerometer("accelerometer_on");
  const std::vector<std::string> on = {
      "SimConnect_MapClientEventToSimEvent event=79 name=\"AXIS_AILERONS_SET\"",
      "SimConnect_AddClientEventToNotificationGroup group=0 event=79 maskable=1",
      "SimConnect_MapClientEventToSimEvent event=80 name=\"AXIS_ELEVATOR_SET\"",
      "SimConnect_AddClientEventToNotificationGroup group=0 event=80 maskable=1",
      "SimConnect_MapClientEventToSimEvent event=81 name=\"AXIS_RUDDER_SET\"",
      "SimConnect_AddClientEventToNotificationGroup group=0 event=81 maskable=1",
      "SimConnect_SetNotificationGroupPriority group=0 priority=10000000",
      "SimConnect_SetInputGroupState group=0 state=1",
  };
  EXPECT_EQ(Calls(), on);
  link_->ClearCalls();
  HandleAccelerometer("accelerometer_off");
  EXPECT_EQ(Calls(), std::vector<std::string>{"SimConnect_ClearNotificationGroup group=0"});
  link_->ClearCalls();
  HandleAccelerometer("accelerometer_");
  HandleAccelerometer("accelerometer_of");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(TiltControlTest, APingBeforeAnyOnStillTransmits) {
  HandleAccelerometerPing("a_ping 50 0 0");
  EXPECT_EQ(Calls(), Axes(8192, 0, 0));
}

// Centring sends exactly what the line "a_ping 0 0 0" sends.
TEST_F(TiltControlTest, CentringSendsWhatACentringPingSends) {
  HandleAccelerometerPing("a_ping 0 0 0");
  const std::vector<std::string> ping = Calls();
  link_->ClearCalls();
  CentreAxes();
  EXPECT_EQ(Calls(), ping);
  EXPECT_EQ(Calls(), Axes(0, 0, 0));
}

TEST_F(TiltControlTest, OverlongWordKeepsItsNumbers) {
  const std::string line = "a_ping" + std::string(40, 'q') + " 50 -25 100";
  HandleAccelerometerPing(line.c_str());
  EXPECT_EQ(Calls(), Axes(8192, 4096, 16384));
}

}  // namespace

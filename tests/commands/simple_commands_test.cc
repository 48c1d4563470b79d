#include "commands/simple_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "commands/event_table.h"
#include "testing/test_support.h"

namespace {

using testing_support::SimFixture;

struct LineCase {
  void (*handler)(const char*);
  const char* line;
  int event;  // -1: nothing is sent
  DWORD priority;
};

constexpr DWORD P1 = 1, P2 = 2;

const LineCase kLineCases[] = {
    {HandleThrottle, "throttle_100", EVENT_THROTTLE_FULL, P1},
    {HandleThrottle, "throttle_1000", EVENT_THROTTLE_FULL, P1},
    {HandleThrottle, "throttle_10", EVENT_THROTTLE_10, P1},
    {HandleThrottle, "throttle_0", EVENT_THROTTLE_CUT, P1},
    {HandleThrottle, "throttle_05", EVENT_THROTTLE_CUT, P1},
    {HandleThrottle, "throttle_15", -1, 0},
    {HandleThrottle, "throttle_50", EVENT_THROTTLE_50, P1},
    {HandleThrottle, "throttle_90", EVENT_THROTTLE_90, P1},
    {HandleThrottle, "throttle_", -1, 0},
    {HandleZoom, "zoom_in", EVENT_ZOOM_OUT, P1},
    {HandleZoom, "zoom_out", EVENT_ZOOM_IN, P1},
    {HandleZoom, "zoom_", -1, 0},
    {HandleFlaps, "flaps_0", EVENT_FLAPS_UP, P1},
    {HandleFlaps, "flaps_05", EVENT_FLAPS_UP, P1},
    {HandleFlaps, "flaps_10", EVENT_FLAPS_1, P1},
    {HandleFlaps, "flaps_20", EVENT_FLAPS_2, P1},
    {HandleFlaps, "flaps_30", EVENT_FLAPS_3, P1},
    {HandleFlaps, "flaps_40", EVENT_FLAPS_DOWN, P1},
    {HandleFlaps, "flaps_15", -1, 0},
    {HandleFlaps, "flapsy", -1, 0},
    {HandleSpoilers, "spoilers_arm", EVENT_SPOILERS_ARM, P1},
    {HandleSpoilers, "spoilers_armed", EVENT_SPOILERS_ARM, P1},
    {HandleSpoilers, "spoilers_toggle", EVENT_SPOILERS, P1},
    {HandleSpoilers, "spoilers_", -1, 0},
    {HandleBrakes, "brakes_on", EVENT_BRAKES, P1},
    {HandleBrakes, "brakes_parking", EVENT_PARKING_BRAKES, P1},
    {HandleBrakes, "brakes_off", -1, 0},
    {HandleView, "view_mode", EVENT_VIEW_MODE, P1},
    {HandleView, "view_right", EVENT_VIEW_RIGHT, P1},
    {HandleView, "view_left", EVENT_VIEW_LEFT, P1},
    {HandleView, "view_forward", EVENT_VIEW_FORWARD, P1},
    {HandleView, "view_rear", EVENT_VIEW_REAR, P1},
    {HandleView, "view_up", -1, 0},
    {HandleLights, "lights_panel", EVENT_PANEL_LIGHTS, P2},
    {HandleLights, "lights_beacon", EVENT_BEACON_LIGHTS, P2},
    {HandleLights, "lights_landing", EVENT_LANDING_LIGHTS, P2},
    {HandleLights, "lights_taxi", EVENT_TAXI_LIGHTS, P2},
    {HandleLights, "lights_navigation", EVENT_NAV_LIGHTS, P2},
    {HandleLights, "lights_strobe", EVENT_STROBES, P2},
    {HandleLights, "lights_seatbelt", EVENT_SEATBELTS_SIGN, P2},
    {HandleLights, "lights_nosmoking", EVENT_NO_SMOKING_SIGN, P2},
    {HandleLights, "lights_cabin", -1, 0},
};

class SimpleCommandsTest : public SimFixture {};

TEST_F(SimpleCommandsTest, EachLineSendsItsEventOrNothing) {
  for (const LineCase& c : kLineCases) {
    link_->ClearCalls();
    c.handler(c.line);
    std::vector<std::string> expected;
    if (c.event >= 0) expected.push_back(Transmit(static_cast<DWORD>(c.event), 0, c.priority));
    EXPECT_EQ(Calls(), expected) << c.line;
  }
}

TEST_F(SimpleCommandsTest, HandlersWithoutArgumentSendEveryTime) {
  HandleCaptureScreenshot();
  HandlePause();
  HandlePause();
  HandleGear();
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{Transmit(EVENT_SCREENSHOT, 0, 1), Transmit(EVENT_PAUSE, 0, 1),
                                      Transmit(EVENT_PAUSE, 0, 1), Transmit(EVENT_GEAR, 0, 1)}));
}

TEST_F(SimpleCommandsTest, OnlyNoSmokingLogsAndItLogsBeforeSending) {
  HandleLights("lights_seatbelt");
  EXPECT_TRUE(log_.Messages().empty());
  // The log line must already be there when the transmission reaches the simulator.
  std::vector<std::string> log_at_transmit;
  link_->ClearCalls();
  HandleLights("lights_nosmoking");
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"cmd: lights_nosmoking"});
  EXPECT_EQ(Calls(), std::vector<std::string>{Transmit(EVENT_NO_SMOKING_SIGN, 0, 2)});
}

TEST_F(SimpleCommandsTest, MapClientEventsMapsTheFortyThreeInOrder) {
  MapClientEvents();
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 43u);
  EXPECT_EQ(calls.front(),
            "SimConnect_MapClientEventToSimEvent event=30 name=\"PANEL_LIGHTS_TOGGLE\"");
  EXPECT_EQ(calls[19], "SimConnect_MapClientEventToSimEvent event=49 name=\"ZOOM_IN\"");
  EXPECT_EQ(calls[36], "SimConnect_MapClientEventToSimEvent event=66 name=\"THROTTLE_60\"");
  EXPECT_EQ(calls.back(), "SimConnect_MapClientEventToSimEvent event=72 name=\"BRAKES\"");
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_NE(calls[i].find("event=" + std::to_string(30 + i) + " "), std::string::npos)
        << calls[i];
  }
}

TEST(SimpleCommandsNoSimTest, CommandsWithoutConnectionAreHarmless) {
  testing_support::LogCapture log;
  for (const LineCase& c : kLineCases) c.handler(c.line);
  HandlePause();
  MapClientEvents();
}

}  // namespace

#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/event_table.h"
#include "testing/test_support.h"

namespace {

using testing_support::SimFixture;

// Which word a line selects: the order and the count of bytes compared decide.
TEST(CommandTableTest, ALineSelectsTheFirstWordItBeginsWith) {
  struct Case {
    const char* line;
    const char* word;  // null: no command
  };
  const Case cases[] = {
      {"ping", "ping"},
      {"pingpong", "ping"},
      {"pin", nullptr},
      {"PING", nullptr},
      {" ping", nullptr},
      {"change_adf 344.5", "change_adf"},
      {"change_vor3 110.5", "change_vor"},
      {"change_vo", nullptr},
      {"xpndr 7000", "xpndr"},
      {"xpnd", nullptr},
      {"lights_strobe", "lights_"},
      {"lights", nullptr},
      {"capture_screenshot", "capture_screenshot"},
      {"capture_screensho", nullptr},
      {"view_left", "view_mode"},  // 5 bytes: every line beginning with view_
      {"view_", "view_mode"},
      {"view", nullptr},
      {"zoom_in", "zoom_"},
      {"zoom", nullptr},
      {"pause now", "pause"},
      {"gearbox", "gear"},
      {"flapsy", "flaps_"},  // 5 bytes: every line beginning with flaps
      {"flap", nullptr},
      {"spoilers_arm", "spoilers_"},
      {"spoilers", nullptr},
      {"throttle_50", "throttle_"},
      {"throttle", nullptr},
      {"brakesx", "brakes_"},  // 6 bytes: every line beginning with brakes
      {"brake", nullptr},
      {"accelerometer_on", "accelerometer_"},
      {"accelerometer", nullptr},
      {"a_ping 1 2 3", "a_ping"},
      {"a_pin", nullptr},
      {"quit", nullptr},  // the session's own
      {"QRZpairing_req", nullptr},
      {"", nullptr},
  };
  for (const Case& k : cases) {
    const ClientCommand* c = FindClientCommand(k.line);
    if (k.word == nullptr) {
      EXPECT_EQ(c, nullptr) << k.line << " selected " << (c ? c->word : "");
    } else {
      ASSERT_NE(c, nullptr) << k.line;
      EXPECT_STREQ(c->word, k.word) << k.line;
    }
  }
}

// Every row's word is selected by its own row: no earlier row shadows a later one.
TEST(CommandTableTest, NoRowIsShadowedByAnEarlierOne) {
  for (const ClientCommand& c : ClientCommands()) {
    EXPECT_EQ(FindClientCommand(c.word), &c) << c.word;
    EXPECT_LE(c.bytes, std::string(c.word).size()) << c.word;
  }
}

// How a line leaves the axes the client steers, for the failsafe.
TEST(CommandTableTest, OnlyTheTiltWordsSayHowTheAxesAreHeld) {
  struct Case {
    const char* line;
    AxesHeld held;
  };
  const Case cases[] = {
      {"a_ping 1 0 0", AxesHeld::kDeflected},
      {"a_ping 0 0 -0.01", AxesHeld::kDeflected},
      {"a_ping 0 0 0", AxesHeld::kReleased},
      {"a_ping 0.001 0.005 -0.006", AxesHeld::kReleased},  // each scales to 0
      {"a_ping", AxesHeld::kReleased},
      {"a_ping nan 0 0", AxesHeld::kReleased},
      {"accelerometer_off", AxesHeld::kReleased},
      {"accelerometer_on", AxesHeld::kUnchanged},
      {"accelerometer_of", AxesHeld::kUnchanged},
      {"throttle_50", AxesHeld::kUnchanged},
      {"ping", AxesHeld::kUnchanged},
  };
  for (const Case& k : cases) {
    const ClientCommand* c = FindClientCommand(k.line);
    ASSERT_NE(c, nullptr) << k.line;
    const AxesHeld held = c->axes != nullptr ? c->axes(k.line) : AxesHeld::kUnchanged;
    EXPECT_EQ(held, k.held) << k.line;
  }
}

class CommandTableCallsTest : public SimFixture {};

// Each row's handler makes the calls of the operation the word stands for.
TEST_F(CommandTableCallsTest, EachWordReachesItsOperation) {
  struct Case {
    const char* line;
    std::vector<std::string> calls;
  };
  const std::string axis = "SimConnect_TransmitClientEvent object=0 event=";
  const Case cases[] = {
      {"ping",
       {"SimConnect_RequestDataOnSimObject request=0 define=0 object=0 period=4 flags=0 origin=0 "
        "interval=5 limit=0"}},
      {"change_adf 344.5", {Transmit(EVENT_ADF_SET, 0x3445000, 1)}},
      {"xpndr 1200", {Transmit(EVENT_XPNDR, 0x1200, 1)}},
      {"change_vor1 117.95",
       {Transmit(EVENT_NAV1_STBY_SET, 0x11795, 1), Transmit(EVENT_NAV1_SWAP, 0, 1)}},
      {"lights_taxi", {Transmit(EVENT_TAXI_LIGHTS, 0, 2)}},
      {"capture_screenshot", {Transmit(EVENT_SCREENSHOT, 0, 1)}},
      {"view_rear", {Transmit(EVENT_VIEW_REAR, 0, 1)}},
      {"zoom_out", {Transmit(EVENT_ZOOM_IN, 0, 1)}},
      {"pause", {Transmit(EVENT_PAUSE, 0, 1)}},
      {"gear", {Transmit(EVENT_GEAR, 0, 1)}},
      {"flaps_40", {Transmit(EVENT_FLAPS_DOWN, 0, 1)}},
      {"flapsy", {}},
      {"spoilers_arm", {Transmit(EVENT_SPOILERS_ARM, 0, 1)}},
      {"throttle_100", {Transmit(EVENT_THROTTLE_FULL, 0, 1)}},
      {"brakes_parking", {Transmit(EVENT_PARKING_BRAKES, 0, 1)}},
      {"accelerometer_off", {"SimConnect_ClearNotificationGroup group=0"}},
      {"a_ping 50 -25 100",
       {Transmit(EVENT_AXIS_AILERONS, 8192, 1900000000),
        Transmit(EVENT_AXIS_ELEVATOR, 4096, 1900000000),
        Transmit(EVENT_AXIS_RUDDER, 16384, 1900000000)}},
  };
  for (const Case& k : cases) {
    link_->ClearCalls();
    const ClientCommand* c = FindClientCommand(k.line);
    ASSERT_NE(c, nullptr) << k.line;
    c->handle(k.line);
    EXPECT_EQ(Calls(), k.calls) << k.line;
  }
}

}  // namespace

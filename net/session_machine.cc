#include "net/session_machine.h"

#include <cstring>

#include "commands/radio_tuning.h"
#include "commands/simple_commands.h"
#include "commands/tilt_control.h"
#include "net/hello_token.h"
#include "sim/data_handling.h"

namespace {

// Tested in this order; the first match decides. The short counts of "view_mode", "flaps_" and
// "brakes_" are what bring every line of those families to their handlers. "quit" is last.
constexpr SessionCommand kDispatch[] = {
    {"ping", 4, nullptr, RequestPositionStream},
    {"change_adf", 10, HandleChangeAdf, nullptr},
    {"xpndr", 5, HandleXpndr, nullptr},
    {"change_vor", 10, HandleChangeVor, nullptr},
    {"lights_", 7, HandleLights, nullptr},
    {"capture_screenshot", 18, nullptr, HandleCaptureScreenshot},
    {"view_mode", 5, HandleView, nullptr},
    {"zoom_", 5, HandleZoom, nullptr},
    {"pause", 5, nullptr, HandlePause},
    {"gear", 4, nullptr, HandleGear},
    {"flaps_", 5, HandleFlaps, nullptr},
    {"spoilers_", 9, HandleSpoilers, nullptr},
    {"throttle_", 9, HandleThrottle, nullptr},
    {"brakes_", 6, HandleBrakes, nullptr},
    {"accelerometer_", 14, HandleAccelerometer, nullptr},
    {"a_ping", 6, HandleAccelerometerPing, nullptr},
};

bool Begins(const char* line, const char* word, std::size_t bytes) {
  return std::strncmp(line, word, bytes) == 0;
}

}  // namespace

SessionStep NextSessionStep(int state, const char* line) {
  if (state == SESSION_AWAITING_HELLO) {
    if (Begins(line, g_helloToken, kHelloTokenLength)) {
      return {SESSION_AUTHENTICATED, SessionAction::kPair, nullptr};
    }
  } else if (state == SESSION_AUTHENTICATED) {
    for (const SessionCommand& c : kDispatch) {
      if (Begins(line, c.word, c.bytes)) return {state, SessionAction::kCommand, &c};
    }
  } else {
    return {state, SessionAction::kUnknown, nullptr};
  }
  if (Begins(line, "quit", 4)) return {SESSION_CLOSING, SessionAction::kQuit, nullptr};
  return {state, SessionAction::kUnknown, nullptr};
}

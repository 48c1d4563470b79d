#include "commands/simple_commands.h"

#include <cstring>

#include "commands/event_table.h"
#include "log/write_log.h"

namespace {

// Each list is scanned in order and the first literal the line begins with wins, so a literal
// that begins with another must come before it ("throttle_100" before "throttle_10").
constexpr SubCommand kViewCommands[] = {
    {"view_mode", EVENT_VIEW_MODE, kCommandPriority},
    {"view_right", EVENT_VIEW_RIGHT, kCommandPriority},
    {"view_left", EVENT_VIEW_LEFT, kCommandPriority},
    {"view_forward", EVENT_VIEW_FORWARD, kCommandPriority},
    {"view_rear", EVENT_VIEW_REAR, kCommandPriority},
};

constexpr SubCommand kBrakeCommands[] = {
    {"brakes_on", EVENT_BRAKES, kCommandPriority},
    {"brakes_parking", EVENT_PARKING_BRAKES, kCommandPriority},
};

// The zoom words are crossed on purpose: clients rely on "zoom_out" sending ZOOM_IN.
constexpr SubCommand kZoomCommands[] = {
    {"zoom_out", EVENT_ZOOM_IN, kCommandPriority},
    {"zoom_in", EVENT_ZOOM_OUT, kCommandPriority},
};

constexpr SubCommand kFlapCommands[] = {
    {"flaps_0", EVENT_FLAPS_UP, kCommandPriority},    {"flaps_10", EVENT_FLAPS_1, kCommandPriority},
    {"flaps_20", EVENT_FLAPS_2, kCommandPriority},    {"flaps_30", EVENT_FLAPS_3, kCommandPriority},
    {"flaps_40", EVENT_FLAPS_DOWN, kCommandPriority},
};

constexpr SubCommand kSpoilerCommands[] = {
    {"spoilers_arm", EVENT_SPOILERS_ARM, kCommandPriority},
    {"spoilers_toggle", EVENT_SPOILERS, kCommandPriority},
};

constexpr SubCommand kThrottleCommands[] = {
    {"throttle_0", EVENT_THROTTLE_CUT, kCommandPriority},
    {"throttle_100", EVENT_THROTTLE_FULL, kCommandPriority},
    {"throttle_10", EVENT_THROTTLE_10, kCommandPriority},
    {"throttle_20", EVENT_THROTTLE_20, kCommandPriority},
    {"throttle_30", EVENT_THROTTLE_30, kCommandPriority},
    {"throttle_40", EVENT_THROTTLE_40, kCommandPriority},
    {"throttle_50", EVENT_THROTTLE_50, kCommandPriority},
    {"throttle_60", EVENT_THROTTLE_60, kCommandPriority},
    {"throttle_70", EVENT_THROTTLE_70, kCommandPriority},
    {"throttle_80", EVENT_THROTTLE_80, kCommandPriority},
    {"throttle_90", EVENT_THROTTLE_90, kCommandPriority},
};

constexpr SubCommand kLightCommands[] = {
    {"lights_panel", EVENT_PANEL_LIGHTS, kLightsPriority},
    {"lights_beacon", EVENT_BEACON_LIGHTS, kLightsPriority},
    {"lights_landing", EVENT_LANDING_LIGHTS, kLightsPriority},
    {"lights_taxi", EVENT_TAXI_LIGHTS, kLightsPriority},
    {"lights_navigation", EVENT_NAV_LIGHTS, kLightsPriority},
    {"lights_strobe", EVENT_STROBES, kLightsPriority},
    {"lights_seatbelt", EVENT_SEATBELTS_SIGN, kLightsPriority},
    {"lights_nosmoking", EVENT_NO_SMOKING_SIGN, kLightsPriority},
};

template <std::size_t N>
const SubCommand* Match(const char* line, const SubCommand (&list)[N]) {
  for (const SubCommand& c : list) {
    if (LineBeginsWith(line, c.literal)) return &c;
  }
  return nullptr;
}

template <std::size_t N>
void SendMatch(const char* line, const SubCommand (&list)[N]) {
  if (const SubCommand* c = Match(line, list)) TransmitEvent(c->event, 0, c->priority);
}

}  // namespace

void HandleCaptureScreenshot() { TransmitEvent(EVENT_SCREENSHOT, 0, kCommandPriority); }
void HandlePause() { TransmitEvent(EVENT_PAUSE, 0, kCommandPriority); }
void HandleGear() { TransmitEvent(EVENT_GEAR, 0, kCommandPriority); }

void HandleView(const char* line) { SendMatch(line, kViewCommands); }
void HandleBrakes(const char* line) { SendMatch(line, kBrakeCommands); }
void HandleZoom(const char* line) { SendMatch(line, kZoomCommands); }
void HandleFlaps(const char* line) { SendMatch(line, kFlapCommands); }
void HandleSpoilers(const char* line) { SendMatch(line, kSpoilerCommands); }
void HandleThrottle(const char* line) { SendMatch(line, kThrottleCommands); }

void HandleLights(const char* line) {
  const SubCommand* c = Match(line, kLightCommands);
  if (c == nullptr) return;
  if (c->event == EVENT_NO_SMOKING_SIGN) WriteLog("cmd: %s", line);
  TransmitEvent(c->event, 0, c->priority);
}

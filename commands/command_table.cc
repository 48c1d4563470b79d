#include "commands/command_table.h"

#include <cstring>

#include "commands/radio_tuning.h"
#include "commands/simple_commands.h"
#include "sim/data_handling.h"

namespace {

// Tested in this order; the first match decides. The short counts of "view_mode", "flaps_" and
// "brakes_" are what bring every line of those families to their handlers. The session tests
// "quit" after every row.
constexpr ClientCommand kClientCommands[] = {
    {"ping", 4, [](const char*) { RequestPositionStream(); }, nullptr},
    {"change_adf", 10, HandleChangeAdf, nullptr},
    {"xpndr", 5, HandleXpndr, nullptr},
    {"change_vor", 10, HandleChangeVor, nullptr},
    {"lights_", 7, HandleLights, nullptr},
    {"capture_screenshot", 18, [](const char*) { HandleCaptureScreenshot(); }, nullptr},
    {"view_mode", 5, HandleView, nullptr},
    {"zoom_", 5, HandleZoom, nullptr},
    {"pause", 5, [](const char*) { HandlePause(); }, nullptr},
    {"gear", 4, [](const char*) { HandleGear(); }, nullptr},
    {"flaps_", 5, HandleFlaps, nullptr},
    {"spoilers_", 9, HandleSpoilers, nullptr},
    {"throttle_", 9, HandleThrottle, nullptr},
    {"brakes_", 6, HandleBrakes, nullptr},
    {"accelerometer_", 14, HandleAccelerometer, AxesAfterAccelerometer},
    {"a_ping", 6, HandleAccelerometerPing, AxesAfterPing},
};

}  // namespace

std::span<const ClientCommand> ClientCommands() { return kClientCommands; }

const ClientCommand* FindClientCommand(const char* line) {
  for (const ClientCommand& c : kClientCommands) {
    if (std::strncmp(line, c.word, c.bytes) == 0) return &c;
  }
  return nullptr;
}

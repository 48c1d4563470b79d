#include "commands/tilt_control.h"

#include <array>
#include <cmath>
#include <limits>

#include "commands/command_args.h"
#include "commands/event_table.h"
#include "platform/numeric.h"
#include "sim/sim_globals.h"

namespace {

void SendAxis(DWORD event, std::int32_t value) {
  TransmitEvent(event, static_cast<DWORD>(value), kAxisPriority);
}

// The values an "a_ping" line sends to the ailerons, the elevator and the rudder.
std::array<std::int32_t, 3> PingAxes(const char* line) {
  char buf[kWordBufferSize];
  float xyz[3] = {0, 0, 0};
  ScanCommandArgs(line, buf, xyz, 3);
  // The elevator is negated; negating the lowest 32-bit value saturates instead of overflowing.
  return {ScaleAxis(xyz[0]),
          platform::SaturatingCast<std::int32_t>(-static_cast<double>(ScaleAxis(xyz[1]))),
          ScaleAxis(xyz[2])};
}

}  // namespace

std::int32_t ScaleAxis(float v) {
  return platform::SaturatingCast<std::int32_t>((static_cast<double>(v) * 16384 / 100));
}

void HandleAccelerometer(const char* line) {
  if (LineBeginsWith(line, "accelerometer_on")) {
    for (const ClientEventEntry& e : kAxisClientEvents) {
      SimConnect_MapClientEventToSimEvent(g_hSimConnect, e.id, e.sim_event);
      SimConnect_AddClientEventToNotificationGroup(g_hSimConnect, GROUP_AXES, e.id, 1);
    }
    SimConnect_SetNotificationGroupPriority(g_hSimConnect, GROUP_AXES,
                                            SIMCONNECT_GROUP_PRIORITY_HIGHEST_MASKABLE);
    SimConnect_SetInputGroupState(g_hSimConnect, 0, SIMCONNECT_STATE_ON);
  } else if (LineBeginsWith(line, "accelerometer_off")) {
    SimConnect_ClearNotificationGroup(g_hSimConnect, GROUP_AXES);
  }
}

void HandleAccelerometerPing(const char* line) {
  const std::array<std::int32_t, 3> axes = PingAxes(line);
  SendAxis(EVENT_AXIS_AILERONS, axes[0]);
  SendAxis(EVENT_AXIS_ELEVATOR, axes[1]);
  SendAxis(EVENT_AXIS_RUDDER, axes[2]);
}

AxesHeld AxesAfterPing(const char* line) {
  const std::array<std::int32_t, 3> axes = PingAxes(line);
  return axes[0] == 0 && axes[1] == 0 && axes[2] == 0 ? AxesHeld::kReleased : AxesHeld::kDeflected;
}

AxesHeld AxesAfterAccelerometer(const char* line) {
  return LineBeginsWith(line, "accelerometer_off") ? AxesHeld::kReleased : AxesHeld::kUnchanged;
}

void CentreAxes() {
  SendAxis(EVENT_AXIS_AILERONS, 0);
  SendAxis(EVENT_AXIS_ELEVATOR, 0);
  SendAxis(EVENT_AXIS_RUDDER, 0);
}

// Tilt control: the client drives ailerons, elevator and rudder with its accelerometer.
// Runs on the session thread of the line; keeps no state of its own.
#ifndef SKYRELAY_COMMANDS_TILT_CONTROL_H_
#define SKYRELAY_COMMANDS_TILT_CONTROL_H_

#include <cstdint>

#include "platform/simconnect/simconnect.h"

/// The notification group of the three axis events, the system's only one.
constexpr SIMCONNECT_NOTIFICATION_GROUP_ID GROUP_AXES = 0;

/// "accelerometer_on" maps and groups the axis events; "accelerometer_off" clears the group.
void HandleAccelerometer(const char* line);
/// "a_ping X Y Z": sends S(X) to the ailerons, -S(Y) to the elevator, S(Z) to the rudder.
void HandleAccelerometerPing(const char* line);

/// S(v) = v * 16384 / 100 cut toward zero; saturated at the 32-bit bounds, 0 for NaN.
std::int32_t ScaleAxis(float v);
/// True when the "a_ping" line sends 0 on all three axes.
bool AccelerometerPingCentres(const char* line);

#endif  // SKYRELAY_COMMANDS_TILT_CONTROL_H_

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

/// How a line leaves the axes the client steers. A session that ends, or falls silent, while
/// the client holds them deflected has them centred.
enum class AxesHeld {
  kUnchanged,  // the line says nothing about the axes
  kDeflected,  // at least one axis is off centre
  kReleased,   // every axis is centred, or the client has turned tilt control off
};
/// For an "a_ping" line: deflected unless it sends 0 on all three axes. Makes no call.
AxesHeld AxesAfterPing(const char* line);
/// For an "accelerometer_" line: "accelerometer_off" releases the axes; anything else leaves
/// them as they were. Makes no call.
AxesHeld AxesAfterAccelerometer(const char* line);
/// Sends 0 to the ailerons, the elevator and the rudder: the same three transmissions as the
/// line "a_ping 0 0 0".
void CentreAxes();

#endif  // SKYRELAY_COMMANDS_TILT_CONTROL_H_

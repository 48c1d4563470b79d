// The record of the position definition: nine values in definition order, as the simulator
// client library packs them back to back (bank at bytes 44 to 51).
#ifndef SKYRELAY_SIM_POSITION_RECORD_H_
#define SKYRELAY_SIM_POSITION_RECORD_H_

#include <cstddef>
#include <cstdint>

struct PositionRecord {
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
  double altitude = 0;   // feet
  std::int32_t onGround = 0;
  std::int32_t zuluTime = 0;  // seconds since midnight UTC
  std::int32_t rpm = 0;       // engine 1
  std::int32_t heading = 0;   // magnetic, degrees
  std::int32_t airspeed = 0;  // indicated, knots
  double bank = 0;            // radians
};

/// Bytes of a packed position record.
constexpr std::size_t kPackedPositionSize = 3 * 8 + 5 * 4 + 8;

/// Reads the nine values from a packed record of `size` bytes; false when it is too short.
bool ReadPositionRecord(const void* data, std::size_t size, PositionRecord* out);

#endif  // SKYRELAY_SIM_POSITION_RECORD_H_

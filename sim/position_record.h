// The record of the position definition, declared once: the table of its nine values (name,
// units, type, in definition order) drives the data definition, the packed size and the reader.
// The simulator client library packs the values back to back, so the bank sits at bytes 44 to 51.
#ifndef SKYRELAY_SIM_POSITION_RECORD_H_
#define SKYRELAY_SIM_POSITION_RECORD_H_

#include <cstddef>
#include <cstdint>

#include "platform/simconnect/simconnect.h"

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

/// One value of the record: the simulation variable, its units, its packed type, and the member
/// it lands in (`real` for FLOAT64, `whole` for INT32).
struct PositionField {
  const char* name;
  const char* units;
  SIMCONNECT_DATATYPE type;
  double PositionRecord::*real;
  std::int32_t PositionRecord::*whole;
};

inline constexpr PositionField kPositionFields[] = {
    {"Plane Latitude", "degrees", SIMCONNECT_DATATYPE_FLOAT64, &PositionRecord::latitude, nullptr},
    {"Plane Longitude", "degrees", SIMCONNECT_DATATYPE_FLOAT64, &PositionRecord::longitude,
     nullptr},
    {"PLANE ALTITUDE", "feet", SIMCONNECT_DATATYPE_FLOAT64, &PositionRecord::altitude, nullptr},
    {"SIM ON GROUND", "bool", SIMCONNECT_DATATYPE_INT32, nullptr, &PositionRecord::onGround},
    {"ZULU TIME", "seconds", SIMCONNECT_DATATYPE_INT32, nullptr, &PositionRecord::zuluTime},
    {"GENERAL ENG RPM:1", "Rpm", SIMCONNECT_DATATYPE_INT32, nullptr, &PositionRecord::rpm},
    {"Plane Heading degrees magnetic", "degrees", SIMCONNECT_DATATYPE_INT32, nullptr,
     &PositionRecord::heading},
    {"AIRSPEED INDICATED", "Knots", SIMCONNECT_DATATYPE_INT32, nullptr, &PositionRecord::airspeed},
    {"PLANE BANK DEGREES", "Radians", SIMCONNECT_DATATYPE_FLOAT64, &PositionRecord::bank, nullptr},
};

/// Packed bytes of one field.
constexpr std::size_t PackedFieldSize(const PositionField& f) {
  return f.type == SIMCONNECT_DATATYPE_FLOAT64 ? 8 : 4;
}

/// Bytes of a packed position record.
constexpr std::size_t kPackedPositionSize = [] {
  std::size_t size = 0;
  for (const PositionField& f : kPositionFields) size += PackedFieldSize(f);
  return size;
}();
static_assert(kPackedPositionSize == 52);

/// Reads the nine values from a packed record of `size` bytes; false when it is too short.
bool ReadPositionRecord(const void* data, std::size_t size, PositionRecord* out);

#endif  // SKYRELAY_SIM_POSITION_RECORD_H_

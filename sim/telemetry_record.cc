#include "sim/telemetry_record.h"

#include <cstring>

bool ReadTelemetryRecord(const void* data, std::size_t size, Telemetry* out) {
  if (data == nullptr || size < kPackedTelemetrySize) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  Telemetry t;
  for (const TelemetryField& f : kTelemetryFields) {
    if (f.real != nullptr) {
      std::memcpy(&(t.*f.real), p, sizeof(double));
    } else {
      std::int32_t v = 0;
      std::memcpy(&v, p, sizeof v);
      if (f.whole != nullptr) t.*f.whole = v;
      if (f.flag != nullptr) t.*f.flag = v != 0;
    }
    p += PackedFieldSize(f);
  }
  *out = t;
  return true;
}

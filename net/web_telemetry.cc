// The web client's live flight data: formatting the message and handing it to the sessions.
// OnTelemetry on the simulator thread, Add and Remove on the web server's io thread.
#include "net/web_telemetry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

double PcClockMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

unsigned Flags(const Telemetry& t) {
  const std::pair<bool, unsigned> bits[] = {
      {t.onGround, kTelOnGround},
      {t.gearDown, kTelGearDown},
      {t.parkingBrake, kTelParkingBrake},
      {t.spoilersArmed, kTelSpoilersArmed},
      {t.lightNav, kTelLightNav},
      {t.lightBeacon, kTelLightBeacon},
      {t.lightLanding, kTelLightLanding},
      {t.lightTaxi, kTelLightTaxi},
      {t.lightStrobe, kTelLightStrobe},
      {t.lightPanel, kTelLightPanel},
      {t.paused, kTelPaused},
  };
  unsigned flags = 0;
  for (const auto& [on, bit] : bits) {
    if (on) flags |= bit;
  }
  return flags;
}

}  // namespace

std::string FormatWebTelemetry(const Telemetry& t, double stamp_ms) {
  // Numbers in the classic locale (the program never sets LC_NUMERIC); about 170 bytes.
  char text[512];
  const int n = std::snprintf(
      text, sizeof text,
      "%s%.1f %.1f %.1f %.1f %.1f %.1f %.0f %.0f %.1f %.1f %.6f %.6f %.0f %.0f %.0f %.0f %u "
      "%.1f %.2f %.2f %.2f %.2f %04d %.0f",
      kWebTelemetryPrefix, stamp_ms, t.pitch, t.bank, t.headingMagnetic, t.headingTrue,
      t.indicatedAirspeed, t.verticalSpeed, t.altitude, t.groundSpeed, t.groundTrack, t.latitude,
      t.longitude, t.rpm, t.throttle, t.flaps, t.spoilers, Flags(t), t.adfFrequency, t.nav1Active,
      t.nav1Standby, t.nav2Active, t.nav2Standby, static_cast<int>(t.transponder), t.zuluTime);
  if (n < 0) return std::string();
  return std::string(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

WebTelemetry::WebTelemetry() : clock_ms_(PcClockMs) {}

void WebTelemetry::Add(web::WebConnection* connection) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(connections_.begin(), connections_.end(), connection) == connections_.end()) {
    connections_.push_back(connection);
  }
}

void WebTelemetry::Remove(web::WebConnection* connection) {
  std::lock_guard<std::mutex> lock(mu_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                     connections_.end());
}

void WebTelemetry::OnTelemetry(const Telemetry& telemetry) {
  // The lock is held while handing over, so a connection that Remove has returned for is never
  // touched; SendLatest only swaps a string and posts, so the simulator thread never waits long.
  std::lock_guard<std::mutex> lock(mu_);
  if (connections_.empty()) return;
  const std::string message = FormatWebTelemetry(telemetry, clock_ms_());
  for (web::WebConnection* connection : connections_) connection->SendLatest(message);
}

void WebTelemetry::SetClock(std::function<double()> clock_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  clock_ms_ = clock_ms ? std::move(clock_ms) : std::function<double()>(PcClockMs);
}

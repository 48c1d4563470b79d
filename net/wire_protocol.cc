#include "net/wire_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/version.h"

namespace {

// The length snprintf reports, bounded by what the buffer holds.
int Written(int n) {
  if (n < 0) return 0;
  return std::min(n, static_cast<int>(kDocumentBufferSize) - 1);
}

// Altitude in whole feet, cut toward zero; out-of-range values saturate.
int WholeFeet(double feet) {
  if (std::isnan(feet)) return 0;
  if (feet >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (feet <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(feet);
}

}  // namespace

void TrimReceivedLine(char (&rbuf)[kLineBufferSize + 1]) {
  for (int i = static_cast<int>(kLineBufferSize) - 2; i >= 0; --i) {
    if (rbuf[i] == '\r' && rbuf[i + 1] == '\n') {
      rbuf[i] = '\0';
      return;
    }
  }
}

int FormatQuitReply(char (&buf)[kDocumentBufferSize]) {
  return Written(std::snprintf(
      buf, sizeof buf,
      "<?xml version=\"%.2f\" encoding=\"UTF-8\"?><skyrelay><info>quit_res</info></skyrelay>\r\n",
      PROGRAM_VERSION));
}

int FormatAircraftDocument(char (&buf)[kDocumentBufferSize], const char* pszATC_ID,
                           const char* pszATC_TYPE, const char* pszTITLE) {
  std::size_t id = std::strlen(pszATC_ID), type = std::strlen(pszATC_TYPE),
              title = std::strlen(pszTITLE);
  std::size_t over =
      id + type + title > kAircraftStringsBudget ? id + type + title - kAircraftStringsBudget : 0;
  for (std::size_t* len : {&title, &type, &id}) {
    const std::size_t cut = std::min(over, *len);
    *len -= cut;
    over -= cut;
  }
  return Written(
      std::snprintf(buf, sizeof buf,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><skyrelay><version>%.2f</version>"
                    "<info>aircraft</info><atc_id>%.*s</atc_id><atc_type>%.*s</atc_type>"
                    "<title>%.*s</title></skyrelay>\r\n",
                    PROGRAM_VERSION, static_cast<int>(id), pszATC_ID, static_cast<int>(type),
                    pszATC_TYPE, static_cast<int>(title), pszTITLE));
}

// The zulu fields keep their historical "%02.2d": the precision gives at least two digits and
// the compiler notes that the 0 flag then has nothing to do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
int FormatPositionDocument(char (&buf)[kDocumentBufferSize], const PositionRecord& r) {
  const int t = r.zuluTime;
  const int hours = t / 3600;
  const int minutes = (t - hours * 3600) / 60;
  const int seconds = t % 60;
  return Written(std::snprintf(
      buf, sizeof buf,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><skyrelay><info>position</info>"
      "<zulutime>%02.2d:%02.2d:%02.2d</zulutime><lat>%f</lat><lon>%f</lon><alt>%d</alt>"
      "<rpm>%d</rpm><heading>%d</heading><speed>%d</speed><bank>%f</bank></skyrelay>\r\n",
      hours, minutes, seconds, r.latitude, r.longitude, WholeFeet(r.altitude), r.rpm, r.heading,
      r.airspeed, r.bank));
}
#pragma GCC diagnostic pop

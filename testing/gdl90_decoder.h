// A GDL90 decoder for tests, written from the interface's description independently of the
// encoder: takes frames apart (flags, byte stuffing, CRC) and reads the fields of the messages
// skyrelay sends. Header-only, no test framework.
#ifndef SKYRELAY_TESTING_GDL90_DECODER_H_
#define SKYRELAY_TESTING_GDL90_DECODER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gdl90_decoder {

using Bytes = std::vector<std::uint8_t>;

// The frame check as the interface describes it (the high byte of the running CRC through the
// polynomial 0x1021, then the next byte added in below), bit by bit rather than from a table.
inline std::uint16_t Crc(const Bytes& bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    std::uint16_t t = static_cast<std::uint16_t>(crc & 0xFF00);
    for (int i = 0; i < 8; ++i) {
      t = static_cast<std::uint16_t>((t & 0x8000) ? (t << 1) ^ 0x1021 : t << 1);
    }
    crc = static_cast<std::uint16_t>(t ^ (crc << 8) ^ b);
  }
  return crc;
}

/// The messages of a datagram holding one or more frames; nullopt when a frame is malformed
/// or its CRC is wrong.
inline std::optional<std::vector<Bytes>> Unframe(const Bytes& datagram) {
  std::vector<Bytes> messages;
  std::size_t i = 0;
  while (i < datagram.size()) {
    if (datagram[i] != 0x7E) return std::nullopt;
    Bytes m;
    ++i;
    while (i < datagram.size() && datagram[i] != 0x7E) {
      std::uint8_t b = datagram[i++];
      if (b == 0x7D) {
        if (i >= datagram.size()) return std::nullopt;
        b = datagram[i++] ^ 0x20;
      }
      m.push_back(b);
    }
    if (i >= datagram.size() || m.size() < 3) return std::nullopt;
    ++i;  // the closing flag
    const std::uint16_t sent = static_cast<std::uint16_t>(m[m.size() - 2] | (m.back() << 8));
    m.erase(m.end() - 2, m.end());
    if (Crc(m) != sent) return std::nullopt;
    messages.push_back(m);
  }
  return messages;
}

struct Heartbeat {
  bool position_valid, uat_initialized, utc_ok;
  std::uint32_t seconds;
};
inline Heartbeat ReadHeartbeat(const Bytes& m) {
  return {(m[1] & 0x80) != 0, (m[1] & 0x01) != 0, (m[2] & 0x01) != 0,
          static_cast<std::uint32_t>(((m[2] >> 7) << 16) | (m[4] << 8) | m[3])};
}

inline std::int32_t Signed(std::uint32_t v, int bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  return static_cast<std::int32_t>((v ^ sign) - sign);
}

struct Report {
  int alert, address_type;
  std::uint32_t address;
  double latitude, longitude;
  std::optional<int> altitude_ft;  // nullopt: invalid
  bool airborne, extrapolated;
  int track_type, nic, nacp;
  std::optional<int> speed_kt;
  std::optional<int> vertical_fpm;
  double track_deg;
  int emitter;
  std::string call_sign;
  int priority;
};
inline Report ReadReport(const Bytes& m) {
  Report r{};
  r.alert = m[1] >> 4;
  r.address_type = m[1] & 0xF;
  r.address = (m[2] << 16) | (m[3] << 8) | m[4];
  const double unit = 180.0 / (1 << 23);
  r.latitude = Signed((m[5] << 16) | (m[6] << 8) | m[7], 24) * unit;
  r.longitude = Signed((m[8] << 16) | (m[9] << 8) | m[10], 24) * unit;
  const int alt = (m[11] << 4) | (m[12] >> 4);
  if (alt != 0xFFF) r.altitude_ft = alt * 25 - 1000;
  r.airborne = (m[12] & 0x8) != 0;
  r.extrapolated = (m[12] & 0x4) != 0;
  r.track_type = m[12] & 0x3;
  r.nic = m[13] >> 4;
  r.nacp = m[13] & 0xF;
  const int speed = (m[14] << 4) | (m[15] >> 4);
  if (speed != 0xFFF) r.speed_kt = speed;
  const std::uint32_t vv = ((m[15] & 0xF) << 8) | m[16];
  if (vv != 0x800) r.vertical_fpm = Signed(vv, 12) * 64;
  r.track_deg = m[17] * 360.0 / 256.0;
  r.emitter = m[18];
  r.call_sign.assign(m.begin() + 19, m.begin() + 27);
  r.priority = m[27] >> 4;
  return r;
}

struct GeometricAltitude {
  int altitude_ft;
  bool warning;
  std::optional<int> vfom_m;
};
inline GeometricAltitude ReadGeometricAltitude(const Bytes& m) {
  const int vm = (m[3] << 8) | m[4];
  GeometricAltitude g{Signed((m[1] << 8) | m[2], 16) * 5, (vm & 0x8000) != 0, std::nullopt};
  if ((vm & 0x7FFF) != 0x7FFF) g.vfom_m = vm & 0x7FFF;
  return g;
}

struct Identification {
  int sub_id, version;
  std::uint64_t serial;
  std::string name, long_name;
  std::uint32_t capabilities;
};
inline Identification ReadIdentification(const Bytes& m) {
  Identification id{m[1], m[2], 0, "", "", 0};
  for (int i = 3; i < 11; ++i) id.serial = (id.serial << 8) | m[i];
  auto text = [&m](int from, int n) {
    std::string s(m.begin() + from, m.begin() + from + n);
    return s.substr(0, s.find('\0'));
  };
  id.name = text(11, 8);
  id.long_name = text(19, 16);
  id.capabilities = (m[35] << 24) | (m[36] << 16) | (m[37] << 8) | m[38];
  return id;
}

}  // namespace gdl90_decoder

#endif  // SKYRELAY_TESTING_GDL90_DECODER_H_

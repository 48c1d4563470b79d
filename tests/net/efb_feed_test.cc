// The flight-bag feed on the loopback address: what a paired client's address receives, that an
// unpaired one receives nothing, that the feed stops when the session ends, and that datagrams
// sent to the feed are dropped.
#include "net/efb_feed.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/gdl90_decoder.h"

namespace {

namespace dec = gdl90_decoder;

// A UDP socket on 127.0.0.1 and a port the system chose.
struct UdpListener {
  UdpListener() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~UdpListener() { close(fd); }
  // The next datagram, waiting at most 5 s; "" when none came.
  std::string Next() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return "";
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }
  int fd;
  std::uint16_t port;
};

in_addr Loopback() {
  in_addr a{};
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

EfbState Honolulu() {
  EfbState s;
  s.latitude_deg = 21.318691;
  s.longitude_deg = -157.922407;
  s.altitude_msl_ft = 1520;
  s.pressure_altitude_ft = 1520;
  s.on_ground = false;
  s.ground_speed_kt = 96;
  s.vertical_speed_fpm = 450;
  s.true_track_deg = 262;
  s.true_heading_deg = 260;
  s.pitch_deg = 4.5;
  s.roll_deg = -12;
  s.utc_seconds = 75600;
  s.call_sign = "SKY-R1";
  return s;
}

class EfbFeedTest : public testing::Test {
 protected:
  void SetUp() override {
    EfbFeed::Settings settings;
    settings.gdl90_port = gdl90_.port;
    settings.sentence_port = sentences_.port;
    settings.tick_ms = 20;  // the same sequence, faster
    std::string error;
    ASSERT_TRUE(feed_.Start(settings, &error)) << error;
  }
  // Waits until the feed's thread has ticked `n` more times.
  void WaitTicks(std::uint64_t n) {
    const std::uint64_t until = feed_.ticks() + n;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (feed_.ticks() < until) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited for " << n << " ticks";
      std::this_thread::yield();
    }
  }
  UdpListener gdl90_, sentences_;
  EfbFeed feed_;
};

TEST_F(EfbFeedTest, APairedAddressGetsEveryMessageOfBothFormats) {
  feed_.Update(Honolulu());
  feed_.AddClient(Loopback());
  feed_.AddClient(Loopback());  // a second session from the same phone: still one feed

  const std::string datagram = gdl90_.Next();
  ASSERT_FALSE(datagram.empty()) << "no GDL90 datagram";
  const auto messages = dec::Unframe(dec::Bytes(datagram.begin(), datagram.end()));
  ASSERT_TRUE(messages.has_value());
  ASSERT_EQ(messages->size(), 4u);
  const dec::Heartbeat h = dec::ReadHeartbeat((*messages)[0]);
  EXPECT_TRUE(h.position_valid);
  EXPECT_TRUE(h.utc_ok);
  EXPECT_EQ(h.seconds, 75600u);
  const dec::Identification id = dec::ReadIdentification((*messages)[1]);
  EXPECT_EQ(id.name, "skyrelay");
  EXPECT_EQ(id.capabilities & 1u, 1u);
  const dec::Report r = dec::ReadReport((*messages)[2]);
  EXPECT_NEAR(r.latitude, 21.318691, 0.0001);
  EXPECT_NEAR(r.longitude, -157.922407, 0.0001);
  EXPECT_EQ(r.altitude_ft, 1525);
  EXPECT_TRUE(r.airborne);
  EXPECT_EQ(r.speed_kt, 96);
  EXPECT_EQ(r.vertical_fpm, 448);
  EXPECT_NEAR(r.track_deg, 262, 1.5);
  EXPECT_EQ(r.call_sign, "SKYR1   ");
  EXPECT_EQ(dec::ReadGeometricAltitude((*messages)[3]).altitude_ft, 1520);

  // Per second: one XGPS, five XATT.
  int gps = 0, att = 0;
  while (gps < 2) {
    const std::string s = sentences_.Next();
    ASSERT_FALSE(s.empty()) << "no sentence";
    if (s.rfind("XGPSskyrelay,", 0) == 0) {
      EXPECT_EQ(s, "XGPSskyrelay,-157.9224,21.3187,463.3,262.00,49.4");
      if (gps++ == 1) {
        EXPECT_EQ(att, 5) << "XATT sentences between two XGPS";
      }
      att = 0;
    } else {
      EXPECT_EQ(s, "XATTskyrelay,260.0,4.5,-12.0");
      ++att;
    }
  }
  EXPECT_EQ(feed_.Destinations(),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(gdl90_.port)});
}

TEST_F(EfbFeedTest, NothingForAnUnpairedAddressAndNothingOnceItsLastSessionEnded) {
  feed_.Update(Honolulu());
  WaitTicks(6);
  EXPECT_EQ(feed_.sent(), 0u) << "no paired client, no destination";

  feed_.AddClient(Loopback());
  feed_.AddClient(Loopback());
  ASSERT_FALSE(gdl90_.Next().empty());
  feed_.RemoveClient(Loopback());
  WaitTicks(2);
  EXPECT_GT(feed_.sent(), 0u);
  const std::uint64_t before = feed_.sent();
  WaitTicks(2);
  EXPECT_GT(feed_.sent(), before) << "one session of the phone is still paired";

  feed_.RemoveClient(Loopback());
  WaitTicks(1);  // a tick under way may still send
  const std::uint64_t last = feed_.sent();
  WaitTicks(6);
  EXPECT_EQ(feed_.sent(), last) << "sending goes on after the last session ended";
  EXPECT_TRUE(feed_.Destinations().empty());
}

TEST_F(EfbFeedTest, DatagramsSentToTheFeedAreReadAndDropped) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(feed_.port());
  feed_.Update(Honolulu());
  for (int i = 0; i < 3; ++i) {
    sendto(fd, "XGPSother,1,2,3,4,5", 19, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (feed_.dropped() < 3 && std::chrono::steady_clock::now() < deadline) WaitTicks(1);
  EXPECT_EQ(feed_.dropped(), 3u);
}

TEST(EfbDestinationTest, HostAndPort) {
  const struct {
    const char* text;
    bool ok;
    const char* address;
    std::uint16_t port;
  } cases[] = {
      {"192.168.1.40", true, "192.168.1.40", 4000},
      {"192.168.1.40:4001", true, "192.168.1.40", 4001},
      {"localhost", true, "127.0.0.1", 4000},
      {"10.0.0.1:", false, "", 0},
      {"10.0.0.1:0", false, "", 0},
      {"10.0.0.1:65536", false, "", 0},
      {"10.0.0.1:x", false, "", 0},
      {":4000", false, "", 0},
      {"no-such-host.invalid", false, "", 0},
  };
  for (const auto& c : cases) {
    EfbDestination d;
    std::string error;
    EXPECT_EQ(ParseEfbDestination(c.text, &d, &error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &d.address, text, sizeof text);
    EXPECT_STREQ(text, c.address) << c.text;
    EXPECT_EQ(d.gdl90_port, c.port) << c.text;
  }
}

}  // namespace

// The web server's log lines as the application writes them: lines about a peer are limited
// per kind of line and address, other lines go through.
#include "net/web_session.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace {

TEST(WebLogKeyTest, KindOfLineAndAddressOfThePeer) {
  const struct {
    const char* line;
    const char* key;
  } cases[] = {
      {"web: rejected a request from 192.0.2.7:51234: 404 Not Found (/nope)",
       "web: rejected a request from 192.0.2.7"},
      {"web: TLS handshake with 10.0.0.12:40000 failed: wrong version number",
       "web: TLS handshake with 10.0.0.12"},
      {"web: WebSocket 127.0.0.1:3 ended: end of stream", "web: WebSocket 127.0.0.1"},
      {"web: rejected a request from 192.0.2.7:5: 421 (/1.2.3.4:80)",
       "web: rejected a request from 192.0.2.7"},
      {"web: made a new certificate /c/skyrelay.crt for 192.0.2.7 10.0.0.2", ""},
      {"web: cannot accept a connection: Too many open files", ""},
      {"web: 1234.1.1.1:5 and 1.2.3:4", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WebLogKey(c.line), c.key) << c.line;
}

TEST(LogWebServerLineTest, AFewLinesPerPeerAndKindThenASummary) {
  testing_support::LogCapture log;
  for (int i = 0; i < 8; ++i) {
    LogWebServerLine("web: rejected a request from 198.51.100.1:" + std::to_string(1000 + i) +
                     ": 404 Not Found (/" + std::to_string(i) + ")");
  }
  LogWebServerLine("web: rejected a request from 198.51.100.2:999: 404 Not Found (/)");
  LogWebServerLine("web: TLS handshake with 198.51.100.1:77 failed: x");
  for (int i = 0; i < 8; ++i) LogWebServerLine("web: cannot accept a connection: no");
  const std::vector<std::string> lines = log.Messages();
  ASSERT_EQ(lines.size(), 5u + 1 + 1 + 8);
  EXPECT_EQ(lines[4], "web: rejected a request from 198.51.100.1:1004: 404 Not Found (/4)");
  EXPECT_EQ(lines[5], "web: rejected a request from 198.51.100.2:999: 404 Not Found (/)");
  EXPECT_EQ(lines[6], "web: TLS handshake with 198.51.100.1:77 failed: x");
}

}  // namespace

#include "net/wire_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The lines of one receive as "text|bytes|ended" strings.
std::vector<std::string> Split(const std::string& received) {
  std::vector<std::string> out;
  SplitReceivedLines(received, [&](const ReceivedLine& l) {
    out.push_back(std::string(l.text) + "|" + std::to_string(l.bytes) + (l.ended ? "|e" : "|-"));
  });
  return out;
}

TEST(SplitReceivedLinesTest, EveryLineInOrderWithItsOwnByteCount) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"ping\r\n", {"ping|6|e"}},
      {"ping", {"ping|4|-"}},
      {"ping\n", {"ping|5|e"}},
      {"ping\r\nquit\r\n", {"ping|6|e", "quit|6|e"}},
      {"ping\r\nquit", {"ping|6|e", "quit|4|-"}},
      {"\r\n", {"|2|e"}},
      {"\n\n", {"|1|e", "|1|e"}},
      {"a\rb\r\n", {"a\rb|5|e"}},
      {"gear\r", {"gear\r|5|-"}},
      {"", {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Split(in), out) << in;
}

TEST(SplitReceivedLinesTest, AFullReceiveWithoutLineEndIsOneLine) {
  const std::string full(kLineBufferSize, 'x');
  EXPECT_EQ(Split(full), std::vector<std::string>{full + "|1024|-"});
}

TEST(QuitReplyTest, IsEightyThreeBytesBeforeTheSessionsCrLf) {
  char buf[kDocumentBufferSize];
  const int n = FormatQuitReply(buf);
  EXPECT_EQ(
      std::string(buf, n),
      "<?xml version=\"2.70\" encoding=\"UTF-8\"?><skyrelay><info>quit_res</info></skyrelay>\r\n");
  EXPECT_EQ(n, 83);
}

}  // namespace

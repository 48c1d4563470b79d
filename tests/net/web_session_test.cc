// The WebSocket session through the factory the web server calls, with a fake connection: one
// message is one line, documents and the reply go out as messages without line ends, and the
// session's log lines go through the log writer.
#include "net/web_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "commands/event_table.h"
#include "net/log_writer.h"
#include "net/push_target.h"
#include "tests/net/session_harness.h"
#include "testing/test_support.h"

namespace {

using session_harness::FakeHost;

class FakeConnection : public web::WebConnection {
 public:
  bool SendText(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.emplace_back(text);
    return true;
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> sent_;
  bool closed_ = false;
};

class WebSessionTest : public testing_support::PushingSimFixture {
 protected:
  void SetUp() override {
    PushingSimFixture::SetUp();
    SessionContext context;
    context.host = &host_;
    context.push_target = &push_target_;
    context.log_writer = &writer_;
    factory_ = std::make_unique<WebSessionFactoryImpl>(context);
  }
  // The log once the writer has written everything handed to it.
  std::vector<std::string> Log() {
    writer_.Drain();
    return log_.Messages();
  }

  FakeHost host_;
  LogWriter writer_;
  std::unique_ptr<WebSessionFactoryImpl> factory_;
  FakeConnection connection_;
};

TEST_F(WebSessionTest, AMessageIsALineAndTheReplyAMessage) {
  auto session = factory_->OpenSession(&connection_, "192.0.2.9", 40000);
  ASSERT_NE(session, nullptr);
  session->OnMessage("QRZpairing_req");
  EXPECT_NE(push_target_.Target(), nullptr) << "the web session paired";
  push_target_.SendDocument("<doc/>\r\n", 8);
  session->OnMessage("throttle_50");
  EXPECT_EQ(Calls().back(), Transmit(EVENT_THROTTLE_50, 0, 1));
  session->OnMessage("quit");
  EXPECT_TRUE(connection_.closed()) << "quit closes the connection";
  EXPECT_EQ(connection_.sent(),
            (std::vector<std::string>{"<doc/>",
                                      "<?xml version=\"2.70\" encoding=\"UTF-8\"?><skyrelay>"
                                      "<info>quit_res</info></skyrelay>"}));
  session->OnClose();
  EXPECT_EQ(push_target_.Target(), nullptr);
  EXPECT_TRUE(host_.WaitEnded(1));
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6),
            (std::vector<std::string>{"new connection", "14 FlagStatus 0 > **************",
                                      "Client authenticated", "11 FlagStatus 1 > throttle_50",
                                      "4 FlagStatus 1 > quit",
                                      "< <?xml version=\"2.70\" encoding=\"UTF-8\"?><skyrelay>"
                                      "<info>quit_res</info></skyrelay>\r"}));
  const std::vector<std::string> entries = host_.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_NE(entries[0].find(" 192.0.2.9 40000\r\n**************\r\n"), std::string::npos);
}

// A phone that goes silent while steering, or whose connection ends, has the axes centred.
TEST_F(WebSessionTest, SilenceAndCloseCentreTheAxes) {
  const std::vector<std::string> centred = {Transmit(EVENT_AXIS_AILERONS, 0, 1900000000),
                                            Transmit(EVENT_AXIS_ELEVATOR, 0, 1900000000),
                                            Transmit(EVENT_AXIS_RUDDER, 0, 1900000000)};
  for (bool silence : {true, false}) {
    auto session = factory_->OpenSession(&connection_, "192.0.2.9", 40000);
    session->OnMessage("QRZpairing_req");
    session->OnMessage("a_ping 30 0 0");
    link_->ClearCalls();
    if (silence) {
      session->OnSilence();
      EXPECT_EQ(Calls(), centred) << "silence";
      link_->ClearCalls();
    }
    session->OnClose();
    EXPECT_EQ(Calls(), silence ? std::vector<std::string>{} : centred) << silence;
  }
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("failsafe: axes centred")), 2);
}

}  // namespace

#include "net/client_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/resources.h"
#include "app/socket_test_server_dlg.h"
#include "commands/event_table.h"
#include "net/push_target.h"
#include "platform/simconnect/records.h"
#include "sim/data_handling.h"
#include "sim/position_record.h"
#include "sim/sim_globals.h"
#include "tests/net/session_harness.h"
#include "tests/test_support.h"

namespace {

using testing_support::SimFixture;
using namespace session_harness;

class ClientSessionTest : public SimFixture {
 protected:
  void TearDown() override {
    for (int fd : clients_) close(fd);
    for (auto& t : sessions_) t.join();
    SimFixture::TearDown();
  }
  // Connects a client and starts its session.
  int Open() {
    const int accepted = Accepted();
    const int fd = Connect(host_.port());
    clients_.push_back(fd);
    sessions_.emplace_back([this] { ClientSession(&host_); });
    for (int i = 0; i < 2000 && Accepted() == accepted; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fd;
  }
  int Accepted() {
    int n = 0;
    for (const auto& m : log_.Messages()) n += m == "new connection";
    return n;
  }
  // Sends one line and waits until the session has logged it, so each send is one receive.
  void Send(int fd, const std::string& line) {
    const std::size_t before = log_.Messages().size();
    ASSERT_EQ(send(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    WaitForLogCount(before + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // its handler's lines follow
  }
  void WaitForLogCount(std::size_t n) {
    for (int i = 0; i < 2000 && log_.Messages().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void WaitForLog(const std::string& line) {
    for (int i = 0; i < 2000; ++i) {
      for (const auto& m : log_.Messages()) {
        if (m == line) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no log line " << line;
  }
  // The log from the line logged for `line` on.
  std::vector<std::string> LogAfter(std::size_t from) {
    auto all = log_.Messages();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }

  FakeHost host_;
  std::vector<int> clients_;
  std::vector<std::thread> sessions_;
};

const std::string kAircraftRequest =
    "SimConnect_RequestDataOnSimObject request=4194305 define=5 object=0 period=1 flags=0 origin=0 "
    "interval=0 limit=0";
const std::string kPositionRequest =
    "SimConnect_RequestDataOnSimObject request=0 define=0 object=0 period=4 flags=0 origin=0 "
    "interval=5 limit=0";

TEST_F(ClientSessionTest, LinesBeforeHelloAreOnlyLoggedAndShown) {
  const int c = Open();
  for (const char* line : {"throttle_50\r\n", "QRZpairing_re\r\n", "ping\r\n"}) {
    const std::size_t from = log_.Messages().size();
    Send(c, line);
    const std::vector<std::string> log = LogAfter(from);
    ASSERT_EQ(log.size(), 2u) << line;
    EXPECT_EQ(log[1], "* unknow command");
  }
  EXPECT_TRUE(Calls().empty()) << "nothing reaches the simulator before the hello";
  ASSERT_EQ(host_.entries().size(), 3u);
  const std::wstring entry = host_.entries()[0];
  EXPECT_NE(entry.find(L" 127.0.0.1 "), std::wstring::npos);
  EXPECT_EQ(entry.substr(entry.size() - 15), L"\r\nthrottle_50\r\n");
}

TEST_F(ClientSessionTest, AuthenticatedLinesReachTheirOperations) {
  const int c = Open();
  Send(c, "QRZpairing_req and more\r\n");
  EXPECT_EQ(Calls(), std::vector<std::string>{kAircraftRequest});
  struct Case {
    const char* line;
    std::vector<std::string> calls;  // empty: "* unknow command" unless `known`
    bool known;
  };
  const Case cases[] = {
      {"ping\r\n", {kPositionRequest}, true},
      {"pingpong", {kPositionRequest}, true},
      {"ping\n", {kPositionRequest}, true},
      {"throttle_50\r\n", {Transmit(EVENT_THROTTLE_50, 0, 1)}, true},
      {"view_left\r\n", {Transmit(EVENT_VIEW_LEFT, 0, 1)}, true},
      {"flapsy\r\n", {}, true},
      {"brakesx\r\n", {}, true},
      {"pause now\r\n", {Transmit(EVENT_PAUSE, 0, 1)}, true},
      {"gear\r\n", {Transmit(EVENT_GEAR, 0, 1)}, true},
      {"capture_screenshot\r\n", {Transmit(EVENT_SCREENSHOT, 0, 1)}, true},
      {"change_vor2 108\r\n",
       {Transmit(EVENT_NAV2_STBY_SET, 0x10800, 1), Transmit(EVENT_NAV2_SWAP, 0, 1)},
       true},
      {"xpndr 7000\r\n", {Transmit(EVENT_XPNDR, 0x7000, 1)}, true},
      {"a_ping 10\r\n",
       {Transmit(EVENT_AXIS_AILERONS, 1638, 1900000000),
        Transmit(EVENT_AXIS_ELEVATOR, 0, 1900000000), Transmit(EVENT_AXIS_RUDDER, 0, 1900000000)},
       true},
      {"accelerometer_off\r\n", {"SimConnect_ClearNotificationGroup group=0"}, true},
      {"QRZpairing_req\r\n", {}, false},
      {"PING\r\n", {}, false},
      {" ping\r\n", {}, false},
      {"ping\r\nquit\r\n", {kPositionRequest}, true},
  };
  for (const Case& k : cases) {
    link_->ClearCalls();
    const std::size_t from = log_.Messages().size();
    Send(c, k.line);
    EXPECT_EQ(Calls(), k.calls) << k.line;
    const std::vector<std::string> log = LogAfter(from);
    const bool unknown = std::find(log.begin(), log.end(), "* unknow command") != log.end();
    EXPECT_EQ(unknown, !k.known) << k.line;
  }
}

TEST_F(ClientSessionTest, LogLineShowsBytesStateAndLine) {
  const int c = Open();
  Send(c, "QRZpairing_req\r\n");
  const std::size_t from = log_.Messages().size();
  Send(c, "ping\r\n");
  EXPECT_EQ(LogAfter(from).front(), "6 FlagStatus 1 > ping");
}

TEST_F(ClientSessionTest, TheHelloTokenNeverShowsInTheLogOrTheWindow) {
  const int c = Open();
  Send(c, "QRZpairing_req-x\r\n");
  WaitForLog("Client authenticated");
  for (const std::string& m : log_.Messages())
    EXPECT_EQ(m.find("QRZpairing_req"), std::string::npos) << m;
  EXPECT_NE(std::find(log_.Messages().begin(), log_.Messages().end(),
                      "18 FlagStatus 0 > **************-x"),
            log_.Messages().end());
  EXPECT_NE(host_.entries()[0].find(L"\r\n**************-x\r\n"), std::wstring::npos);
}

TEST_F(ClientSessionTest, QuitBeforeHelloIsAnsweredAndCloses) {
  const int c = Open();
  const std::size_t from = log_.Messages().size();
  ASSERT_EQ(send(c, "quit\r\n", 6, 0), 6);
  bool closed = false;
  const std::string reply = ReadFor(c, 2000, &closed);
  EXPECT_EQ(reply,
            "<?xml version=\"2.70\" "
            "encoding=\"UTF-8\"?><skyrelay><info>quit_res</info></skyrelay>\r\n\r\n");
  EXPECT_EQ(reply.size(), 85u);
  EXPECT_TRUE(closed);
  const std::vector<std::string> log = LogAfter(from);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "6 FlagStatus 0 > quit");
  EXPECT_EQ(
      log[1],
      "< <?xml version=\"2.70\" encoding=\"UTF-8\"?><skyrelay><info>quit_res</info></skyrelay>\r");
}

TEST_F(ClientSessionTest, ClosingWithoutQuitLogsNoError) {
  const int c = Open();
  Send(c, "QRZpairing_req\r\n");
  shutdown(c, SHUT_RDWR);
  sessions_.back().join();
  sessions_.pop_back();
  for (const std::string& m : log_.Messages()) EXPECT_NE(m[0], '*') << m;
}

TEST_F(ClientSessionTest, PushesGoToTheNewestAuthenticatedClientOnly) {
  auto post = [&](int zulu) {
    std::vector<std::uint8_t> record(kPackedPositionSize, 0);
    std::memcpy(&record[28], &zulu, 4);
    link_->PostRecord(REQUEST_POSITION, 0, record);
    SimConnect_CallDispatch(g_hSimConnect, SimDispatchProc, nullptr);
  };
  const int first = Open();
  Send(first, "QRZpairing_req\r\n");
  post(1);
  EXPECT_NE(ReadFor(first, 100).find("00:00:01"), std::string::npos);
  const int second = Open();
  post(2);
  EXPECT_EQ(ReadFor(first, 100), "") << "the first is no longer the newest";
  EXPECT_EQ(ReadFor(second, 100), "") << "the second has not said hello";
  Send(second, "QRZpairing_req\r\n");
  Send(first, "throttle_10\r\n");
  post(3);
  EXPECT_NE(ReadFor(second, 100).find("00:00:03"), std::string::npos);
  EXPECT_EQ(ReadFor(first, 100), "");
  EXPECT_EQ(Calls().back(), Transmit(EVENT_THROTTLE_10, 0, 1))
      << "the first still sends its own lines";
  ASSERT_EQ(send(second, "quit\r\n", 6, 0), 6);
  ReadFor(second, 500);
  post(4);
  EXPECT_EQ(PushTarget::Instance().Target(), -1) << "never to a closed socket";
}

TEST_F(ClientSessionTest, OneSessionPerWaitingConnection) {
  RegisterResources();
  CSocketTestServerDlg dlg;
  dlg.CreateControls();
  dlg.m_listenSocket = host_.ListenSocket();
  const int c = Connect(host_.port());
  clients_.push_back(c);
  // Ticks in quick succession, before the started session has had time to accept.
  for (int i = 0; i < 5; ++i) dlg.OnTimer(1);
  WaitForLog("new connection");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  dlg.OnTimer(1);
  EXPECT_EQ(Accepted(), 1);
  EXPECT_EQ(dlg.PendingAccepts(), 0) << "no second session waits in accept";
  Send(c, "quit\r\n");
  ReadFor(c, 500);
}

}  // namespace

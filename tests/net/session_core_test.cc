// The session core driven by strings through a recording transport: no sockets. The simulator
// calls are read from the test double, the log from a file of the test's own.
#include "net/session_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "commands/event_table.h"
#include "log/log_limiter.h"
#include "net/guess_throttle.h"
#include "net/push_target.h"
#include "sim/data_handling.h"
#include "testing/session_harness.h"
#include "testing/test_support.h"

namespace {

using session_harness::FakeHost;
using session_harness::kAircraftRequest;
using session_harness::RecordingPairing;
using session_harness::RecordingTransport;

const std::string kQuitReply =
    "<?xml version=\"2.70\" encoding=\"UTF-8\"?><skyrelay><info>quit_res</info></skyrelay>\r\n\r\n";

class SessionCoreTest : public testing_support::PushingSimFixture {
 protected:
  void SetUp() override {
    PushingSimFixture::SetUp();
    NewSession();
  }
  void TearDown() override {
    core_.reset();
    PushingSimFixture::TearDown();
  }
  // Ends the current session, if any, and starts a new one on a fresh transport.
  // A new peer: the limiter of unpaired peers' lines starts afresh (every case comes from one
  // address, and these tests look at each line, not at the summaries).
  void NewSession(PairingRules pairing = {}) {
    skylog::UnpairedPeers().Reset();
    core_.reset();
    transport_ = std::make_unique<RecordingTransport>();
    if (pairing.observer == nullptr) pairing.observer = &pairing_;
    core_ = std::make_unique<ClientSessionCore>(&host_, &push_target_, transport_.get(),
                                                "192.0.2.7", 50123, nullptr, pairing);
  }
  // One line with its CR LF, as one receive brings it.
  bool Line(const std::string& text) { return core_->OnLine(text, text.size() + 2, true); }
  void Pair() {
    ASSERT_TRUE(Line("QRZpairing_req"));
    ASSERT_TRUE(core_->paired());
  }
  std::vector<std::string> LogFrom(std::size_t from) {
    auto all = log_.Messages();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }
  std::vector<std::string> Centred() {
    return {Transmit(EVENT_AXIS_AILERONS, 0, 1900000000),
            Transmit(EVENT_AXIS_ELEVATOR, 0, 1900000000),
            Transmit(EVENT_AXIS_RUDDER, 0, 1900000000)};
  }

  FakeHost host_;
  RecordingPairing pairing_;
  // Outlives every session, which gives its place in the turns back when it ends.
  GuessThrottle guesses_;
  std::unique_ptr<RecordingTransport> transport_;
  std::unique_ptr<ClientSessionCore> core_;
};

TEST_F(SessionCoreTest, PairingTakesTheTokenAndShowsItMasked) {
  struct Case {
    const char* line;
    bool pairs;
    std::vector<std::string> log;
    const char* shown;  // the window entry's second line
  };
  const Case cases[] = {
      {"QRZpairing_req",
       true,
       {"16 FlagStatus 0 > **************", "Client authenticated"},
       "**************"},
      {"QRZpairing_req and more",
       true,
       {"25 FlagStatus 0 > ************** and more", "Client authenticated"},
       "************** and more"},
      {"QRZpairing_re",
       false,
       {"15 FlagStatus 0 > QRZpairing_re", "* unknow command"},
       "QRZpairing_re"},
      {"qrzpairing_req",
       false,
       {"16 FlagStatus 0 > qrzpairing_req", "* unknow command"},
       "qrzpairing_req"},
      {" QRZpairing_req",
       false,
       {"17 FlagStatus 0 >  **************", "* unknow command"},
       " **************"},
  };
  for (const Case& k : cases) {
    NewSession();
    link_->ClearCalls();
    const std::size_t from = log_.Messages().size();
    const std::size_t entries = host_.entries().size();
    EXPECT_TRUE(Line(k.line)) << k.line;
    EXPECT_EQ(core_->paired(), k.pairs) << k.line;
    EXPECT_EQ(LogFrom(from), k.log) << k.line;
    EXPECT_EQ(Calls(),
              k.pairs ? std::vector<std::string>{kAircraftRequest} : std::vector<std::string>{})
        << k.line;
    EXPECT_EQ(push_target_.Target(), k.pairs ? transport_.get() : nullptr) << k.line;
    ASSERT_EQ(host_.entries().size(), entries + 1) << k.line;
    const std::string entry = host_.entries().back();
    EXPECT_NE(entry.find(" 192.0.2.7 50123\r\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.substr(entry.find("\r\n") + 2), std::string(k.shown) + "\r\n") << k.line;
    EXPECT_TRUE(transport_->sent().empty()) << "pairing is never answered";
  }
}

// A receive may stop inside the token; the next one completes it. Neither piece shows any of it.
TEST_F(SessionCoreTest, ATokenSplitOverTwoReceivesIsMaskedInBoth) {
  struct Case {
    const char* first;
    const char* second;
    const char* shown_first;
    const char* shown_second;
  };
  const Case cases[] = {
      {"QRZpair", "ing_req", "*******", "*******"},
      {"Q", "RZpairing_req", "*", "*************"},
      {"hello QRZpairing_", "req x", "hello ***********", "*** x"},
      {"QRZ", "abc", "***", "abc"},  // a start that goes nowhere is masked all the same
  };
  for (const Case& k : cases) {
    NewSession();
    const std::size_t from = log_.Messages().size();
    const std::string first = k.first, second = k.second;
    EXPECT_TRUE(core_->OnLine(first, first.size(), false));
    skylog::UnpairedPeers().Reset();  // the second piece's lines too, not a summary
    EXPECT_TRUE(core_->OnLine(second, second.size() + 2, true));
    const std::vector<std::string> log = LogFrom(from);
    ASSERT_EQ(log.size(), 4u) << first << "|" << second;
    EXPECT_EQ(log[0], std::to_string(first.size()) + " FlagStatus 0 > " + k.shown_first);
    EXPECT_EQ(log[2], std::to_string(second.size() + 2) + " FlagStatus 0 > " + k.shown_second);
    const std::vector<std::string> entries = host_.entries();
    for (std::size_t i = entries.size() - 2; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].find("QRZ"), std::string::npos) << entries[i];
      EXPECT_EQ(entries[i].find("ing_req"), std::string::npos) << entries[i];
    }
  }
}

// A session that ends, or goes silent, with the axes deflected has them centred, once.
TEST_F(SessionCoreTest, AxesLeftDeflectedAreCentredWhenTheSessionEnds) {
  struct Case {
    std::vector<const char*> lines;  // after pairing
    bool silence;                    // the client falls silent before the end
    bool centred;
  };
  const Case cases[] = {
      {{"a_ping 20 -10 0"}, false, true},
      {{"a_ping 20 -10 0"}, true, true},
      {{"a_ping -0.01 0 0"}, false, true},  // -1 on the ailerons
      {{"a_ping 20 -10 0", "accelerometer_off"}, false, false},
      {{"a_ping 20 -10 0", "a_ping 0 0 0"}, false, false},
      {{"a_ping 20 -10 0", "a_ping 0.001 0 0"}, false, false},  // scales to 0 on every axis
      {{"a_ping 20 -10 0", "a_ping"}, false, false},
      {{"a_ping 20 -10 0", "accelerometer_on"}, false, true},
      {{"a_ping 20 -10 0", "accelerometer_x"}, false, true},
      {{"a_ping 20 -10 0", "throttle_50", "ping"}, false, true},
      {{"accelerometer_off", "a_ping 0 5 0"}, false, true},
      {{"a_ping 0 0 0"}, false, false},
      {{"throttle_50"}, true, false},
  };
  for (const Case& k : cases) {
    const std::string name = k.lines.back() + std::string(k.silence ? " + silence" : "");
    NewSession();
    Pair();
    for (const char* l : k.lines) ASSERT_TRUE(Line(l)) << l;
    EXPECT_EQ(core_->steering(), k.centred) << name;
    const std::size_t from = log_.Messages().size();
    link_->ClearCalls();
    if (k.silence) core_->OnSilence();
    core_->End();
    core_->End();  // once only
    EXPECT_EQ(Calls(), k.centred ? Centred() : std::vector<std::string>{}) << name;
    EXPECT_EQ(LogFrom(from), k.centred ? std::vector<std::string>{"failsafe: axes centred"}
                                       : std::vector<std::string>{})
        << name;
    EXPECT_FALSE(core_->steering()) << name;
  }
}

TEST_F(SessionCoreTest, AnAxisLineBeforePairingSteersNothing) {
  ASSERT_TRUE(Line("a_ping 50 50 50"));
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(core_->steering());
  core_->End();
  EXPECT_TRUE(Calls().empty());
}

// Quit is answered with the reply and its second CR LF, in one send, and ends the session,
// paired or not; nothing after it is acted on.
TEST_F(SessionCoreTest, QuitIsAnsweredAndEndsTheSession) {
  for (bool paired : {false, true}) {
    NewSession();
    if (paired) Pair();
    link_->ClearCalls();
    const std::size_t from = log_.Messages().size();
    EXPECT_FALSE(Line("quitting time")) << paired;
    EXPECT_EQ(core_->state(), SESSION_CLOSING);
    EXPECT_EQ(transport_->sent(), std::vector<std::string>{kQuitReply}) << paired;
    EXPECT_EQ(kQuitReply.size(), 85u);
    EXPECT_EQ(LogFrom(from),
              (std::vector<std::string>{
                  "15 FlagStatus " + std::to_string(paired ? 1 : 0) + " > quitting time",
                  "< <?xml version=\"2.70\" "
                  "encoding=\"UTF-8\"?><skyrelay><info>quit_res</info></skyrelay>\r",
                  ""}))  // the reply's own CR LF, then the log's line end
        << paired;
    EXPECT_FALSE(Line("throttle_50"));
    EXPECT_TRUE(Calls().empty()) << "nothing after quit reaches the simulator";
    EXPECT_EQ(log_.Messages().size(), from + 3) << "nor the log";
    core_->End();
    EXPECT_EQ(push_target_.Target(), nullptr);
  }
}

TEST_F(SessionCoreTest, AQuitReplyThatCannotBeSentIsLogged) {
  Pair();
  transport_->set_stall(true);
  const std::size_t from = log_.Messages().size();
  EXPECT_FALSE(Line("quit"));
  const std::vector<std::string> log = LogFrom(from);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3], "* error sending");
}

// Documents reach the session from the moment it pairs until it ends.
TEST_F(SessionCoreTest, DocumentsFollowThePairingAndStopAtTheEnd) {
  push_target_.SendDocument("<a/>\r\n", 6);
  Pair();
  push_target_.SendDocument("<b/>\r\n", 6);
  core_->End();
  push_target_.SendDocument("<c/>\r\n", 6);
  EXPECT_EQ(transport_->sent(), std::vector<std::string>{"<b/>\r\n"});
}

// A transport with a token of its own (the web client's secret) pairs with that token alone and
// masks it; the hello token is then just a wrong guess. Wrong tokens past the free ones hold
// the connection back, a turn a second, and the log says so once.
TEST_F(SessionCoreTest, ATransportsOwnTokenAndWrongGuessesHeldBack) {
  static const char kSecret[] = "Web5ecretToken";
  NewSession({kSecret, &guesses_});
  for (int i = 1; i <= GuessThrottle::kFreeGuesses + 1; ++i) {
    const auto turn = core_->TakeTurn();
    EXPECT_LE(turn, std::chrono::steady_clock::now()) << "free guess " << i;
    ASSERT_TRUE(Line(i == 1 ? "QRZpairing_req" : "wrong guess"));
    EXPECT_FALSE(core_->paired());
  }
  // The next line is told to ask again about a second on; asking again before then changes
  // nothing, so no turn is kept for a line that may never come.
  const auto next_turn = core_->TakeTurn();
  EXPECT_GT(next_turn, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
  EXPECT_EQ(core_->TakeTurn(), next_turn);

  const std::size_t before = log_.Messages().size();
  ASSERT_TRUE(Line(std::string(kSecret) + " trailing"));
  EXPECT_TRUE(core_->paired());
  const std::vector<std::string> log = log_.Messages();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       std::string("* 5 wrong tokens from 192.0.2.7: further guesses wait their "
                                   "turns, one a second")),
            1);
  EXPECT_EQ(LogFrom(before)[0], "25 FlagStatus 0 > ************** trailing");
}

// Pairing over TCP with the public default token does not buy guesses at the web secret from
// the same address: the count of wrong tokens goes on.
TEST_F(SessionCoreTest, PairingWithTheDefaultTokenDoesNotResetTheBackOff) {
  static const char kSecret[] = "Web5ecretToken";
  NewSession({kSecret, &guesses_});
  for (int i = 0; i <= GuessThrottle::kFreeGuesses; ++i) ASSERT_TRUE(Line("wrong guess"));
  RecordingTransport tcp_transport;
  ClientSessionCore tcp(&host_, &push_target_, &tcp_transport, "192.0.2.7", 50124, nullptr,
                        {g_helloToken, &guesses_});
  ASSERT_TRUE(tcp.OnLine("QRZpairing_req", 16, true));
  ASSERT_TRUE(tcp.paired());
  tcp.End();
  NewSession({kSecret, &guesses_});
  const auto turn = core_->TakeTurn();  // the first past the free guesses goes at once
  EXPECT_GT(core_->TakeTurn(), turn + std::chrono::milliseconds(500))
      << "the web secret's guesses still wait";
}

// The pairing observer (the flight-bag feed) hears of a pairing once and of its end once,
// however the paired session ends; a session that never paired tells it nothing.
TEST_F(SessionCoreTest, ThePairingObserverHearsOfThePairingAndItsEndOnce) {
  const struct {
    const char* name;
    std::vector<std::string> lines;  // after a pairing, unless the first is "-"
    std::vector<std::string> events;
  } cases[] = {
      {"never paired", {"-", "throttle_50", "quit"}, {}},
      {"the connection ends", {"throttle_50"}, {"paired 192.0.2.7", "ended 192.0.2.7"}},
      {"the token again", {"QRZpairing_req"}, {"paired 192.0.2.7", "ended 192.0.2.7"}},
      {"quit", {"quit"}, {"paired 192.0.2.7", "ended 192.0.2.7"}},
  };
  for (const auto& c : cases) {
    RecordingPairing pairing;
    transport_ = std::make_unique<RecordingTransport>();
    core_ = std::make_unique<ClientSessionCore>(&host_, &push_target_, transport_.get(),
                                                "192.0.2.7", 50123, nullptr,
                                                PairingRules{g_helloToken, nullptr, &pairing});
    if (c.lines.front() != "-") {
      Pair();
      EXPECT_EQ(pairing.events(), std::vector<std::string>{"paired 192.0.2.7"}) << c.name;
    }
    for (const std::string& line : c.lines) {
      if (line != "-") Line(line);
    }
    core_->End();
    core_.reset();  // the destructor ends it again: nothing more
    EXPECT_EQ(pairing.events(), c.events) << c.name;
  }
}

}  // namespace

#include "net/session_machine.h"

#include <gtest/gtest.h>

#include "net/hello_token.h"

namespace {

// The rules, as a table of plain strings through the pure state machine.
TEST(SessionMachineTest, StepsFollowTheStateAndTheLine) {
  struct Case {
    int state;
    const char* line;
    int next;
    SessionAction action;
    const char* word = nullptr;  // the command's word, for kCommand
  };
  const Case cases[] = {
      {SESSION_AWAITING_HELLO, "QRZpairing_req", SESSION_AUTHENTICATED, SessionAction::kPair},
      {SESSION_AWAITING_HELLO, "QRZpairing_req and more", SESSION_AUTHENTICATED,
       SessionAction::kPair},
      {SESSION_AWAITING_HELLO, "QRZpairing_re", SESSION_AWAITING_HELLO, SessionAction::kUnknown},
      {SESSION_AWAITING_HELLO, "throttle_50", SESSION_AWAITING_HELLO, SessionAction::kUnknown},
      {SESSION_AWAITING_HELLO, "quit", SESSION_CLOSING, SessionAction::kQuit},
      {SESSION_AWAITING_HELLO, "quitter", SESSION_CLOSING, SessionAction::kQuit},
      {SESSION_AUTHENTICATED, "QRZpairing_req", SESSION_AUTHENTICATED, SessionAction::kUnknown},
      {SESSION_AUTHENTICATED, "ping", SESSION_AUTHENTICATED, SessionAction::kCommand, "ping"},
      {SESSION_AUTHENTICATED, "pingpong", SESSION_AUTHENTICATED, SessionAction::kCommand, "ping"},
      {SESSION_AUTHENTICATED, "view_left", SESSION_AUTHENTICATED, SessionAction::kCommand,
       "view_mode"},
      {SESSION_AUTHENTICATED, "flapsy", SESSION_AUTHENTICATED, SessionAction::kCommand, "flaps_"},
      {SESSION_AUTHENTICATED, "brakesx", SESSION_AUTHENTICATED, SessionAction::kCommand,
       "brakes_"},
      {SESSION_AUTHENTICATED, "a_ping 1 2 3", SESSION_AUTHENTICATED, SessionAction::kCommand,
       "a_ping"},
      {SESSION_AUTHENTICATED, "PING", SESSION_AUTHENTICATED, SessionAction::kUnknown},
      {SESSION_AUTHENTICATED, " ping", SESSION_AUTHENTICATED, SessionAction::kUnknown},
      {SESSION_AUTHENTICATED, "quit", SESSION_CLOSING, SessionAction::kQuit},
      {SESSION_CLOSING, "ping", SESSION_CLOSING, SessionAction::kUnknown},
  };
  for (const Case& k : cases) {
    const SessionStep step = NextSessionStep(k.state, k.line, g_helloToken);
    EXPECT_EQ(step.next_state, k.next) << k.state << " " << k.line;
    EXPECT_EQ(step.action, k.action) << k.state << " " << k.line;
    if (k.word) {
      ASSERT_NE(step.command, nullptr) << k.line;
      EXPECT_STREQ(step.command->word, k.word) << k.line;
    }
  }
}

}  // namespace

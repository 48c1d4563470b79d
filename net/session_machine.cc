#include "net/session_machine.h"

#include <cstring>

#include "net/hello_token.h"

namespace {

bool Begins(const char* line, const char* word, std::size_t bytes) {
  return std::strncmp(line, word, bytes) == 0;
}

}  // namespace

SessionStep NextSessionStep(int state, const char* line, const char* token) {
  if (state == SESSION_AWAITING_HELLO) {
    if (Begins(line, token, kHelloTokenLength)) {
      return {SESSION_AUTHENTICATED, SessionAction::kPair, nullptr};
    }
  } else if (state == SESSION_AUTHENTICATED) {
    // Every command word is tested before "quit"; the hello token is none of them.
    if (const ClientCommand* c = FindClientCommand(line)) {
      return {state, SessionAction::kCommand, c};
    }
  } else {
    return {state, SessionAction::kUnknown, nullptr};
  }
  if (Begins(line, "quit", 4)) return {SESSION_CLOSING, SessionAction::kQuit, nullptr};
  return {state, SessionAction::kUnknown, nullptr};
}

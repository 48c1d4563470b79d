// The client session's rules as a pure function: given the session's state and one line, what
// the session does and which state follows. Pairing, quit and unknown lines are the session's
// own; every other word of a paired session comes from the command table. No I/O, no globals;
// any thread.
#ifndef SKYRELAY_NET_SESSION_MACHINE_H_
#define SKYRELAY_NET_SESSION_MACHINE_H_

#include "commands/command_table.h"

enum SessionState : int {
  SESSION_CLOSING = -1,
  SESSION_AWAITING_HELLO = 0,
  SESSION_AUTHENTICATED = 1,
};

/// What a line makes the session do.
enum class SessionAction {
  kPair,     // log "Client authenticated", ask for the aircraft, become the push target
  kCommand,  // hand the line to the step's command
  kQuit,     // answer with the quit reply and end
  kUnknown,  // log "* unknow command"
};

struct SessionStep {
  int next_state;
  SessionAction action;
  const ClientCommand* command;  // for kCommand
};

/// The step for `line` (NUL-terminated, without its line end) in `state`, for a session whose
/// clients pair with `token` (kHelloTokenLength bytes).
SessionStep NextSessionStep(int state, const char* line, const char* token);

#endif  // SKYRELAY_NET_SESSION_MACHINE_H_

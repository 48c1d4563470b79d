// The client session's rules as a pure function: given the session's state and one line, what
// the session does and which state follows. No I/O, no globals but the hello token; any thread.
#ifndef SKYRELAY_NET_SESSION_MACHINE_H_
#define SKYRELAY_NET_SESSION_MACHINE_H_

#include <cstddef>

enum SessionState : int {
  SESSION_CLOSING = -1,
  SESSION_AWAITING_HELLO = 0,
  SESSION_AUTHENTICATED = 1,
};

/// What a line makes the session do.
enum class SessionAction {
  kPair,     // log "Client authenticated", ask for the aircraft, become the push target
  kCommand,  // call the step's command
  kQuit,     // answer with the quit reply and end
  kUnknown,  // log "* unknow command"
};

/// One entry of the dispatch table: the first `bytes` bytes of `word` select the command.
struct SessionCommand {
  const char* word;
  std::size_t bytes;
  void (*with_line)(const char* line);  // handlers that take the line
  void (*without)();                    // and those that don't
};

struct SessionStep {
  int next_state;
  SessionAction action;
  const SessionCommand* command;  // for kCommand
};

/// The step for `line` (NUL-terminated, without its line end) in `state`.
SessionStep NextSessionStep(int state, const char* line);

#endif  // SKYRELAY_NET_SESSION_MACHINE_H_

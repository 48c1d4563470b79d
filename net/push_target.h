// Where the simulator thread's documents go: the newest paired session that is still open. A
// connection that has not paired changes nothing, so a bare connect cannot silence the pilot's
// stream. Sessions register when they pair and withdraw before they close. A client that stops
// reading cannot stall the simulator thread for long: a push that cannot be handed over within
// about a second is dropped, and that connection gets no further pushes.
//
// Threading. Thread-safe; SendDocument runs on the simulator thread, the rest on session threads.
// - The target's lock guards only the list of paired sessions; no send is ever made under it, so
//   one session's slow socket never holds up another session's Paired or Withdraw.
// - Each paired transport has a send gate. A push and the session's own reply hold it while they
//   send, so their bytes never interleave. The simulator thread only tries the gate: while the
//   session is sending its quit reply the document is dropped (the session is ending), so the
//   simulator thread never waits on another thread's socket write.
// - Withdraw takes the gate: it returns only once a push in progress to that transport is over,
//   and no push starts after it, so a document never reaches a closed or reused connection.
#ifndef SKYRELAY_NET_PUSH_TARGET_H_
#define SKYRELAY_NET_PUSH_TARGET_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "net/session_core.h"
#include "sim/data_handling.h"

class PushTarget : public DocumentSink {
 public:
  PushTarget() = default;
  PushTarget(const PushTarget&) = delete;
  PushTarget& operator=(const PushTarget&) = delete;

  /// The session on `transport` paired: it becomes the newest paired session. `transport` must
  /// stay alive until Withdraw has returned.
  void Paired(SessionTransport* transport);
  /// The session on `transport` ends; call before closing its connection. Waits for a push in
  /// progress to it; harmless for a transport that never paired.
  void Withdraw(SessionTransport* transport);
  /// Sends a document to the newest paired session, if any (simulator thread).
  void SendDocument(const char* data, int length) override;
  /// Sends a session's own reply, never in the middle of a push (the session's thread; may wait
  /// for a push in progress). False, with the error, when it could not be sent.
  bool SendReply(SessionTransport* transport, const char* data, std::size_t length, int* error);
  /// The transport pushes go to now, or null.
  SessionTransport* Target();

 private:
  struct Gate;
  std::shared_ptr<Gate> Find(SessionTransport* transport);

  std::mutex mu_;
  std::vector<std::shared_ptr<Gate>> paired_;  // oldest first
};

#endif  // SKYRELAY_NET_PUSH_TARGET_H_

// Where the simulator thread's documents go: the newest paired session that is still open. A
// connection that has not paired changes nothing, so a bare connect cannot silence the pilot's
// stream. Sessions register when they pair and withdraw before they close; a withdrawal waits
// for a send in progress, so a document never reaches a closed or reused connection. A client
// that stops reading cannot stall the simulator thread: a push that cannot be handed over within
// about a second is dropped, and that connection gets no further pushes. Thread-safe.
#ifndef SKYRELAY_NET_PUSH_TARGET_H_
#define SKYRELAY_NET_PUSH_TARGET_H_

#include <cstddef>
#include <mutex>
#include <vector>

#include "net/session_core.h"
#include "sim/data_handling.h"

class PushTarget : public DocumentSink {
 public:
  PushTarget() = default;
  PushTarget(const PushTarget&) = delete;
  PushTarget& operator=(const PushTarget&) = delete;

  /// The session on `transport` paired: it becomes the newest paired session.
  void Paired(SessionTransport* transport);
  /// The session on `transport` ends; call before closing its connection.
  void Withdraw(SessionTransport* transport);
  /// Sends a document to the newest paired session, if any.
  void SendDocument(const char* data, int length) override;
  /// Sends a session's own reply, never in the middle of a push. False, with the error, when
  /// it could not be sent.
  bool SendReply(SessionTransport* transport, const char* data, std::size_t length, int* error);
  /// The transport pushes go to now, or null.
  SessionTransport* Target();

 private:
  struct Paired_ {
    SessionTransport* transport;
    bool stalled;
  };
  std::mutex mu_;
  std::vector<Paired_> paired_;  // oldest first
};

#endif  // SKYRELAY_NET_PUSH_TARGET_H_

// The TCP client session: the loop around the session core for one accepted connection, on a
// thread of its own. It receives, cuts each receive into lines for the core, closes connections
// that do not pair in time, and ends the session: the core stops its pushes, the admission
// policy forgets the connection, then the socket is closed.
// Threading. Each session runs on a thread of its own and blocks only on its own socket (its
// receive, its reply's send of about a second at most) and, when it ends, on a push in progress
// to it (the same bound). The only lock it holds while it waits on its socket is its own send
// gate in the push target, which the simulator thread tries but never waits for; pushes to its
// socket and its reply never overlap.
#ifndef SKYRELAY_NET_TCP_SESSION_H_
#define SKYRELAY_NET_TCP_SESSION_H_

#include <memory>
#include <string>

#include "net/admission_policy.h"
#include "net/session_core.h"

/// An accepted TCP connection as the admission policy holds it: making room shuts the socket
/// down, which ends its session's receive. Owns no descriptor; the session closes it.
class TcpConnection : public AdmittedConnection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  void Evict() override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// Serves the accepted TCP connection from `peer`:`port` until it ends, then removes it from
/// `context.admission` (when there is one) and closes it. A connection that has not paired
/// within `context.pairing_timeout` is closed with a log line.
void ClientSession(const SessionContext& context, std::unique_ptr<TcpConnection> connection,
                   const std::string& peer, int port);

#endif  // SKYRELAY_NET_TCP_SESSION_H_

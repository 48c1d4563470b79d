// The client session: serves one client from its first line to its end. ClientSessionCore holds
// the session's rules and acts on one line at a time; it is shared by every transport (a TCP
// connection here, a WebSocket in the web client). ClientSession is the TCP loop around it, on a
// thread of its own: it receives, frames lines and ends the session.
#ifndef SKYRELAY_NET_CLIENT_SESSION_H_
#define SKYRELAY_NET_CLIENT_SESSION_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "net/hello_token.h"
#include "net/session_machine.h"
#include "net/wire_protocol.h"

/// What a session needs of the main dialog. Every method may be called from session threads.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  /// Appends one entry to the data window: single-byte text as received (token masked, control
  /// bytes escaped); the host decodes it for display.
  virtual void AppendData(std::string_view entry) = 0;
  /// Shows an error to the user (a message box); may wait until the user has seen it.
  virtual void ShowError(const char* text) = 0;
  /// A line has been logged, shown and acted on.
  virtual void LineHandled() {}
  /// A session has ended; its connection is closed or about to be.
  virtual void SessionEnded() {}
};

/// How a session's bytes reach its client. Send may be called from the session's thread and,
/// for pushed documents, from the simulator thread.
class SessionTransport {
 public:
  virtual ~SessionTransport() = default;
  /// Hands `data` to the connection in one piece, waiting about a second at most. A document or
  /// reply ends with CR LF; a transport that frames messages itself drops the line ends.
  /// False when it could not be handed over whole (sets `stalled` when the peer stopped reading).
  virtual bool Send(const char* data, std::size_t length, bool* stalled) = 0;
};

class ClientSessionCore {
 public:
  /// `host` and `transport` outlive the core. `peer` is the client's dotted address.
  ClientSessionCore(SessionHost* host, SessionTransport* transport, std::string peer, int port);
  ~ClientSessionCore();
  ClientSessionCore(const ClientSessionCore&) = delete;
  ClientSessionCore& operator=(const ClientSessionCore&) = delete;

  /// Logs, shows and acts on one line (at most kLineBufferSize bytes; a NUL ends it). `bytes` is
  /// the count the log shows, line end included; `ended` that the line had a line end. False
  /// once the session must end: the quit reply went out, or sending it failed.
  bool OnLine(std::string_view line, std::size_t bytes, bool ended);
  /// The client went quiet while it may be steering: centres the axes it left deflected.
  void OnSilence();
  /// The session ends, whatever the reason: it stops receiving documents, and axes left
  /// deflected are centred. Called once; the destructor calls it if nobody did.
  void End();

  int state() const { return state_; }
  bool paired() const { return state_ == SESSION_AUTHENTICATED; }
  /// The client's last axis line left an axis deflected.
  bool steering() const { return axes_deflected_; }

 private:
  void Failsafe();

  SessionHost* host_;
  SessionTransport* transport_;
  std::string from_;   // " ADDRESS PORT\r\n", after the stamp of each entry
  std::string entry_;  // kept from line to line, so a line allocates nothing
  int state_ = SESSION_AWAITING_HELLO;
  bool axes_deflected_ = false;
  bool ended_ = false;
  ShownText shown_;
};

/// Serves the accepted TCP connection `fd` from `peer`:`port` until it ends, then closes it.
/// A connection that has not paired within the pairing timeout is closed with a log line.
void ClientSession(SessionHost* host, int fd, const std::string& peer, int port);

/// How long a connection may stay unpaired (30 s); tests shorten it.
void SetPairingTimeoutMs(int ms);

#endif  // SKYRELAY_NET_CLIENT_SESSION_H_

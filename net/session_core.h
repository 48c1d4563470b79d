// The client session's core: the rules of one client from its first line to its end, acting on
// one line at a time. Every transport shares it (a TCP connection in tcp_session, a WebSocket in
// web_session); it does no I/O of its own but through its SessionTransport. It runs on the thread
// of its transport's loop (a TCP session's thread, the web server's io thread), one call at a
// time; it calls its host, the push target and the command handlers on that thread.
#ifndef SKYRELAY_NET_SESSION_CORE_H_
#define SKYRELAY_NET_SESSION_CORE_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "log/write_log.h"
#include "net/hello_token.h"
#include "net/pairing_observer.h"
#include "net/session_machine.h"
#include "net/wire_protocol.h"

class AdmissionPolicy;
class GuessThrottle;
struct InstructorDesk;
class LogWriter;
class PushTarget;
class TelemetryFanOut;

/// What a session needs of the main dialog. Every method may be called from session threads
/// and the web server's io thread, and must not block on I/O.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  /// Appends one entry to the data window: single-byte text as received (token masked, control
  /// bytes escaped); the host decodes it for display.
  virtual void AppendData(std::string_view entry) = 0;
  /// Shows an error to the user (a message box); may wait until the user has seen it.
  virtual void ShowError(const char* text) = 0;
  /// A line has been logged (or handed to the log writer), shown and acted on.
  virtual void LineHandled() {}
  /// A session has ended; its connection is closed or about to be.
  virtual void SessionEnded() {}
};

/// How a session's bytes reach its client. Send may be called from the session's thread and,
/// for pushed documents, from the simulator thread; the push target never lets two Sends to one
/// transport overlap.
class SessionTransport {
 public:
  virtual ~SessionTransport() = default;
  /// Hands `data` to the connection in one piece, waiting about a second at most. A document or
  /// reply ends with CR LF; a transport that frames messages itself drops the line ends.
  /// False when it could not be handed over whole (sets `stalled` when the peer stopped reading).
  virtual bool Send(const char* data, std::size_t length, bool* stalled) = 0;
};

/// How a transport's clients pair.
struct PairingRules {
  const char* token = g_helloToken;     // kHelloTokenLength bytes that outlive every session
  GuessThrottle* guesses = nullptr;     // wrong tokens per address; null: never held back
  PairingObserver* observer = nullptr;  // told of pairings and their ends; null: nobody
  // The other port's secret (as `token`), or null: never pairs here, and is masked all the same.
  const char* other_secret = nullptr;
  // The instructor's secret (as `token`), or null: masked wherever it shows. Where
  // `instructor_pairs` (the web port), a first line that begins with it pairs the session as the
  // instructor's; elsewhere it is a wrong token like any other.
  const char* instructor_token = nullptr;
  bool instructor_pairs = false;
};

/// What the application hands every session: the objects sessions share and the settings they
/// follow. The application owns the objects and never destroys them; tests own their own.
struct SessionContext {
  SessionHost* host = nullptr;           // the main dialog
  PushTarget* push_target = nullptr;     // where documents go
  AdmissionPolicy* admission = nullptr;  // the client limit (TCP); null: no limit
  LogWriter* log_writer = nullptr;       // web sessions' log lines; null: written in place
  TelemetryFanOut* telemetry = nullptr;  // the live flight data's readers add themselves here
  std::chrono::milliseconds pairing_timeout{30000};  // connections unpaired this long close
  PairingRules pairing;                              // the TCP port's; the web port has its own
  const InstructorDesk* instructor = nullptr;  // carries out "#instr" lines; null: nothing does
};

class ClientSessionCore {
 public:
  /// `host`, `push_target` and `transport` outlive the core; `peer` is the client's dotted
  /// address. With a `log_writer`, the core's log lines go to it instead of being written on
  /// the calling thread.
  /// Clients pair by `pairing`'s rules; its observer (outliving the core) hears of the pairing
  /// and of the end of the paired session.
  ClientSessionCore(SessionHost* host, PushTarget* push_target, SessionTransport* transport,
                    std::string peer, int port, LogWriter* log_writer = nullptr,
                    const PairingRules& pairing = {});
  ~ClientSessionCore();
  ClientSessionCore(const ClientSessionCore&) = delete;
  ClientSessionCore& operator=(const ClientSessionCore&) = delete;

  /// Logs, shows and acts on one line (at most kLineBufferSize bytes; a NUL ends it). `bytes` is
  /// the count the log shows, line end included; `ended` that the line had a line end. False
  /// once the session must end: the quit reply went out, or sending it failed.
  /// A paired session's line with `act` false is logged and shown, and reaches nothing (a web
  /// page that may not fly, or a line its session acts on itself).
  bool OnLine(std::string_view line, std::size_t bytes, bool ended, bool act = true);
  /// The client went quiet while it may be steering: centres the axes it left deflected.
  void OnSilence();
  /// The session ends, whatever the reason: it stops receiving documents (waiting for a push in
  /// progress), and axes left deflected are centred. Called once; the destructor calls it if
  /// nobody did.
  void End();

  /// Called before each line of a client that has not paired: when that line may be acted on.
  /// At once (the turn is then taken), unless the client's address has used up its free wrong
  /// tokens and another line of it was judged less than a second ago, or other connections of
  /// the address have waited longer; then the time to ask again (the connection is not served
  /// meanwhile). End gives the connection's place up.
  std::chrono::steady_clock::time_point TakeTurn();

  int state() const { return state_; }
  bool paired() const { return state_ == SESSION_AUTHENTICATED; }
  /// The client's last axis line left an axis deflected.
  bool steering() const { return axes_deflected_; }
  /// The session paired with the instructor's secret.
  bool instructor() const { return instructor_; }
  /// Another session takes over the axes this one steers: its failsafe no longer centres them.
  /// Whether they were deflected.
  bool HandOverAxes();
  /// This session takes over axes another one left `deflected`: its failsafe centres them now.
  void TakeOverAxes(bool deflected);

 private:
  void Failsafe();
  // Counts a wrong token against the client's address, and says so in the log when the waits
  // begin.
  void WrongToken();
  // Writes the lines `kept` holds, or hands them to the log writer.
  void Logged(skylog::DeferredLines& kept);

  SessionHost* host_;
  PushTarget* push_target_;
  SessionTransport* transport_;
  LogWriter* log_writer_;
  PairingRules pairing_;
  std::string peer_;
  bool announced_ = false;    // the observer was told of the pairing
  std::string from_;          // " ADDRESS PORT\r\n", after the stamp of each entry
  std::string unpaired_key_;  // the log limiter's key for this peer's lines before it pairs
  std::string entry_;         // kept from line to line, so a line allocates nothing
  int state_ = SESSION_AWAITING_HELLO;
  bool axes_deflected_ = false;
  bool instructor_ = false;
  bool ended_ = false;
  ShownText shown_;
};

#endif  // SKYRELAY_NET_SESSION_CORE_H_

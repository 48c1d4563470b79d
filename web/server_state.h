// What the web server's sessions share with the server: the io context, the TLS context, the
// layer above's factory, the log, the connection count and the list of live sessions; and the
// pieces every session is built from. Used on the server's io thread only. Internal to
// web: it names Boost types, so only the server's own sources include it.
#ifndef SKYRELAY_WEB_SERVER_STATE_H_
#define SKYRELAY_WEB_SERVER_STATE_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "web/tls_stream.h"
#include "web/web_server.h"

namespace web::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

/// The two kinds of connection a session can run on (the other is TlsStream, tls_stream.h);
/// each session template is compiled for both.
using PlainStream = beast::tcp_stream;

/// How the operations in http_io.h and websocket_io.h report back: type-erased, so that each
/// operation is compiled once per kind of stream, in a file of its own, whoever starts it.
using Completion = std::function<void(error_code)>;
using TransferCompletion = std::function<void(error_code, std::size_t)>;

/// A connection that has sent nothing is dropped after this; so is a TLS or WebSocket handshake
/// that takes longer.
constexpr auto kFirstBytesTimeout = std::chrono::seconds(10);

class Session;

/// Lets an eviction, which may come from any thread, reach the io thread only while the server
/// runs: the server closes it before it stops.
struct EvictionGate {
  std::mutex mutex;
  asio::io_context* io = nullptr;  // null once closed
};

/// The peer's address as the log and the layer above see it.
struct Peer {
  std::string address;
  int port = 0;
  std::string Text() const { return address + ":" + std::to_string(port); }
};

struct ServerState {
  asio::io_context* io = nullptr;
  ssl::context* tls = nullptr;  // outlives every session
  WebSessionFactory* factory = nullptr;
  std::function<void(const WebLogLine&)> log;
  std::string certificate_pem;
  std::uint16_t port = 0;               // the bound port, which the Host field must carry
  std::vector<std::string> host_names;  // what the Host field may name
  bool check_host = true;
  // The connection accounting: only Slot (web_server.cc) changes these.
  std::size_t max_connections = 0;
  WebAdmission* admission = nullptr;  // when set, it decides instead of max_connections
  std::shared_ptr<EvictionGate> eviction_gate;
  std::size_t connections = 0;         // within the limit
  std::size_t excess_connections = 0;  // beyond it, on their way to a 503
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  Clock::time_point last_refusal_log{};

  void Log(const std::string& line) const {
    if (log) log(WebLogLine{"web: " + line, "", ""});
  }
  /// A line about `peer`: `before`, the peer as ADDRESS:PORT, then `after`.
  void Log(const std::string& before, const Peer& peer, const std::string& after) const {
    if (log)
      log(WebLogLine{"web: " + before + peer.Text() + after, "web: " + before, peer.address});
  }
};

/// The session that holds a slot now: where an eviction ends the connection. Io thread only.
struct SlotHolder {
  std::weak_ptr<Session> session;
};

/// A connection's place in the count, handed out by the listener, carried from session to
/// session as the connection changes hands, and given back when released or destroyed. Under
/// the layer above's admission rules it carries the connection's ticket.
class Slot {
 public:
  Slot() = default;
  /// Takes a place within the limit, or beyond it when `excess`.
  Slot(std::shared_ptr<ServerState> state, bool excess);
  /// A place the layer above admitted: `ticket`, whose eviction reaches `holder`'s session.
  Slot(std::shared_ptr<ServerState> state, std::unique_ptr<AdmissionTicket> ticket,
       std::shared_ptr<SlotHolder> holder);
  Slot(Slot&& other) noexcept;
  Slot& operator=(Slot&&) = delete;
  ~Slot() { Release(); }
  /// True when the connection is beyond the limit: it gets a 503, whatever it asks for.
  bool excess() const { return excess_; }
  /// `session` has taken the connection over: an eviction now ends it.
  void HeldBy(const std::shared_ptr<Session>& session) {
    if (holder_) holder_->session = session;
  }
  /// The session on the connection paired: it is never evicted.
  void MarkPaired() {
    if (ticket_) ticket_->MarkPaired();
  }
  /// Gives the place back now (the connection has ended); later calls do nothing.
  void Release();

 private:
  std::shared_ptr<ServerState> state_;
  bool excess_ = false;
  std::unique_ptr<AdmissionTicket> ticket_;
  std::shared_ptr<SlotHolder> holder_;
};

/// Every connection's object, as the server sees it when it goes away.
class Session {
 public:
  virtual ~Session() = default;
  /// The server is being destroyed: end now, without waiting for the peer.
  virtual void Abort() = 0;
};

/// A session's entry in the server's list, removed when reset or destroyed.
class Registration {
 public:
  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Reset(); }
  void Set(std::shared_ptr<ServerState> state, const std::shared_ptr<Session>& session);
  void Reset();

 private:
  std::shared_ptr<ServerState> state_;
  Session* session_ = nullptr;
};

}  // namespace web::internal

#endif  // SKYRELAY_WEB_SERVER_STATE_H_

// The web server on Boost.Beast and Asio: one acceptor, a first-byte look that tells TLS from
// plain HTTP, HTTP sessions that answer from web_rules, and WebSocket sessions that feed the
// layer above. Everything but WebConnection::SendText/Close runs on the server's one io thread.
// All Beast code lives in this file; each template is instantiated for plain and TLS streams.
#include "platform/web/web_server.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/threads.h"
#include "platform/web/certificate.h"
#include "platform/web/page.h"
#include "platform/web/web_rules.h"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using RequestParser = http::request_parser<http::empty_body>;
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

/// A connection that has sent nothing is dropped after this; so is a TLS handshake that takes
/// longer.
constexpr auto kFirstBytesTimeout = std::chrono::seconds(10);
/// An HTTP connection waits this long for its next request (or for the peer to take a reply).
constexpr auto kHttpIdleTimeout = std::chrono::seconds(30);
/// After a rejecting reply, how long the peer's further bytes are read and dropped so that the
/// close does not reset the connection before the reply arrives.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::size_t kMaxLingerBytes = 64 * 1024;
/// A WebSocket peer that sends nothing (not even a pong to our ping) for this long is dropped.
constexpr auto kWebSocketIdleTimeout = std::chrono::seconds(30);
/// Connections beyond the limit that are still read so they can get a 503; more are cut off.
constexpr std::size_t kMaxExcessConnections = 16;
/// A frame that announces more than this fails the connection at its header (Beast closes with
/// 1009 itself). Smaller messages over kMaxMessageBytes are closed here, after at most
/// kMaxMessageBytes + 1 of their bytes: with a close code and a log line that say so, which
/// Beast's own failure cannot give over TLS (its error there is the TLS shutdown's).
constexpr std::size_t kFrameBackstopBytes = 64 * 1024;

std::string_view View(beast::string_view s) { return std::string_view(s.data(), s.size()); }

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Session;

/// What the sessions share with the server. Used on the io thread only (and by the server after
/// that thread has ended).
struct ServerState {
  asio::io_context* io = nullptr;
  ssl::context* tls = nullptr;  // outlives every session
  WebSessionFactory* factory = nullptr;
  std::function<void(const std::string&)> log;
  std::size_t max_connections = 0;
  std::size_t connections = 0;         // within the limit
  std::size_t excess_connections = 0;  // beyond it, on their way to a 503
  std::string certificate_pem;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  Clock::time_point last_refusal_log{};

  void Log(const std::string& line) const {
    if (log) log("web: " + line);
  }
};

/// The peer's address as the log and the layer above see it.
struct Peer {
  std::string address;
  int port = 0;
  std::string Text() const { return address + ":" + std::to_string(port); }
};

/// A connection's place in the count, given back when released or destroyed.
class Slot {
 public:
  Slot() = default;
  Slot(std::shared_ptr<ServerState> state, bool excess)
      : state_(std::move(state)), excess_(excess) {
    ++Count();
  }
  Slot(Slot&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), excess_(other.excess_) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() { Release(); }
  bool excess() const { return excess_; }
  void Release() {
    if (state_) --Count();
    state_.reset();
  }

 private:
  std::size_t& Count() { return excess_ ? state_->excess_connections : state_->connections; }
  std::shared_ptr<ServerState> state_;
  bool excess_ = false;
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
  void Set(std::shared_ptr<ServerState> state, const std::shared_ptr<Session>& session) {
    state_ = std::move(state);
    session_ = session.get();
    state_->sessions[session_] = session;
  }
  void Reset() {
    if (state_) state_->sessions.erase(session_);
    state_.reset();
  }

 private:
  std::shared_ptr<ServerState> state_;
  Session* session_ = nullptr;
};

void ConfigureParser(RequestParser& parser) { parser.header_limit(kMaxRequestHeadBytes); }

/// The status a request that failed to parse gets; 0 when the failure is the connection's, not
/// the request's (it ended, or timed out), and nothing should be answered.
int StatusForParseError(const error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return 0;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == http::error::need_more) {
    return 0;
  }
  return 400;
}

RequestFacts FactsOf(const Request& request, bool tls, bool over_limit) {
  RequestFacts facts;
  facts.method = View(request.method_string());
  facts.target = View(request.target());
  facts.host = View(request[http::field::host]);
  const auto origin = request.find(http::field::origin);
  facts.has_origin = origin != request.end();
  if (facts.has_origin) facts.origin = View(origin->value());
  facts.websocket_upgrade = websocket::is_upgrade(request);
  facts.tls = tls;
  facts.over_limit = over_limit;
  return facts;
}

const char* StatusText(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 426:
      return "Upgrade Required";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

void AddCommonFields(Response& response) {
  response.set(http::field::server, "skyrelay");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
}

/// An error reply; `keep_alive` false also announces the close.
Response ErrorResponse(int status, unsigned version, bool keep_alive) {
  Response response(static_cast<http::status>(status), version);
  AddCommonFields(response);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::to_string(status) + " " + StatusText(status) + "\n";
  response.keep_alive(keep_alive);
  response.prepare_payload();
  return response;
}

// --- WebSocket -----------------------------------------------------------------------------------

template <typename Stream>
class WebSocketSession : public Session,
                         public WebConnection,
                         public std::enable_shared_from_this<WebSocketSession<Stream>> {
 public:
  WebSocketSession(Stream stream, Slot slot, Peer peer, std::shared_ptr<ServerState> state)
      : ws_(std::move(stream)),
        silence_(*state->io),
        slot_(std::move(slot)),
        peer_(std::move(peer)),
        state_(std::move(state)) {}

  /// Answers the upgrade `request` and, once it is accepted, opens the layer above's session.
  void Accept(Request request) {
    registration_.Set(state_, this->shared_from_this());
    request_ = std::move(request);
    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket's own timeouts take over
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = kFirstBytesTimeout;
    timeouts.idle_timeout = kWebSocketIdleTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "skyrelay"); }));
    ws_.read_message_max(kFrameBackstopBytes);
    ws_.async_accept(request_,
                     [self = this->shared_from_this()](error_code ec) { self->OnAccept(ec); });
  }

  bool SendText(std::string_view text) override { return Enqueue(text); }

  void Close() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closing_) return;
      closing_ = true;
    }
    asio::post(*state_->io, [self = this->shared_from_this()] {
      self->StartClose(websocket::close_code::normal);
    });
  }

  void Abort() override {
    Finish();
    beast::get_lowest_layer(ws_).close();
  }

 private:
  void OnAccept(error_code ec) {
    if (ec) {
      state_->Log("WebSocket handshake with " + peer_.Text() + " failed: " + ec.message());
      Finish();
      return;
    }
    handler_ = state_->factory->OpenSession(this, peer_.address, peer_.port);
    if (!handler_) {
      state_->Log("no session for WebSocket " + peer_.Text() + "; closing it with 1013");
      StartClose(websocket::close_code::try_again_later);
      return;
    }
    ArmSilence();
    Read();
  }

  /// Reads the next piece of the current message: never more than one byte past the limit.
  void Read() {
    ws_.async_read_some(
        buffer_, kMaxMessageBytes + 1 - buffer_.size(),
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        state_->Log("closed WebSocket " + peer_.Text() + " with 1009: a frame over " +
                    std::to_string(kFrameBackstopBytes) + " bytes");
      } else if (ec != websocket::error::closed && ec != asio::error::operation_aborted &&
                 !finished_) {
        state_->Log("WebSocket " + peer_.Text() + " ended: " + ec.message());
      }
      Finish();
      return;
    }
    if (finished_) return;
    const std::string_view message(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    // Judge a message as soon as its kind or its size settles the matter.
    const bool whole = ws_.is_message_done();
    if (!whole && !ws_.got_binary() && message.size() <= kMaxMessageBytes) {
      Read();
      return;
    }
    const MessageAction action =
        whole ? CheckMessage(message, ws_.got_binary())
              : (ws_.got_binary() ? MessageAction::kCloseUnsupported : MessageAction::kCloseTooBig);
    switch (action) {
      case MessageAction::kDeliver:
        ArmSilence();
        handler_->OnMessage(message);
        break;
      case MessageAction::kEcho:
        ArmSilence();
        Enqueue(message);
        break;
      case MessageAction::kDrop:
        ArmSilence();
        break;
      case MessageAction::kCloseUnsupported:
      case MessageAction::kCloseTooBig: {
        const bool too_big = action == MessageAction::kCloseTooBig;
        const std::string why =
            too_big            ? "a message over " + std::to_string(kMaxMessageBytes) + " bytes"
            : ws_.got_binary() ? "a binary message"
                               : "CR, LF or NUL in a message";
        state_->Log("closing WebSocket " + peer_.Text() + " with " + (too_big ? "1009" : "1003") +
                    ": " + why);
        StartClose(too_big ? websocket::close_code::too_big : websocket::close_code::unknown_data);
        return;
      }
    }
    buffer_.consume(buffer_.size());
    if (!finished_) Read();
  }

  void StartClose(websocket::close_code code) {
    if (close_started_ || finished_) return;
    close_started_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    ws_.async_close(code, [self = this->shared_from_this()](error_code) { self->Finish(); });
  }

  /// The connection has ended: gives back the slot and tells the layer above, once.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    silence_.cancel();
    slot_.Release();
    if (handler_) {
      const std::unique_ptr<WebSessionHandler> handler = std::move(handler_);
      handler->OnClose();
    }
  }

  void ArmSilence() {
    const unsigned generation = ++silence_generation_;
    silence_.expires_after(std::chrono::milliseconds(kSilenceMs));
    silence_.async_wait([self = this->shared_from_this(), generation](error_code ec) {
      if (ec || generation != self->silence_generation_ || self->finished_ || !self->handler_) {
        return;
      }
      self->handler_->OnSilence();
    });
  }

  /// Queues `text` for the peer; any thread. False once closing, or once the peer has stalled.
  bool Enqueue(std::string_view text) {
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closing_ || stalled_) return false;
      const bool write_stuck =
          writing_ && Clock::now() - write_started_ > std::chrono::milliseconds(kMaxWritePendingMs);
      if (write_stuck || queue_.size() >= kMaxQueuedMessages ||
          queued_bytes_ + text.size() > kMaxQueuedBytes) {
        stalled_ = true;
        asio::post(*state_->io, [self = this->shared_from_this()] {
          self->state_->Log("WebSocket " + self->peer_.Text() +
                            " stopped reading; no more messages are sent to it");
        });
        return false;
      }
      queue_.emplace_back(text);
      queued_bytes_ += text.size();
      if (!writing_ && !write_posted_) start = write_posted_ = true;
    }
    if (start) {
      asio::post(*state_->io, [self = this->shared_from_this()] { self->WriteNext(true); });
    }
    return true;
  }

  void WriteNext(bool posted) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted) write_posted_ = false;
      if (writing_ || queue_.empty() || finished_) return;
      outgoing_ = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      write_started_ = Clock::now();
    }
    ws_.text(true);
    ws_.async_write(
        asio::buffer(outgoing_),
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->OnWrite(ec); });
  }

  void OnWrite(error_code ec) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writing_ = false;
      queued_bytes_ -= outgoing_.size();
    }
    if (!ec) WriteNext(false);
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  Request request_;  // the upgrade, kept while Beast answers it
  asio::steady_timer silence_;
  unsigned silence_generation_ = 0;
  Slot slot_;
  Peer peer_;
  std::shared_ptr<ServerState> state_;
  Registration registration_;
  std::unique_ptr<WebSessionHandler> handler_;
  bool close_started_ = false;
  bool finished_ = false;
  std::string outgoing_;  // the message being written

  // Shared with the threads that call SendText and Close.
  std::mutex mutex_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;  // queued and being written
  bool closing_ = false;
  bool stalled_ = false;
  bool writing_ = false;
  bool write_posted_ = false;
  Clock::time_point write_started_{};
};

// --- HTTP ----------------------------------------------------------------------------------------

template <typename Stream>
class HttpSession : public Session, public std::enable_shared_from_this<HttpSession<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  HttpSession(Stream stream, beast::flat_buffer buffer, Slot slot, Peer peer,
              std::shared_ptr<ServerState> state)
      : stream_(std::move(stream)),
        buffer_(std::move(buffer)),
        slot_(std::move(slot)),
        peer_(std::move(peer)),
        state_(std::move(state)) {}

  void Start() {
    registration_.Set(state_, this->shared_from_this());
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(kFirstBytesTimeout);
      stream_.async_handshake(ssl::stream_base::server, buffer_.data(),
                              [self = this->shared_from_this()](error_code ec, std::size_t used) {
                                self->OnHandshake(ec, used);
                              });
    } else {
      Read();
    }
  }

  void Abort() override { beast::get_lowest_layer(stream_).close(); }

 private:
  void OnHandshake(error_code ec, std::size_t used) {
    if (ec) {
      state_->Log("TLS handshake with " + peer_.Text() + " failed: " + ec.message());
      return;
    }
    buffer_.consume(used);
    Read();
  }

  void Read() {
    parser_.emplace();
    ConfigureParser(*parser_);
    beast::get_lowest_layer(stream_).expires_after(kHttpIdleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    if (ec) {
      const int status = StatusForParseError(ec);
      if (status == 0) return;  // the peer left or went quiet: nothing to answer
      state_->Log("rejected a request from " + peer_.Text() + ": " + std::to_string(status) + " " +
                  ec.message());
      Reply(ErrorResponse(status, 11, false));
      return;
    }
    const Request& request = parser_->get();
    const RouteDecision decision = RouteRequest(FactsOf(request, kTls, slot_.excess()));
    switch (decision.route) {
      case Route::kWebSocket: {
        registration_.Reset();  // the stream moves on; Abort reaches it through its new owner
        auto ws = std::make_shared<WebSocketSession<Stream>>(std::move(stream_), std::move(slot_),
                                                             peer_, state_);
        ws->Accept(parser_->release());
        return;
      }
      case Route::kPage:
      case Route::kCertificate: {
        Response response(http::status::ok, request.version());
        AddCommonFields(response);
        if (decision.route == Route::kPage) {
          response.set(http::field::content_type, "text/html; charset=utf-8");
          response.body() = std::string(PageHtml());
        } else {
          response.set(http::field::content_type, "application/x-x509-ca-cert");
          response.body() = state_->certificate_pem;
        }
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        if (decision.head_only) response.body().clear();  // Content-Length stays the body's
        Reply(std::move(response));
        return;
      }
      case Route::kRejected: {
        state_->Log("rejected a request from " + peer_.Text() + ": " +
                    std::to_string(decision.status) + " " + decision.reason + " (" +
                    EscapeForLog(View(request.target())) + ")");
        // A connection that was refused or is not trusted gets no second request.
        const bool keep = request.keep_alive() && decision.status != 403 && decision.status != 503;
        Response response = ErrorResponse(decision.status, request.version(), keep);
        if (decision.status == 405) {
          response.set(http::field::allow,
                       View(request.target()).substr(0, 3) == "/ws" ? "GET" : "GET, HEAD");
        } else if (decision.status == 426) {
          response.set(http::field::upgrade, "websocket");
        }
        Reply(std::move(response));
        return;
      }
    }
  }

  void Reply(Response response) {
    response_ = std::move(response);
    beast::get_lowest_layer(stream_).expires_after(kHttpIdleTimeout);
    http::async_write(
        stream_, response_,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->OnWrite(ec); });
  }

  void OnWrite(error_code ec) {
    if (ec) return;
    if (response_.keep_alive()) {
      Read();
    } else {
      Shutdown();
    }
  }

  /// Ends the connection after a last reply, reading and dropping what the peer still sends for
  /// a moment so that the reply is not lost to a reset.
  void Shutdown() {
    beast::get_lowest_layer(stream_).expires_after(kLingerTimeout);
    if constexpr (kTls) {
      stream_.async_shutdown([self = this->shared_from_this()](error_code) {
        beast::get_lowest_layer(self->stream_).close();
      });
    } else {
      error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      Drain();
    }
  }

  void Drain() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = this->shared_from_this()](error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kMaxLingerBytes) {
                                self->stream_.close();
                              } else {
                                self->Drain();
                              }
                            });
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  Slot slot_;
  Peer peer_;
  std::shared_ptr<ServerState> state_;
  Registration registration_;
  std::optional<RequestParser> parser_;
  Response response_;
  std::array<char, 4096> scratch_;
  std::size_t drained_ = 0;
};

// --- First bytes ---------------------------------------------------------------------------------

/// A new connection until its first bytes show TLS or plain HTTP.
class DetectSession : public Session, public std::enable_shared_from_this<DetectSession> {
 public:
  DetectSession(tcp::socket socket, Slot slot, Peer peer, std::shared_ptr<ServerState> state)
      : stream_(std::move(socket)),
        slot_(std::move(slot)),
        peer_(std::move(peer)),
        state_(std::move(state)) {}

  void Start() {
    registration_.Set(state_, shared_from_this());
    stream_.expires_after(kFirstBytesTimeout);
    beast::async_detect_ssl(stream_, buffer_, [self = shared_from_this()](error_code ec, bool tls) {
      self->OnDetect(ec, tls);
    });
  }

  void Abort() override { stream_.close(); }

 private:
  void OnDetect(error_code ec, bool tls) {
    if (ec) return;  // closed, or silent for too long
    registration_.Reset();
    if (tls) {
      std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(stream_), *state_->tls),
                                               std::move(buffer_), std::move(slot_), peer_, state_)
          ->Start();
    } else {
      std::make_shared<HttpSession<PlainStream>>(std::move(stream_), std::move(buffer_),
                                                 std::move(slot_), peer_, state_)
          ->Start();
    }
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  Slot slot_;
  Peer peer_;
  std::shared_ptr<ServerState> state_;
  Registration registration_;
};

// --- Server --------------------------------------------------------------------------------------

class WebServerImpl : public WebServer {
 public:
  WebServerImpl() : tls_(ssl::context::tls_server), acceptor_(io_), retry_(io_) {}

  ~WebServerImpl() override {
    if (thread_.joinable()) {
      asio::post(io_, [this] { Stop(); });
      thread_.join();
    }
  }

  bool Open(const WebServerSettings& settings, WebSessionFactory* factory,
            const std::string& cert_file, const std::string& key_file, std::string* error) {
    error_code ec;
    tls_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                     ec);
    // An idle connection gives its TLS record buffers back: most web connections sit idle.
    SSL_CTX_set_mode(tls_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    if (!ec) tls_.use_certificate_chain_file(cert_file, ec);
    if (!ec) tls_.use_private_key_file(key_file, ssl::context::pem, ec);
    if (ec) {
      *error =
          "cannot use the certificate " + cert_file + " and key " + key_file + ": " + ec.message();
      return false;
    }
    certificate_file_ = cert_file;
    state_ = std::make_shared<ServerState>();
    state_->io = &io_;
    state_->tls = &tls_;
    state_->factory = factory;
    state_->log = settings.log;
    state_->max_connections = settings.max_connections;
    state_->certificate_pem = FileText(cert_file);

    asio::ip::address_v4 address = asio::ip::address_v4::any();
    if (!settings.bind_address.empty())
      address = asio::ip::make_address_v4(settings.bind_address, ec);
    const tcp::endpoint endpoint(address, settings.port);
    if (!ec) acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) port_ = acceptor_.local_endpoint(ec).port();
    if (ec) {
      *error =
          "cannot listen on " +
          (settings.bind_address.empty() ? std::string("port") : settings.bind_address + " port") +
          " " + std::to_string(settings.port) + ": " + ec.message();
      return false;
    }
    Accept();
    try {
      thread_ = std::thread([this] {
        platform::NameThisThread("web");
        io_.run();
      });
    } catch (const std::system_error& e) {
      *error = std::string("cannot start the web server's thread: ") + e.what();
      return false;
    }
    return true;
  }

  std::uint16_t port() const override { return port_; }
  std::string certificate_file() const override { return certificate_file_; }

 private:
  void Accept() {
    acceptor_.async_accept(
        [this](error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
  }

  void OnAccept(error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, say: try again shortly instead of spinning.
      LogRefusal("cannot accept a connection: " + ec.message());
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](error_code wait_ec) {
        if (!wait_ec) Accept();
      });
      return;
    }
    error_code ignored;
    const tcp::endpoint remote = socket.remote_endpoint(ignored);
    Peer peer{remote.address().to_string(), remote.port()};
    if (state_->connections < state_->max_connections) {
      StartSession(std::move(socket), Slot(state_, false), std::move(peer));
    } else if (state_->excess_connections < kMaxExcessConnections) {
      StartSession(std::move(socket), Slot(state_, true), std::move(peer));
    } else {
      LogRefusal("dropped a connection from " + peer.Text() + ": too many connections");
      socket.close(ignored);
    }
    Accept();
  }

  void StartSession(tcp::socket socket, Slot slot, Peer peer) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<DetectSession>(std::move(socket), std::move(slot), std::move(peer), state_)
        ->Start();
  }

  /// Logs at most one such line a second: a flood must not flood the log.
  void LogRefusal(const std::string& line) {
    const auto now = Clock::now();
    if (now - state_->last_refusal_log < std::chrono::seconds(1)) return;
    state_->last_refusal_log = now;
    state_->Log(line);
  }

  /// Ends every connection (each open WebSocket's OnClose runs here) and the io thread's loop.
  void Stop() {
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    std::vector<std::weak_ptr<Session>> sessions;
    for (const auto& entry : state_->sessions) sessions.push_back(entry.second);
    for (const auto& weak : sessions) {
      if (const auto session = weak.lock()) session->Abort();
    }
    io_.stop();
  }

  // Destroyed in reverse: the io context (and with it the sessions its handlers still hold)
  // before the TLS context they use.
  ssl::context tls_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::shared_ptr<ServerState> state_;
  std::uint16_t port_ = 0;
  std::string certificate_file_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<WebServer> WebServer::Start(const WebServerSettings& settings,
                                            WebSessionFactory* factory, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!factory) {
    *error = "no session factory";
    return nullptr;
  }
  std::string cert_file = settings.cert_file, key_file = settings.key_file;
  if (cert_file.empty() != key_file.empty()) {
    *error = "give both a certificate file and a key file, or neither";
    return nullptr;
  }
  if (cert_file.empty()) {
    const std::string dir = settings.config_dir.empty() ? DefaultConfigDir() : settings.config_dir;
    const std::vector<std::string> addresses = LocalIpv4Addresses();
    bool created = false;
    if (!EnsureCertificate(dir, addresses, LocalHostName(), &cert_file, &key_file, error,
                           &created)) {
      return nullptr;
    }
    if (created && settings.log) {
      std::string names;
      for (const std::string& a : addresses) names += " " + a;
      settings.log("web: made a new certificate " + cert_file + " for" +
                   (names.empty() ? std::string(" this PC") : names));
    }
  } else if (!CheckCertificatePair(cert_file, key_file, error)) {
    return nullptr;
  }
  auto server = std::make_unique<WebServerImpl>();
  if (!server->Open(settings, factory, cert_file, key_file, error)) return nullptr;
  return server;
}

int StatusForRawRequest(std::string_view bytes, bool tls, bool over_limit) {
  RequestParser parser;
  ConfigureParser(parser);
  parser.eager(true);
  error_code ec;
  std::size_t used = 0;
  while (!parser.is_done()) {
    const std::size_t n = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    // The server would wait for the rest of the request.
    if (ec == http::error::need_more || (!ec && n == 0)) return 0;
    if (ec) return StatusForParseError(ec);
    used += n;
  }
  return RouteRequest(FactsOf(parser.get(), tls, over_limit)).status;
}

}  // namespace web

// The web server's listener: the server object and its io thread, the acceptor, the connection
// accounting (the limit, and who is beyond it), and a first-byte look that tells TLS from plain
// HTTP before handing the connection to an HTTP session (http_session.cc). Everything runs on the
// server's one io thread but Start and the destructor.
#include "web/web_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/threads.h"
#include "web/certificate.h"
#include "web/http_session.h"
#include "web/server_state.h"
#include "web/tls_memory.h"

namespace web {
namespace internal {

// --- Connection accounting -----------------------------------------------------------------------

Slot::Slot(std::shared_ptr<ServerState> state, bool excess)
    : state_(std::move(state)), excess_(excess) {
  ++(excess_ ? state_->excess_connections : state_->connections);
}

Slot::Slot(std::shared_ptr<ServerState> state, std::unique_ptr<AdmissionTicket> ticket,
           std::shared_ptr<SlotHolder> holder)
    : Slot(std::move(state), false) {
  ticket_ = std::move(ticket);
  holder_ = std::move(holder);
}

Slot::Slot(Slot&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      excess_(other.excess_),
      ticket_(std::move(other.ticket_)),
      holder_(std::move(other.holder_)) {}

void Slot::Release() {
  if (state_) --(excess_ ? state_->excess_connections : state_->connections);
  state_.reset();
  ticket_.reset();  // the layer above forgets the connection before its socket closes
  holder_.reset();
}

namespace {

/// How long data may go unacknowledged before the kernel ends a connection.
constexpr unsigned kUserTimeoutMs = 15000;

/// Connections beyond the limit that are still read so they can get a 503; more are cut off.
constexpr std::size_t kMaxExcessConnections = 16;

/// An eviction from any thread: ends the connection that `holder` names on the io thread, if the
/// server still runs and the connection has not ended by then.
std::function<void()> Eviction(const std::shared_ptr<ServerState>& state,
                               const std::shared_ptr<SlotHolder>& holder, const Peer& peer) {
  return [gate = state->eviction_gate, weak_state = std::weak_ptr<ServerState>(state),
          weak_holder = std::weak_ptr<SlotHolder>(holder), peer] {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->io == nullptr) return;
    asio::post(*gate->io, [weak_state, weak_holder, peer] {
      const std::shared_ptr<SlotHolder> holder = weak_holder.lock();
      const std::shared_ptr<Session> session = holder ? holder->session.lock() : nullptr;
      const std::shared_ptr<ServerState> state = weak_state.lock();
      if (!session || !state) return;
      state->Log("closed the connection from ", peer, " to make room");
      session->Abort();
    });
  };
}

/// The one admission decision for a new connection: a place within the limit (or one the layer
/// above grants), a place beyond it (the connection is read only to be answered 503), or none
/// (it is cut off at once).
std::optional<Slot> Admit(const std::shared_ptr<ServerState>& state, const Peer& peer) {
  if (state->admission != nullptr) {
    auto holder = std::make_shared<SlotHolder>();
    if (std::unique_ptr<AdmissionTicket> ticket =
            state->admission->Admit(peer.address, Eviction(state, holder, peer))) {
      return std::optional<Slot>(std::in_place, state, std::move(ticket), std::move(holder));
    }
  } else if (state->connections < state->max_connections) {
    return std::optional<Slot>(std::in_place, state, false);
  }
  if (state->excess_connections < kMaxExcessConnections) {
    return std::optional<Slot>(std::in_place, state, true);
  }
  return std::nullopt;
}

}  // namespace

// --- The server's list of sessions ---------------------------------------------------------------

void Registration::Set(std::shared_ptr<ServerState> state,
                       const std::shared_ptr<Session>& session) {
  state_ = std::move(state);
  session_ = session.get();
  state_->sessions[session_] = session;
}

void Registration::Reset() {
  if (state_) state_->sessions.erase(session_);
  state_.reset();
}

namespace {

/// What the Host field of a request to this PC may name.
std::vector<std::string> HostNames(const WebServerSettings& settings) {
  std::vector<std::string> names = LocalIpv4Addresses();
  for (const char* name : {"127.0.0.1", "::1", "localhost"}) names.emplace_back(name);
  if (const std::string host = LocalHostName(); !host.empty()) {
    names.push_back(host);
    names.push_back(host + ".local");
  }
  if (!settings.bind_address.empty()) names.push_back(settings.bind_address);
  names.insert(names.end(), settings.host_names.begin(), settings.host_names.end());
  return names;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
    slot_.HeldBy(shared_from_this());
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
      StartHttpSession(TlsStream(std::move(stream_), state_->tls->native_handle()),
                       std::move(buffer_), std::move(slot_), peer_, state_);
    } else {
      StartHttpSession(std::move(stream_), std::move(buffer_), std::move(slot_), peer_, state_);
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
    if (state_) {
      // Evictions from other threads stop reaching the io context before it goes.
      std::lock_guard<std::mutex> lock(state_->eviction_gate->mutex);
      state_->eviction_gate->io = nullptr;
    }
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
    // A WebSocket lives as long as the page: resuming sessions saves the phone little, and a
    // cache of them, or a ticket for each, would cost every connection memory.
    SSL_CTX_set_session_cache_mode(tls_.native_handle(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(tls_.native_handle(), 0);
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
    state_->admission = settings.admission;
    state_->eviction_gate = std::make_shared<EvictionGate>();
    state_->eviction_gate->io = &io_;
    state_->certificate_pem = FileText(cert_file);
    if (!TlsLargeBlocksMapped()) {
      state_->Log("OpenSSL allocates from the heap: idle TLS connections keep whole buffers");
    }

    asio::ip::address_v4 address = asio::ip::address_v4::any();
    if (!settings.bind_address.empty())
      address = asio::ip::make_address_v4(settings.bind_address, ec);
    const tcp::endpoint endpoint(address, settings.port);
    if (!ec) acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) port_ = acceptor_.local_endpoint(ec).port();
    state_->port = port_;
    state_->check_host = settings.check_host;
    state_->host_names = HostNames(settings);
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
    if (std::optional<Slot> slot = Admit(state_, peer)) {
      StartSession(std::move(socket), std::move(*slot), std::move(peer));
    } else {
      LogRefusal("dropped a connection from " + peer.Text() + ": too many connections");
      socket.close(ignored);
    }
    Accept();
  }

  void StartSession(tcp::socket socket, Slot slot, Peer peer) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Data the peer never acknowledges ends the connection within seconds instead of the
    // kernel's quarter of an hour of retries: a phone that drops off Wi-Fi mid-stream is let go.
    const unsigned user_timeout_ms = kUserTimeoutMs;
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms,
               sizeof user_timeout_ms);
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
}  // namespace internal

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
      settings.log(WebLogLine{"web: made a new certificate " + cert_file + " for" +
                                  (names.empty() ? std::string(" this PC") : names),
                              "", ""});
    }
  } else if (!CheckCertificatePair(cert_file, key_file, error)) {
    return nullptr;
  }
  auto server = std::make_unique<internal::WebServerImpl>();
  if (!server->Open(settings, factory, cert_file, key_file, error)) return nullptr;
  return server;
}

}  // namespace web

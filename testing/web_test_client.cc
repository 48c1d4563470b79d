// The web test client: one WebSocket stream over plain TCP or TLS, run on the test's thread by
// its own io context, every wait bounded. The Beast operations it starts are compiled apart
// (web_test_client_io.h), so this file stays light. The test's thread.
#include "testing/web_test_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <optional>
#include <type_traits>

#include "testing/web_test_client_io.h"

namespace web_testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;
using client_io::Completion;
using Clock = std::chrono::steady_clock;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

/// `message` as the tests see it.
template <typename Message>
HttpResponse ToResponse(const Message& message) {
  HttpResponse response;
  response.status = message.result_int();
  for (const auto& field : message) {
    const auto name = field.name_string();
    const auto value = field.value();
    response.fields.emplace_back(std::string(name.data(), name.size()),
                                 std::string(value.data(), value.size()));
  }
  response.body = message.body();
  response.keep_alive = message.keep_alive();
  return response;
}

template <typename Socket>
class Client : public WebTestClient {
  static constexpr bool kTls = std::is_same_v<Socket, client_io::TlsSocket>;

  /// Starts an operation with `start(done)` and runs the client until it completes.
  template <typename Start>
  error_code Await(Start start, std::optional<Clock::time_point> until = std::nullopt) {
    if (broken_) return asio::error::timed_out;
    bool done = false;
    error_code result;
    start(Completion([&done, &result](error_code ec) {
      result = ec;
      done = true;
    }));
    io_.restart();
    const auto deadline = until ? *until : Clock::now() + kWaitBound;
    while (!done && Clock::now() < deadline) {
      if (io_.run_one_until(deadline) == 0 && io_.stopped()) break;
    }
    if (!done) {
      broken_ = true;  // the operation still refers to this frame: never run it again
      return asio::error::timed_out;
    }
    return result;
  }

 public:
  /// `ca_file` is read only by a TLS client.
  Client(std::uint16_t port, const std::string& ca_file)
      : WebTestClient(port, kTls), ctx_(ssl::context::tls_client) {
    if constexpr (kTls) {
      ctx_.load_verify_file(ca_file, setup_error_);
      ws_.emplace(io_, ctx_);
      ws_->next_layer().set_verify_mode(ssl::verify_peer);
      ws_->next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    } else {
      ws_.emplace(io_);
    }
  }

  std::error_code Connect() override {
    if (setup_error_) return setup_error_;
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), port());
    error_code ec =
        Await([&](Completion done) { client_io::AsyncConnect(*ws_, server, std::move(done)); });
    if constexpr (kTls) {
      if (ec) return ec;
      ec = Await([&](Completion done) { client_io::AsyncHandshake(*ws_, std::move(done)); });
      secured_ = !ec;
    }
    return ec;
  }

  std::error_code SendRaw(const std::string& bytes) override {
    return Await([&](Completion done) { client_io::AsyncSendRaw(*ws_, bytes, std::move(done)); });
  }

  std::error_code ReadResponse(HttpResponse* response, bool head) override {
    client_io::ResponseParser parser;
    parser.skip(head);
    parser.body_limit(1 << 20);
    const error_code ec = Await([&](Completion done) {
      client_io::AsyncReadResponse(*ws_, buffer_, parser, std::move(done));
    });
    if (!ec) *response = ToResponse(parser.get());
    return ec;
  }

  std::error_code Upgrade(const std::string& origin, HttpResponse* response) override {
    ws_->set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (!origin.empty()) r.set(http::field::origin, origin);
    }));
    websocket::response_type answer;
    const error_code ec = Await(
        [&](Completion done) { client_io::AsyncUpgrade(*ws_, answer, Host(), std::move(done)); });
    if (response) *response = ToResponse(answer);
    return ec;
  }

  std::error_code Write(const std::string& message, bool binary) override {
    ws_->binary(binary);
    return Await(
        [&](Completion done) { client_io::AsyncWriteMessage(*ws_, message, std::move(done)); });
  }

  std::error_code Read(std::string* message) override {
    buffer_.clear();
    const error_code ec = Await(
        [&](Completion done) { client_io::AsyncReadMessage(*ws_, buffer_, std::move(done)); });
    if (!ec) *message = beast::buffers_to_string(buffer_.data());
    return ec;
  }

  int CloseCode() override { return static_cast<int>(ws_->reason().code); }

  std::error_code Close() override {
    return Await([&](Completion done) { client_io::AsyncClose(*ws_, std::move(done)); });
  }

  void Reset() override {
    auto& socket = beast::get_lowest_layer(*ws_).socket();
    error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  bool ServerHangsUp(std::chrono::seconds bound) override {
    const auto deadline = Clock::now() + bound;
    for (;;) {
      const error_code ec = Await(
          [&](Completion done) {
            if constexpr (kTls) {
              client_io::AsyncReadRaw(*ws_, scratch_, !secured_, std::move(done));
            } else {
              client_io::AsyncReadRaw(*ws_, scratch_, std::move(done));
            }
          },
          deadline);
      if (broken_) return false;
      if (ec) return true;
    }
  }

 private:
  asio::io_context io_;
  ssl::context ctx_;
  std::optional<Socket> ws_;
  beast::flat_buffer buffer_;
  client_io::Scratch scratch_;
  error_code setup_error_;  // the TLS client could not load the certificate to trust
  bool broken_ = false;
  bool secured_ = false;  // the TLS handshake is done
};

}  // namespace

std::string HttpResponse::Field(std::string_view name) const {
  for (const auto& [field, value] : fields) {
    if (EqualsIgnoringCase(field, name)) return value;
  }
  return "";
}

std::error_code WebSocketClosed() { return websocket::make_error_code(websocket::error::closed); }

std::unique_ptr<WebTestClient> WebTestClient::Make(std::uint16_t port, bool tls,
                                                   const std::string& ca_file) {
  if (tls) return std::make_unique<Client<client_io::TlsSocket>>(port, ca_file);
  return std::make_unique<Client<client_io::PlainSocket>>(port, ca_file);
}

std::string WebTestClient::Host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string WebTestClient::OwnOrigin() const { return (tls_ ? "https://" : "http://") + Host(); }

std::error_code WebTestClient::Fetch(const std::string& request, HttpResponse* response,
                                     bool head) {
  std::error_code ec = Connect();
  if (!ec) ec = SendRaw(request);
  if (!ec) ec = ReadResponse(response, head);
  return ec;
}

std::error_code WebTestClient::Open() {
  const std::error_code ec = Connect();
  return ec ? ec : Upgrade(OwnOrigin());
}

}  // namespace web_testing

// A client of the web server for tests: one connection to 127.0.0.1 over plain TCP or TLS that
// speaks raw bytes, HTTP and WebSocket, run on the calling thread with every wait bounded. Not
// thread-safe: one test thread per client. Written by hand over POSIX sockets and OpenSSL
// (web_test_stream.h), it shares no code with the server's Beast.
#ifndef SKYRELAY_TESTING_WEB_TEST_CLIENT_H_
#define SKYRELAY_TESTING_WEB_TEST_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace web_testing {

/// How long any one client operation may take before it fails.
constexpr std::chrono::seconds kWaitBound{10};

/// One HTTP response as the client read it.
struct HttpResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order they came
  std::string body;
  bool keep_alive = false;  // the response lets the connection serve another request

  /// The value of the field `name` (any case); "" when it is missing.
  std::string Field(std::string_view name) const;
};

/// The error Read gives once the server has closed the WebSocket (CloseCode() says how).
std::error_code WebSocketClosed();

/// Every operation runs to completion or to kWaitBound and gives an error code that is false on
/// success; after a timeout the client is unusable and every later call fails.
class WebTestClient {
 public:
  /// A client of 127.0.0.1:`port`, over TLS when `tls`, trusting only the certificate in
  /// `ca_file` and checking that it names 127.0.0.1.
  static std::unique_ptr<WebTestClient> Make(std::uint16_t port, bool tls,
                                             const std::string& ca_file);
  virtual ~WebTestClient() = default;
  WebTestClient(const WebTestClient&) = delete;
  WebTestClient& operator=(const WebTestClient&) = delete;

  /// The Host field a browser would send: "127.0.0.1:PORT".
  std::string Host() const;
  /// The page's own origin: "http://127.0.0.1:PORT", or https:// for a TLS client.
  std::string OwnOrigin() const;

  /// TCP connect, then the TLS handshake when the client is a TLS one.
  virtual std::error_code Connect() = 0;
  /// Sends `bytes` as they are, over TLS when the client is a TLS one.
  virtual std::error_code SendRaw(const std::string& bytes) = 0;
  /// Reads one HTTP response (for a HEAD request when `head`).
  virtual std::error_code ReadResponse(HttpResponse* response, bool head = false) = 0;
  /// `request` on a fresh connection and its response.
  std::error_code Fetch(const std::string& request, HttpResponse* response, bool head = false);

  /// Upgrades at `target`, sending `origin` unless it is empty; `response` gets the server's
  /// answer.
  virtual std::error_code Upgrade(const std::string& origin, HttpResponse* response = nullptr,
                                  const std::string& target = "/ws") = 0;
  /// Connects and upgrades with the page's own origin.
  std::error_code Open();
  /// Sends one WebSocket message, text unless `binary`.
  virtual std::error_code Write(const std::string& message, bool binary = false) = 0;
  /// The next message; WebSocketClosed() once the server closed.
  virtual std::error_code Read(std::string* message) = 0;
  /// Whether Read has something to start on: bytes already here or coming within `wait` (the
  /// start of a message, a control frame, or the end of the connection). Never a timeout.
  virtual bool ReadReady(std::chrono::milliseconds wait) = 0;
  /// The close code the server sent.
  virtual int CloseCode() = 0;
  /// Closes the WebSocket normally (1000).
  virtual std::error_code Close() = 0;
  /// Ends the connection with a reset (RST), as a phone that drops off the network might.
  virtual void Reset() = 0;
  /// Reads until the server ends the connection (over TLS once the handshake is done, so that
  /// its close_notify is seen); true when it did within `bound`.
  virtual bool ServerHangsUp(std::chrono::seconds bound = kWaitBound) = 0;

 protected:
  WebTestClient(std::uint16_t port, bool tls) : port_(port), tls_(tls) {}
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  bool tls_;
};

}  // namespace web_testing

#endif  // SKYRELAY_TESTING_WEB_TEST_CLIENT_H_

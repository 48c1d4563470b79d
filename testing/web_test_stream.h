// The web test client's byte stream: one TCP connection to 127.0.0.1, plain or under TLS. OpenSSL
// works on memory buffers and this file moves the bytes, so every wait is its own poll bounded
// by the caller's deadline and no write can raise SIGPIPE. The test's thread.
#ifndef SKYRELAY_TESTING_WEB_TEST_STREAM_H_
#define SKYRELAY_TESTING_WEB_TEST_STREAM_H_

#include <openssl/ossl_typ.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace web_testing {

using Deadline = std::chrono::steady_clock::time_point;

/// The client's own failures; the socket's are errno values in std::system_category(), a wait
/// that reached its deadline is std::errc::timed_out.
enum class ClientError {
  kEndOfStream = 1,  // the peer ended the connection (FIN, or TLS close_notify)
  kNotConnected,
  kCaFile,  // the certificate to trust could not be loaded
  kTls,     // the TLS handshake or a TLS record failed (a certificate not trusted, say)
  kBadResponse,
  kUpgradeDeclined,  // the server answered the upgrade with a status other than 101
  kBadUpgrade,       // a 101 without the fields a WebSocket handshake needs
  kNotOpen,          // no WebSocket has been opened on the connection
  kWebSocketClosed,
  kBadFrame,
  kMessageTooBig,
};

std::error_code MakeError(ClientError error);

/// A connection to 127.0.0.1 that reads and writes bytes, every wait bounded by a deadline.
class ClientStream {
 public:
  /// A stream not yet connected; a TLS one trusts only the certificate in `ca_file` and checks
  /// that the server's names 127.0.0.1.
  ClientStream(bool tls, const std::string& ca_file);
  ~ClientStream();
  ClientStream(const ClientStream&) = delete;
  ClientStream& operator=(const ClientStream&) = delete;

  /// Connects to 127.0.0.1:`port` (dropping any earlier connection), then does the client's side
  /// of the TLS handshake for a TLS stream.
  std::error_code Connect(std::uint16_t port, Deadline deadline);
  /// Sends all of `bytes`: through TLS once its handshake is done, on the socket itself before.
  std::error_code Write(std::string_view bytes, Deadline deadline);
  /// Appends at least one byte to `out` (as Write chooses the layer); kEndOfStream once the peer
  /// has ended the connection.
  std::error_code ReadSome(std::string* out, Deadline deadline);
  /// Whether bytes wait to be read, or come before `deadline` (an end of the connection counts):
  /// those TLS holds first, then the socket's.
  bool Readable(Deadline deadline);
  /// Ends the connection in order: sends TLS's close_notify if there is TLS, reads and drops
  /// bytes until the peer ends too (its close_notify, FIN or reset), then closes the socket.
  std::error_code Shutdown(Deadline deadline);
  /// Closes the socket at once with a reset (RST), without close_notify.
  void Reset();

 private:
  void Drop();
  std::error_code SendBytes(const char* data, std::size_t size, Deadline deadline);
  std::error_code ReceiveBytes(std::string* out, Deadline deadline);
  /// Runs `call` (an SSL function) until it succeeds, moving TLS's bytes to and from the socket.
  template <typename Call>
  std::error_code DriveTls(Call call, Deadline deadline);
  std::error_code FlushTls(Deadline deadline);

  bool tls_;
  SSL_CTX* context_ = nullptr;
  std::error_code setup_error_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  BIO* from_socket_ = nullptr;  // owned by ssl_: bytes received, for TLS to read
  BIO* to_socket_ = nullptr;    // owned by ssl_: bytes TLS wrote, to send
  bool secured_ = false;        // the TLS handshake is done
};

}  // namespace web_testing

#endif  // SKYRELAY_TESTING_WEB_TEST_STREAM_H_

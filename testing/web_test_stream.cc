// The web test client's byte stream: a non-blocking socket polled up to each deadline, with
// OpenSSL between memory buffers on top for TLS. The test's thread.
#include "testing/web_test_stream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace web_testing {
namespace {

using Clock = std::chrono::steady_clock;

/// The most one read takes from the socket or from TLS.
constexpr std::size_t kChunkBytes = 16 * 1024;

class ClientErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "web test client"; }
  std::string message(int value) const override {
    switch (static_cast<ClientError>(value)) {
      case ClientError::kEndOfStream:
        return "the server ended the connection";
      case ClientError::kNotConnected:
        return "not connected";
      case ClientError::kCaFile:
        return "the certificate to trust could not be loaded";
      case ClientError::kTls:
        return "TLS failed";
      case ClientError::kBadResponse:
        return "a malformed HTTP response";
      case ClientError::kUpgradeDeclined:
        return "the server declined the WebSocket upgrade";
      case ClientError::kBadUpgrade:
        return "a 101 response that does not complete a WebSocket handshake";
      case ClientError::kNotOpen:
        return "no WebSocket is open";
      case ClientError::kWebSocketClosed:
        return "the WebSocket was closed";
      case ClientError::kBadFrame:
        return "a malformed WebSocket frame";
      case ClientError::kMessageTooBig:
        return "a WebSocket message too big to take";
    }
    return "unknown error";
  }
};

std::error_code Errno(int value) { return std::error_code(value, std::system_category()); }

std::error_code TimedOut() { return std::make_error_code(std::errc::timed_out); }

/// Waits until `fd` is ready for `events` (or has failed: the next call says how) or `deadline`.
std::error_code WaitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return TimedOut();
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return Errno(errno);
  }
}

}  // namespace

std::error_code MakeError(ClientError error) {
  static const ClientErrorCategory category;
  return std::error_code(static_cast<int>(error), category);
}

ClientStream::ClientStream(bool tls, const std::string& ca_file) : tls_(tls) {
  if (!tls_) return;
  context_ = SSL_CTX_new(TLS_client_method());
  // Only the given certificate is trusted: the system's store is never loaded.
  if (!context_ || SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr) != 1) {
    setup_error_ = MakeError(ClientError::kCaFile);
    ERR_clear_error();
    return;
  }
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
}

ClientStream::~ClientStream() {
  Drop();
  SSL_CTX_free(context_);
}

void ClientStream::Drop() {
  SSL_free(ssl_);  // with its two memory BIOs
  ssl_ = nullptr;
  from_socket_ = to_socket_ = nullptr;
  secured_ = false;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::error_code ClientStream::Connect(std::uint16_t port, Deadline deadline) {
  Drop();
  if (setup_error_) return setup_error_;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Errno(errno);
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    if (errno != EINPROGRESS) return Errno(errno);
    if (const std::error_code ec = WaitFor(fd_, POLLOUT, deadline)) return ec;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return Errno(errno);
    if (error != 0) return Errno(error);
  }
  if (!tls_) return {};

  ssl_ = SSL_new(context_);
  from_socket_ = BIO_new(BIO_s_mem());
  to_socket_ = BIO_new(BIO_s_mem());
  if (!ssl_ || !from_socket_ || !to_socket_) {
    BIO_free(from_socket_);
    BIO_free(to_socket_);
    Drop();
    return MakeError(ClientError::kTls);
  }
  SSL_set_bio(ssl_, from_socket_, to_socket_);
  SSL_set_connect_state(ssl_);
  // The server is reached by its address, so its certificate must name that address.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
  const std::error_code ec = DriveTls([this] { return SSL_connect(ssl_); }, deadline);
  secured_ = !ec;
  return ec;
}

std::error_code ClientStream::Write(std::string_view bytes, Deadline deadline) {
  if (!secured_) return SendBytes(bytes.data(), bytes.size(), deadline);
  while (!bytes.empty()) {
    std::size_t written = 0;
    const std::error_code ec = DriveTls(
        [&] { return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written); }, deadline);
    if (ec) return ec;
    bytes.remove_prefix(written);
  }
  return {};
}

std::error_code ClientStream::ReadSome(std::string* out, Deadline deadline) {
  if (!secured_) return ReceiveBytes(out, deadline);
  std::array<char, kChunkBytes> chunk;
  std::size_t got = 0;
  const std::error_code ec =
      DriveTls([&] { return SSL_read_ex(ssl_, chunk.data(), chunk.size(), &got); }, deadline);
  if (!ec) out->append(chunk.data(), got);
  return ec;
}

bool ClientStream::Readable(Deadline deadline) {
  if (fd_ < 0) return false;
  if (secured_ && (SSL_pending(ssl_) > 0 || BIO_ctrl_pending(from_socket_) > 0)) return true;
  return !WaitFor(fd_, POLLIN, deadline);
}

std::error_code ClientStream::Shutdown(Deadline deadline) {
  if (fd_ < 0) return MakeError(ClientError::kNotConnected);
  if (secured_) {
    // Our close_notify; the server may be gone already, which the reads below see.
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
    const std::error_code sent = FlushTls(deadline);
    if (sent == std::errc::timed_out) return sent;
  }
  std::string dropped;
  std::error_code ec;
  while (!ec) {
    dropped.clear();
    ec = ReadSome(&dropped, deadline);
  }
  if (ec == std::errc::timed_out) return ec;
  Drop();
  return {};
}

void ClientStream::Reset() {
  if (fd_ >= 0) {
    const linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  Drop();
}

std::error_code ClientStream::SendBytes(const char* data, std::size_t size, Deadline deadline) {
  if (fd_ < 0) return MakeError(ClientError::kNotConnected);
  while (size > 0) {
    const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const std::error_code ec = WaitFor(fd_, POLLOUT, deadline)) return ec;
    } else if (errno != EINTR) {
      return Errno(errno);
    }
  }
  return {};
}

std::error_code ClientStream::ReceiveBytes(std::string* out, Deadline deadline) {
  if (fd_ < 0) return MakeError(ClientError::kNotConnected);
  std::array<char, kChunkBytes> chunk;
  for (;;) {
    const ssize_t n = recv(fd_, chunk.data(), chunk.size(), 0);
    if (n > 0) {
      out->append(chunk.data(), static_cast<std::size_t>(n));
      return {};
    }
    if (n == 0) return MakeError(ClientError::kEndOfStream);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const std::error_code ec = WaitFor(fd_, POLLIN, deadline)) return ec;
    } else if (errno != EINTR) {
      return Errno(errno);
    }
  }
}

template <typename Call>
std::error_code ClientStream::DriveTls(Call call, Deadline deadline) {
  for (;;) {
    ERR_clear_error();
    const int result = call();
    const int error = SSL_get_error(ssl_, result);
    ERR_clear_error();
    // What TLS wrote goes out first, an alert on failure included.
    const std::error_code sent = FlushTls(deadline);
    switch (error) {
      case SSL_ERROR_NONE:
        return sent;
      case SSL_ERROR_WANT_READ: {
        if (sent) return sent;
        std::string received;
        if (const std::error_code ec = ReceiveBytes(&received, deadline)) return ec;
        BIO_write(from_socket_, received.data(), static_cast<int>(received.size()));
        break;
      }
      case SSL_ERROR_ZERO_RETURN:
        return MakeError(ClientError::kEndOfStream);
      default:
        return MakeError(ClientError::kTls);
    }
  }
}

std::error_code ClientStream::FlushTls(Deadline deadline) {
  std::array<char, kChunkBytes> chunk;
  while (BIO_ctrl_pending(to_socket_) > 0) {
    const int n = BIO_read(to_socket_, chunk.data(), static_cast<int>(chunk.size()));
    if (n <= 0) break;
    if (const std::error_code ec = SendBytes(chunk.data(), static_cast<std::size_t>(n), deadline)) {
      return ec;
    }
  }
  return {};
}

}  // namespace web_testing

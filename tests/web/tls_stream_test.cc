// The server's TLS stream against OpenSSL as a blocking client on loopback: data of every size
// crosses both ways whatever the handshake found read ahead, a read and a write run together,
// and the end of a session is told apart from a cut connection.
#include "web/tls_stream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/web_test_support.h"
#include "web/certificate.h"

namespace web::internal {
namespace {

namespace asio = boost::asio;
using boost::beast::error_code;
using tcp = asio::ip::tcp;

constexpr auto kBound = std::chrono::seconds(20);

std::string Pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return s;
}

// A blocking TLS client on its own thread.
class Client {
 public:
  Client(SSL_CTX* context, int port, std::function<void(SSL*, int fd)> script)
      : thread_([=] {
          const int fd = socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(static_cast<std::uint16_t>(port));
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
          SSL* ssl = SSL_new(context);
          SSL_set_fd(ssl, fd);
          if (SSL_connect(ssl) == 1) script(ssl, fd);
          SSL_free(ssl);
          close(fd);
        }) {}
  ~Client() { thread_.join(); }

  static bool WriteAll(SSL* ssl, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      std::size_t n = 0;
      if (SSL_write_ex(ssl, data.data() + done, data.size() - done, &n) != 1) return false;
      done += n;
    }
    return true;
  }
  static std::string ReadExactly(SSL* ssl, std::size_t size) {
    std::string got(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl, got.data() + done, size - done, &n) != 1) break;
      done += n;
    }
    got.resize(done);
    return got;
  }

 private:
  std::thread thread_;
};

class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string cert, key, error;
    ASSERT_TRUE(EnsureCertificate(dir_.path(), {}, "", &cert, &key, &error)) << error;
    server_ctx_ = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(server_ctx_, cert.c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_ctx_, key.c_str(), SSL_FILETYPE_PEM), 1);
    SSL_CTX_set_mode(server_ctx_, SSL_MODE_RELEASE_BUFFERS);  // as the server runs it
    client_ctx_ = SSL_CTX_new(TLS_client_method());
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
  }
  void TearDown() override {
    SSL_CTX_free(server_ctx_);
    SSL_CTX_free(client_ctx_);
  }
  int port() const { return acceptor_.local_endpoint().port(); }

  /// Accepts the client, reads `preread` bytes of its hello as the server does to tell TLS from
  /// plain HTTP, and completes the handshake from them.
  std::optional<TlsStream> Accept(std::size_t preread) {
    tcp::socket socket(io_);
    acceptor_.accept(socket);
    std::string head(preread, '\0');
    asio::read(socket, asio::buffer(head));
    TlsStream stream(boost::beast::tcp_stream(std::move(socket)), server_ctx_);
    std::optional<error_code> result;
    std::size_t used = 0;
    stream.async_handshake(asio::buffer(head), [&](error_code ec, std::size_t n) {
      result = ec;
      used = n;
    });
    if (!RunUntil([&] { return result.has_value(); })) {
      ADD_FAILURE() << "waited for the handshake";
      return std::nullopt;
    }
    EXPECT_FALSE(*result) << result->message();
    EXPECT_EQ(used, preread) << "the bytes read ahead are the handshake's";
    if (*result) return std::nullopt;
    return stream;
  }

  /// Runs the io context until `done` holds, within kBound.
  bool RunUntil(const std::function<bool()>& done) {
    io_.restart();
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!done() && std::chrono::steady_clock::now() < end) {
      io_.run_for(std::chrono::milliseconds(50));
      io_.restart();
    }
    return done();
  }

  web_testing::ScopedTempDir dir_;
  SSL_CTX* server_ctx_ = nullptr;
  SSL_CTX* client_ctx_ = nullptr;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
};

// Sizes around the read buffer (2 KB) and a record (16 KB), each with bytes of the hello read
// ahead of the handshake (none, the record head, more than the head).
TEST_F(TlsStreamTest, DataOfEverySizeCrossesBothWays) {
  struct Case {
    std::size_t size;
    std::size_t preread;
  };
  for (const Case c : {Case{1, 0}, Case{2047, 5}, Case{2048, 1}, Case{2049, 5}, Case{16384, 100},
                       Case{16385, 0}, Case{100000, 5}}) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.preread) + " read ahead");
    const std::string sent = Pattern(c.size, 1);
    std::string echoed;
    {
      Client client(client_ctx_, port(), [&](SSL* ssl, int) {
        if (Client::WriteAll(ssl, sent)) echoed = Client::ReadExactly(ssl, sent.size());
      });
      std::optional<TlsStream> stream = Accept(c.preread);
      ASSERT_TRUE(stream);
      std::string got(c.size, '\0');
      std::optional<error_code> read, wrote;
      asio::async_read(*stream, asio::buffer(got), [&](error_code ec, std::size_t) {
        read = ec;
        asio::async_write(*stream, asio::buffer(got),
                          [&](error_code ec2, std::size_t) { wrote = ec2; });
      });
      ASSERT_TRUE(RunUntil([&] { return wrote.has_value() || (read && *read); }))
          << "waited for the data to cross both ways";
      EXPECT_FALSE(*read) << read->message();
      EXPECT_TRUE(got == sent) << "what the server read differs from what was sent";
      ASSERT_TRUE(wrote);
      EXPECT_FALSE(*wrote) << wrote->message();
    }
    EXPECT_TRUE(echoed == sent) << "what came back differs from what was sent";
  }
}

// A WebSocket keeps a read waiting while it writes: the write goes out, and the read then gets
// what the client sent after it had read it all.
TEST_F(TlsStreamTest, AWriteGoesOutWhileAReadWaits) {
  const std::string down = Pattern(50000, 2), up = Pattern(3000, 3);
  std::string client_got;
  Client client(client_ctx_, port(), [&](SSL* ssl, int) {
    client_got = Client::ReadExactly(ssl, down.size());
    Client::WriteAll(ssl, up);
    Client::ReadExactly(ssl, 1);  // until the server ends
  });
  std::optional<TlsStream> stream = Accept(5);
  ASSERT_TRUE(stream);
  std::string got(up.size(), '\0');
  std::optional<error_code> read, wrote;
  asio::async_read(*stream, asio::buffer(got), [&](error_code ec, std::size_t) { read = ec; });
  asio::async_write(*stream, asio::buffer(down), [&](error_code ec, std::size_t) { wrote = ec; });
  ASSERT_TRUE(RunUntil([&] { return read.has_value() && wrote.has_value(); }))
      << "waited for the write and the read";
  EXPECT_FALSE(*wrote) << wrote->message();
  EXPECT_FALSE(*read) << read->message();
  EXPECT_TRUE(got == up);
  boost::beast::get_lowest_layer(*stream).close();
  EXPECT_TRUE(client_got == down);
}

// A client that ends its session says so (close_notify: end of file); one whose connection is
// cut leaves the last bytes in doubt (truncated). Either way the read ends.
TEST_F(TlsStreamTest, TheSessionsEndIsToldFromACutConnection) {
  for (const bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "close_notify" : "connection cut");
    Client client(client_ctx_, port(), [&](SSL* ssl, int fd) {
      if (notify) SSL_shutdown(ssl);
      shutdown(fd, SHUT_WR);
    });
    std::optional<TlsStream> stream = Accept(5);
    ASSERT_TRUE(stream);
    char buf[64];
    std::optional<error_code> read;
    stream->async_read_some(asio::buffer(buf), [&](error_code ec, std::size_t) { read = ec; });
    ASSERT_TRUE(RunUntil([&] { return read.has_value(); })) << "waited for the read to end";
    EXPECT_EQ(*read, notify ? error_code(asio::error::eof)
                            : error_code(asio::ssl::error::stream_truncated))
        << read->message();
  }
}

// The server's shutdown sends close_notify and ends with the client's answer, or with its
// hang-up when it gives none.
TEST_F(TlsStreamTest, ShutdownEndsWithTheAnswerOrTheHangUp) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the client answers" : "the client hangs up");
    bool client_saw_notify = false;
    {
      Client client(client_ctx_, port(), [&](SSL* ssl, int fd) {
        char b;
        std::size_t n = 0;
        const int r = SSL_read_ex(ssl, &b, 1, &n);
        client_saw_notify = r != 1 && SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN;
        if (answers) SSL_shutdown(ssl);
        shutdown(fd, SHUT_RDWR);
      });
      std::optional<TlsStream> stream = Accept(5);
      ASSERT_TRUE(stream);
      std::optional<error_code> ended;
      stream->async_shutdown([&](error_code ec) { ended = ec; });
      ASSERT_TRUE(RunUntil([&] { return ended.has_value(); })) << "waited for the shutdown";
      EXPECT_EQ(*ended, answers ? error_code() : error_code(asio::error::eof)) << ended->message();
    }
    EXPECT_TRUE(client_saw_notify);
  }
}

}  // namespace
}  // namespace web::internal

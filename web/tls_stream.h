// The server's side of a TLS connection over a Beast TCP stream, with OpenSSL speaking through a
// BIO of our own: ciphertext goes straight between the socket and OpenSSL, and what waits in
// either direction is held only while it waits. Asio's TLS stream keeps two 17 KB buffers and a
// BIO pair for every connection for its whole life; most of the web client's connections sit
// idle, so an idle one here keeps OpenSSL's session (its record buffers are given back while
// idle) and a small read buffer, nothing more.
//
// The stream is an asynchronous stream for Beast's HTTP and WebSocket operations: at most one
// read and one write at a time, as Beast does; the handshake and the shutdown run alone. The read
// side never writes: what reading makes OpenSSL say (an alert, an answer to a key update) goes out
// with the next write; renegotiation, the one exchange that would wait on it, is refused. The
// timeouts of the TCP stream below (expires_after) bound every operation. Server's io thread only.
// Internal to web.
#ifndef SKYRELAY_WEB_TLS_STREAM_H_
#define SKYRELAY_WEB_TLS_STREAM_H_

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace web::internal {

/// What one step of an operation on the stream needs next.
struct TlsStep {
  enum Kind {
    kReadMore,  // ciphertext from the socket (into TlsCore::InputSpace)
    kFlush,     // TlsCore::Output written to the socket
    kPost,      // done without waiting: the result is handed over from the executor
    kDone,      // finished with `ec` and `bytes`
  };
  Kind kind = kDone;
  boost::beast::error_code ec;
  std::size_t bytes = 0;
};

/// OpenSSL's session and the ciphertext on its way: what every operation shares. On the heap, so
/// that the BIO's pointer to it stays valid when the stream moves between sessions.
class TlsCore {
 public:
  explicit TlsCore(SSL_CTX* context);
  ~TlsCore();
  TlsCore(const TlsCore&) = delete;
  TlsCore& operator=(const TlsCore&) = delete;

  /// Where the next ciphertext from the socket goes; only asked for when none is left unread.
  boost::asio::mutable_buffer InputSpace() { return boost::asio::buffer(inline_input_); }
  /// `n` bytes arrived in InputSpace.
  void Received(std::size_t n) { input_ = std::string_view(inline_input_.data(), n); }
  /// Ciphertext that was read ahead of the handshake (the bytes that told TLS from plain HTTP).
  void Preread(boost::asio::const_buffer bytes);
  /// Ciphertext to send.
  boost::asio::const_buffer Output() const { return boost::asio::buffer(output_); }
  bool HasOutput() const { return !output_.empty(); }
  /// Output went out: its memory is given back.
  void Sent() { std::string().swap(output_); }

  SSL* ssl() { return ssl_; }

 private:
  friend struct TlsBio;
  SSL* ssl_ = nullptr;
  std::string_view input_;  // ciphertext not yet given to OpenSSL, in inline_input_ or preread_
  std::string preread_;
  std::string output_;
  // A browser's requests and WebSocket messages are small; a larger record takes more reads.
  std::array<char, 2048> inline_input_{};
};

/// One operation on the stream, as steps: decided in tls_stream.cc, started by TlsComposed.
class TlsOp {
 public:
  enum class Kind { kHandshake, kRead, kWrite, kShutdown };
  TlsOp(TlsCore* core, Kind kind, boost::asio::mutable_buffer in, boost::asio::const_buffer out)
      : core_(core), kind_(kind), in_(in), out_(out) {}

  /// Takes what the last step brought (`ec`, `n`; nothing on the first) and decides the next.
  TlsStep Resume(boost::beast::error_code ec, std::size_t n);
  /// What the steps read into and write from.
  TlsCore& core() const { return *core_; }

 private:
  enum class Stage { kStart, kReading, kFlushing, kPosted };
  TlsStep Advance();
  TlsStep Finish(boost::beast::error_code ec, std::size_t bytes);

  TlsCore* core_;
  Kind kind_;
  boost::asio::mutable_buffer in_;
  boost::asio::const_buffer out_;
  Stage stage_ = Stage::kStart;
  bool waited_ = false;      // a step went to the socket: the result may be handed over at once
  bool sent_close_ = false;  // shutdown: our close_notify is on its way
  TlsStep result_;           // kept for the posted hand-over, and a write's count past its flush
};

/// Starts what each step of `op` asks for on the TCP stream below; completes with the count
/// when `kCounted` (reads, writes, the handshake), without it otherwise (the shutdown).
template <bool kCounted>
struct TlsComposed {
  TlsOp op;
  boost::beast::tcp_stream* next;

  template <class Self>
  void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
    const TlsStep step = op.Resume(ec, n);
    switch (step.kind) {
      case TlsStep::kReadMore:
        next->async_read_some(op.core().InputSpace(), std::move(self));
        return;
      case TlsStep::kFlush:
        boost::asio::async_write(*next, op.core().Output(), std::move(self));
        return;
      case TlsStep::kPost:
        boost::asio::post(next->get_executor(), std::move(self));
        return;
      case TlsStep::kDone:
        if constexpr (kCounted) {
          self.complete(step.ec, step.bytes);
        } else {
          self.complete(step.ec);
        }
        return;
    }
  }
};

class TlsStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  TlsStream(boost::beast::tcp_stream next, SSL_CTX* context)
      : next_(std::move(next)), core_(std::make_unique<TlsCore>(context)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() { return next_; }
  const next_layer_type& next_layer() const { return next_; }

  /// The server's handshake, starting with `preread` (copied); `handler(ec, bytes of preread
  /// used)`: all of them.
  template <class Handler>
  auto async_handshake(boost::asio::const_buffer preread, Handler&& handler) {
    core_->Preread(preread);
    // Nothing is written from `out`: its size is the count the handshake completes with.
    return Start<void(boost::beast::error_code, std::size_t)>(
        TlsOp::Kind::kHandshake, {}, {nullptr, preread.size()}, std::forward<Handler>(handler));
  }

  template <class MutableBufferSequence, class Handler>
  auto async_read_some(const MutableBufferSequence& buffers, Handler&& handler) {
    return Start<void(boost::beast::error_code, std::size_t)>(
        TlsOp::Kind::kRead, FirstOf<boost::asio::mutable_buffer>(buffers), {},
        std::forward<Handler>(handler));
  }

  template <class ConstBufferSequence, class Handler>
  auto async_write_some(const ConstBufferSequence& buffers, Handler&& handler) {
    return Start<void(boost::beast::error_code, std::size_t)>(
        TlsOp::Kind::kWrite, {}, FirstOf<boost::asio::const_buffer>(buffers),
        std::forward<Handler>(handler));
  }

  /// Sends close_notify and reads to the peer's; `handler(ec)`. A peer that closes without its
  /// own close_notify gives asio::error::eof.
  template <class Handler>
  auto async_shutdown(Handler&& handler) {
    return Start<void(boost::beast::error_code)>(TlsOp::Kind::kShutdown, {}, {},
                                                 std::forward<Handler>(handler));
  }

 private:
  template <class Signature, class Handler>
  auto Start(TlsOp::Kind kind, boost::asio::mutable_buffer in, boost::asio::const_buffer out,
             Handler&& handler) {
    constexpr bool kCounted =
        std::is_same_v<Signature, void(boost::beast::error_code, std::size_t)>;
    return boost::asio::async_compose<Handler, Signature>(
        TlsComposed<kCounted>{TlsOp(core_.get(), kind, in, out), &next_}, handler, next_);
  }

  /// The first non-empty buffer of a sequence: one record's worth goes per call.
  template <class Buffer, class Sequence>
  static Buffer FirstOf(const Sequence& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const Buffer b(*it);
      if (b.size() != 0) return b;
    }
    return Buffer();
  }

  boost::beast::tcp_stream next_;
  std::unique_ptr<TlsCore> core_;
};

/// Beast's WebSocket close ends the TLS session through these (found by argument lookup).
template <class TeardownHandler>
void async_teardown(boost::beast::role_type, TlsStream& stream, TeardownHandler&& handler) {
  stream.async_shutdown(std::forward<TeardownHandler>(handler));
}

}  // namespace web::internal

#endif  // SKYRELAY_WEB_TLS_STREAM_H_

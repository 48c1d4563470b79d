#include "web/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstring>
#include <limits>

namespace web::internal {

namespace asio = boost::asio;
using boost::beast::error_code;

namespace {

// A write takes at most a record's worth of plaintext, so the ciphertext held for it stays small.
constexpr std::size_t kMaxWrite = 16 * 1024;

}  // namespace

// OpenSSL reads ciphertext from TlsCore::input_ and writes it to TlsCore::output_; it never
// waits on the socket itself.
struct TlsBio {
  static BIO_METHOD* Method() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "skyrelay tls");
      if (m == nullptr) return m;
      BIO_meth_set_write(m, Write);
      BIO_meth_set_read(m, Read);
      BIO_meth_set_ctrl(m, Control);
      BIO_meth_set_create(m, [](BIO* b) {
        BIO_set_init(b, 1);
        return 1;
      });
      return m;
    }();
    return method;
  }

  static TlsCore* Core(BIO* b) { return static_cast<TlsCore*>(BIO_get_data(b)); }

  static int Write(BIO* b, const char* data, int length) {
    BIO_clear_retry_flags(b);
    if (length <= 0) return 0;
    Core(b)->output_.append(data, static_cast<std::size_t>(length));
    return length;
  }

  static int Read(BIO* b, char* data, int length) {
    BIO_clear_retry_flags(b);
    TlsCore* core = Core(b);
    if (core->input_.empty()) {
      BIO_set_retry_read(b);  // more comes from the socket
      return -1;
    }
    const std::size_t n =
        std::min(core->input_.size(), static_cast<std::size_t>(std::max(length, 0)));
    std::memcpy(data, core->input_.data(), n);
    core->input_.remove_prefix(n);
    if (core->input_.empty() && !core->preread_.empty()) std::string().swap(core->preread_);
    return static_cast<int>(n);
  }

  static long Control(BIO* b, int command, long, void*) {  // NOLINT(google-runtime-int): OpenSSL's
    switch (command) {
      case BIO_CTRL_FLUSH:
        return 1;  // the operation flushes what it holds
      case BIO_CTRL_PENDING:
        return static_cast<long>(Core(b)->input_.size());  // NOLINT(google-runtime-int)
      default:
        return 0;
    }
  }
};

TlsCore::TlsCore(SSL_CTX* context) : ssl_(SSL_new(context)) {
  if (ssl_ == nullptr) return;
  BIO* bio = TlsBio::Method() != nullptr ? BIO_new(TlsBio::Method()) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return;
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);  // one reference, for both directions
  SSL_set_accept_state(ssl_);
  // An answer the read side would have to send before the peer goes on (see the header).
  SSL_set_options(ssl_, SSL_OP_NO_RENEGOTIATION);
}

TlsCore::~TlsCore() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

void TlsCore::Preread(asio::const_buffer bytes) {
  if (bytes.size() == 0) return;
  preread_.assign(static_cast<const char*>(bytes.data()), bytes.size());
  input_ = preread_;
}

TlsStep TlsOp::Resume(error_code ec, std::size_t n) {
  switch (stage_) {
    case Stage::kStart:
      break;
    case Stage::kPosted:
      return result_;
    case Stage::kReading:
      waited_ = true;
      if (ec == asio::error::eof) {
        // Without its close_notify the peer's last bytes cannot be told from a cut connection.
        ec = kind_ == Kind::kShutdown ? error_code(asio::error::eof)
                                      : error_code(asio::ssl::error::stream_truncated);
      }
      if (ec) return Finish(ec, 0);
      core_->Received(n);
      break;
    case Stage::kFlushing:
      waited_ = true;
      if (ec) return Finish(ec, 0);
      core_->Sent();
      if (kind_ == Kind::kWrite) return Finish({}, result_.bytes);
      break;
  }
  return Advance();
}

namespace {

error_code ErrorOf(SSL* ssl, int result) {
  const int kind = SSL_get_error(ssl, result);
  if (kind == SSL_ERROR_SSL) {
    const unsigned long code = ERR_get_error();  // NOLINT(google-runtime-int): OpenSSL's type
    if (code != 0) {
      return error_code(static_cast<int>(code), asio::error::get_ssl_category());
    }
  }
  // Nothing on OpenSSL's queue: the session ended in a way it did not expect.
  return asio::ssl::error::stream_truncated;
}

}  // namespace

TlsStep TlsOp::Advance() {
  SSL* ssl = core_->ssl();
  if (ssl == nullptr) return Finish(asio::error::no_memory, 0);
  const auto read_more = [this] {
    stage_ = Stage::kReading;
    return TlsStep{TlsStep::kReadMore, {}, 0};
  };
  const auto flush = [this] {
    stage_ = Stage::kFlushing;
    return TlsStep{TlsStep::kFlush, {}, 0};
  };
  ERR_clear_error();
  switch (kind_) {
    case Kind::kHandshake: {
      const int r = SSL_do_handshake(ssl);
      if (r == 1) return core_->HasOutput() ? flush() : Finish({}, out_.size());
      if (SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ) {
        // Our flight goes out before we wait for the peer's.
        return core_->HasOutput() ? flush() : read_more();
      }
      return Finish(ErrorOf(ssl, r), 0);
    }
    case Kind::kRead: {
      if (in_.size() == 0) return Finish({}, 0);
      std::size_t got = 0;
      const int r = SSL_read_ex(ssl, in_.data(), in_.size(), &got);
      if (r == 1) return Finish({}, got);
      const int kind = SSL_get_error(ssl, r);
      if (kind == SSL_ERROR_WANT_READ) return read_more();
      if (kind == SSL_ERROR_ZERO_RETURN) return Finish(asio::error::eof, 0);
      return Finish(ErrorOf(ssl, r), 0);
    }
    case Kind::kWrite: {
      if (out_.size() == 0) return core_->HasOutput() ? flush() : Finish({}, 0);
      std::size_t put = 0;
      const int r = SSL_write_ex(ssl, out_.data(), std::min(out_.size(), kMaxWrite), &put);
      // The BIO takes everything, so a write never waits; reading here would race the read.
      if (r != 1) return Finish(ErrorOf(ssl, r), 0);
      result_.bytes = put;
      return flush();
    }
    case Kind::kShutdown: {
      if (!sent_close_) {
        sent_close_ = true;
        const int r = SSL_shutdown(ssl);
        if (r < 0 && SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) {
          return Finish(ErrorOf(ssl, r), 0);
        }
        if (core_->HasOutput()) return flush();
      }
      // Whatever the peer still sends before its close_notify is dropped.
      char discard[512];
      for (;;) {
        std::size_t got = 0;
        const int r = SSL_read_ex(ssl, discard, sizeof discard, &got);
        if (r == 1) continue;
        const int kind = SSL_get_error(ssl, r);
        if (kind == SSL_ERROR_ZERO_RETURN) return Finish({}, 0);
        if (kind == SSL_ERROR_WANT_READ) return read_more();
        return Finish(ErrorOf(ssl, r), 0);
      }
    }
  }
  return Finish(asio::error::invalid_argument, 0);
}

TlsStep TlsOp::Finish(error_code ec, std::size_t bytes) {
  result_ = TlsStep{TlsStep::kDone, ec, bytes};
  if (waited_) return result_;
  // Nothing went to the socket: the handler must not run inside the call that started it.
  stage_ = Stage::kPosted;
  return TlsStep{TlsStep::kPost, {}, 0};
}

}  // namespace web::internal

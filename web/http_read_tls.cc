// Reading requests over TLS, and the TLS handshake and shutdown, for the HTTP sessions; in a
// file of its own so that it builds apart from the other operations (see http_io.h). Server's
// io thread only.
#include <boost/beast/http/read.hpp>
#include <cstddef>
#include <utility>

#include "web/http_io.h"

namespace web::internal {

void AsyncHandshake(TlsStream& stream, const beast::flat_buffer& buffer, TransferCompletion done) {
  stream.async_handshake(buffer.data(), std::move(done));
}

void AsyncReadRequest(TlsStream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                      Completion done) {
  beast::http::async_read(stream, buffer, parser,
                          [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
}

void AsyncShutdown(TlsStream& stream, Completion done) { stream.async_shutdown(std::move(done)); }

}  // namespace web::internal

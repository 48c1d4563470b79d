// The web test client's connection and HTTP over TLS; in a file of its own so that it builds
// apart from the other operations (see web_test_client_io.h). The test's thread.
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <utility>

#include "testing/web_test_client_io.h"

namespace web_testing::client_io {

void AsyncConnect(TlsSocket& ws, const boost::asio::ip::tcp::endpoint& server, Completion done) {
  boost::beast::get_lowest_layer(ws).async_connect(server, std::move(done));
}

void AsyncHandshake(TlsSocket& ws, Completion done) {
  ws.next_layer().async_handshake(boost::asio::ssl::stream_base::client, std::move(done));
}

void AsyncSendRaw(TlsSocket& ws, const std::string& bytes, Completion done) {
  boost::asio::async_write(ws.next_layer(), boost::asio::buffer(bytes),
                           [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
}

void AsyncReadResponse(TlsSocket& ws, boost::beast::flat_buffer& buffer, ResponseParser& parser,
                       Completion done) {
  boost::beast::http::async_read(
      ws.next_layer(), buffer, parser,
      [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
}

void AsyncReadRaw(TlsSocket& ws, Scratch& scratch, bool below_tls, Completion done) {
  auto bytes = [done = std::move(done)](error_code ec, std::size_t) { done(ec); };
  if (below_tls) {
    boost::beast::get_lowest_layer(ws).socket().async_read_some(boost::asio::buffer(scratch),
                                                                std::move(bytes));
  } else {
    ws.next_layer().async_read_some(boost::asio::buffer(scratch), std::move(bytes));
  }
}

}  // namespace web_testing::client_io

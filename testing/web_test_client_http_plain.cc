// The web test client's connection and HTTP over plain TCP; in a file of its own so that it builds
// apart from the other operations (see web_test_client_io.h). The test's thread.
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <utility>

#include "testing/web_test_client_io.h"

namespace web_testing::client_io {

void AsyncConnect(PlainSocket& ws, const boost::asio::ip::tcp::endpoint& server, Completion done) {
  boost::beast::get_lowest_layer(ws).async_connect(server, std::move(done));
}

void AsyncSendRaw(PlainSocket& ws, const std::string& bytes, Completion done) {
  boost::asio::async_write(ws.next_layer(), boost::asio::buffer(bytes),
                           [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
}

void AsyncReadResponse(PlainSocket& ws, boost::beast::flat_buffer& buffer, ResponseParser& parser,
                       Completion done) {
  boost::beast::http::async_read(
      ws.next_layer(), buffer, parser,
      [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
}

void AsyncReadRaw(PlainSocket& ws, Scratch& scratch, Completion done) {
  ws.next_layer().async_read_some(
      boost::asio::buffer(scratch),
      [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
}

}  // namespace web_testing::client_io

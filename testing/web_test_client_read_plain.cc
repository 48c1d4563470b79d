// The web test client's WebSocket messages in over plain TCP, and its close handshake (which reads
// to the server's close frame); in a file of its own so that it builds apart from the other
// operations (see web_test_client_io.h). The test's thread.
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <utility>

#include "testing/web_test_client_io.h"

namespace web_testing::client_io {

void AsyncReadMessage(PlainSocket& ws, boost::beast::flat_buffer& buffer, Completion done) {
  ws.async_read(buffer, [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
}

void AsyncClose(PlainSocket& ws, Completion done) {
  ws.async_close(boost::beast::websocket::close_code::normal, std::move(done));
}

}  // namespace web_testing::client_io

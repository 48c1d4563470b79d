// The web test client's WebSocket messages out over TLS; in a file of its own so that it builds
// apart from the other operations (see web_test_client_io.h). The test's thread.
#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <utility>

#include "testing/web_test_client_io.h"

namespace web_testing::client_io {

void AsyncWriteMessage(TlsSocket& ws, const std::string& message, Completion done) {
  ws.async_write(boost::asio::buffer(message),
                 [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
}

}  // namespace web_testing::client_io

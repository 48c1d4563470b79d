// The web test client's WebSocket handshake over plain TCP; in a file of its own so that it builds
// apart from the other operations (see web_test_client_io.h). The test's thread.
#include <boost/beast/websocket/stream.hpp>
#include <utility>

#include "testing/web_test_client_io.h"

namespace web_testing::client_io {

void AsyncUpgrade(PlainSocket& ws, boost::beast::websocket::response_type& answer,
                  const std::string& host, Completion done) {
  ws.async_handshake(answer, host, "/ws", std::move(done));
}

}  // namespace web_testing::client_io

// The Beast operations the web test client starts, one overload per kind of stream. Each is a
// deep chain of templates, heavier still over TLS; behind these plain functions each is compiled
// once, in web_test_client_{http,upgrade,read,write}_{plain,tls}.cc. The test's thread.
#ifndef SKYRELAY_TESTING_WEB_TEST_CLIENT_IO_H_
#define SKYRELAY_TESTING_WEB_TEST_CLIENT_IO_H_

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>
#include <functional>
#include <string>

namespace web_testing::client_io {

using boost::beast::error_code;
using Completion = std::function<void(error_code)>;
using PlainSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using TlsSocket =
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;
using ResponseParser = boost::beast::http::response_parser<boost::beast::http::string_body>;
using Scratch = std::array<char, 4096>;

// web_test_client_http_*.cc: the connection and HTTP.

/// TCP connect to `server`.
void AsyncConnect(PlainSocket& ws, const boost::asio::ip::tcp::endpoint& server, Completion done);
void AsyncConnect(TlsSocket& ws, const boost::asio::ip::tcp::endpoint& server, Completion done);
/// The client's side of the TLS handshake.
void AsyncHandshake(TlsSocket& ws, Completion done);
/// Sends `bytes` as they are on the stream beneath the WebSocket (TLS for a TLS client).
void AsyncSendRaw(PlainSocket& ws, const std::string& bytes, Completion done);
void AsyncSendRaw(TlsSocket& ws, const std::string& bytes, Completion done);
/// Reads one HTTP response into `parser`, with `buffer` holding what has been read ahead.
void AsyncReadResponse(PlainSocket& ws, boost::beast::flat_buffer& buffer, ResponseParser& parser,
                       Completion done);
void AsyncReadResponse(TlsSocket& ws, boost::beast::flat_buffer& buffer, ResponseParser& parser,
                       Completion done);
/// Reads some bytes into `scratch` from the stream beneath the WebSocket, or from the TCP socket
/// itself when `below_tls` (a TLS client whose handshake has not finished).
void AsyncReadRaw(PlainSocket& ws, Scratch& scratch, Completion done);
void AsyncReadRaw(TlsSocket& ws, Scratch& scratch, bool below_tls, Completion done);

// web_test_client_upgrade_*.cc: the WebSocket handshake.

/// Upgrades at /ws of `host`; `answer` gets the server's response.
void AsyncUpgrade(PlainSocket& ws, boost::beast::websocket::response_type& answer,
                  const std::string& host, Completion done);
void AsyncUpgrade(TlsSocket& ws, boost::beast::websocket::response_type& answer,
                  const std::string& host, Completion done);

// web_test_client_read_*.cc: messages in, and the close handshake.

/// Reads one whole message into `buffer`.
void AsyncReadMessage(PlainSocket& ws, boost::beast::flat_buffer& buffer, Completion done);
void AsyncReadMessage(TlsSocket& ws, boost::beast::flat_buffer& buffer, Completion done);
/// Closes the WebSocket normally (1000).
void AsyncClose(PlainSocket& ws, Completion done);
void AsyncClose(TlsSocket& ws, Completion done);

// web_test_client_write_*.cc: messages out.

/// Sends `message` as one message, binary or text by the stream's setting.
void AsyncWriteMessage(PlainSocket& ws, const std::string& message, Completion done);
void AsyncWriteMessage(TlsSocket& ws, const std::string& message, Completion done);

}  // namespace web_testing::client_io

#endif  // SKYRELAY_TESTING_WEB_TEST_CLIENT_IO_H_

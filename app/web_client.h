// The web client's side of the application: every WebSocket the web server accepts becomes a
// client session with the same rules, log lines, window entries and push rules as a TCP one.
// The web server calls in on its own thread; documents reach the sessions from the simulator
// thread.
#ifndef SKYRELAY_APP_WEB_CLIENT_H_
#define SKYRELAY_APP_WEB_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "log/log_limiter.h"
#include "net/client_session.h"
#include "platform/web/web_server.h"

/// Makes a client session of each WebSocket connection, reporting to `host`.
class WebSessionFactoryImpl : public web::WebSessionFactory {
 public:
  explicit WebSessionFactoryImpl(SessionHost* host) : host_(host) {}
  std::unique_ptr<web::WebSessionHandler> OpenSession(web::WebConnection* connection,
                                                      const std::string& peer_address,
                                                      int peer_port) override;

 private:
  SessionHost* host_;
};

/// The address a phone opens: "https://ADDRESS:PORT/" (ADDRESS the PC's, or localhost).
std::string WebClientAddress(const std::string& address, std::uint16_t port);

/// The limiter of what peers of the web port make the log say: five lines per kind of line and
/// address in 5 s, then a summary.
skylog::LogLimiter& WebPeers();

/// The WebPeers key of a web server log line that names a peer as "ADDRESS:PORT": the text
/// before the peer and its address ("web: rejected a request from 192.0.2.7"); empty when the
/// line names no peer.
std::string WebLogKey(std::string_view line);

/// Logs one line of the web server (any thread): a line that names a peer through WebPeers.
void LogWebServerLine(const std::string& line);

#endif  // SKYRELAY_APP_WEB_CLIENT_H_

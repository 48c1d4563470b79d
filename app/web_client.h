// The web client's side of the application: every WebSocket the web server accepts becomes a
// client session with the same rules, log lines, window entries and push rules as a TCP one.
// The web server calls in on its own thread; documents reach the sessions from the simulator
// thread.
#ifndef SKYRELAY_APP_WEB_CLIENT_H_
#define SKYRELAY_APP_WEB_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>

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

#endif  // SKYRELAY_APP_WEB_CLIENT_H_

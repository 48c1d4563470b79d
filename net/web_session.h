// The WebSocket client session: every WebSocket the web server accepts becomes a client session
// with the same core as a TCP one (rules, log lines, window entries, masking, push rules); one
// text message is one line, one document or reply is one message.
// The web server calls the factory and each session on its own thread; documents reach the
// sessions from the simulator thread through the push target.
#ifndef SKYRELAY_NET_WEB_SESSION_H_
#define SKYRELAY_NET_WEB_SESSION_H_

#include <memory>
#include <string>

#include "net/session_core.h"
#include "platform/web/web_server.h"

/// Makes a client session of each WebSocket connection. Uses `context`'s host and push target,
/// and none of its TCP settings.
class WebSessionFactoryImpl : public web::WebSessionFactory {
 public:
  explicit WebSessionFactoryImpl(const SessionContext& context) : context_(context) {}
  std::unique_ptr<web::WebSessionHandler> OpenSession(web::WebConnection* connection,
                                                      const std::string& peer_address,
                                                      int peer_port) override;

 private:
  SessionContext context_;
};

#endif  // SKYRELAY_NET_WEB_SESSION_H_

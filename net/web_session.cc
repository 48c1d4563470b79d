#include "net/web_session.h"

#include "log/write_log.h"
#include "net/log_writer.h"

namespace {

// A session's bytes as WebSocket text messages: a document or reply is one message without its
// line ends. Sending only queues the message on the connection; it never blocks.
class WebTransport : public SessionTransport {
 public:
  explicit WebTransport(web::WebConnection* connection) : connection_(connection) {}
  bool Send(const char* data, std::size_t length, bool* stalled) override {
    std::string_view text(data, length);
    while (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
    if (connection_->SendText(text)) return true;
    if (stalled) *stalled = true;
    return false;
  }

 private:
  web::WebConnection* connection_;
};

class WebSession : public web::WebSessionHandler {
 public:
  WebSession(const SessionContext& context, web::WebConnection* connection, const std::string& peer,
             int port)
      : host_(context.host),
        connection_(connection),
        transport_(connection),
        core_(context.host, context.push_target, &transport_, peer, port, context.log_writer) {}

  void OnMessage(std::string_view line) override {
    // One message is one line, with no line end of its own.
    if (!core_.OnLine(line, line.size(), true)) connection_->Close();
  }
  // The page sends at least ten messages a second while it steers: a second of silence then
  // means the phone's link is gone.
  void OnSilence() override { core_.OnSilence(); }
  void OnClose() override {
    core_.End();
    host_->SessionEnded();
  }

 private:
  SessionHost* host_;
  web::WebConnection* connection_;
  WebTransport transport_;
  ClientSessionCore core_;
};

}  // namespace

std::unique_ptr<web::WebSessionHandler> WebSessionFactoryImpl::OpenSession(
    web::WebConnection* connection, const std::string& peer_address, int peer_port) {
  if (context_.log_writer != nullptr) {
    context_.log_writer->Log("new connection");
  } else {
    WriteLog("new connection");
  }
  return std::make_unique<WebSession>(context_, connection, peer_address, peer_port);
}

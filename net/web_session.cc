#include "net/web_session.h"

#include <cctype>
#include <chrono>
#include <vector>

#include "log/write_log.h"
#include "net/log_writer.h"

namespace {

// The length of the "A.B.C.D:PORT" that starts `text`, or 0.
std::size_t PeerLength(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i - start;
  };
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return 0;
      ++i;
    }
    const std::size_t n = digits();
    if (n == 0 || n > 3) return 0;
  }
  if (i >= text.size() || text[i] != ':') return 0;
  ++i;
  return digits() > 0 ? i : 0;
}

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
  LogWebPeerLine("web: new WebSocket from " + peer_address, "new connection",
                 context_.log_writer);
  return std::make_unique<WebSession>(context_, connection, peer_address, peer_port);
}

skylog::LogLimiter& WebPeers() {
  // Never destroyed: the server's thread may log while the process exits.
  static auto* limiter = new skylog::LogLimiter(5, std::chrono::seconds(5));
  return *limiter;
}

std::string WebLogKey(std::string_view line) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (at > 0 && (std::isdigit(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '.')) {
      continue;
    }
    const std::size_t n = PeerLength(line.substr(at));
    if (n > 0) {
      const std::string_view peer = line.substr(at, n);
      return std::string(line.substr(0, at)) + std::string(peer.substr(0, peer.rfind(':')));
    }
  }
  return "";
}

void LogWebPeerLine(std::string_view key, std::string_view line, LogWriter* writer) {
  std::vector<skylog::LogLimiter::Summary> closed;
  const bool let_through = key.empty() || WebPeers().ShouldLog(key, &closed);
  for (const skylog::LogLimiter::Summary& summary : closed) {
    const std::string text = skylog::LogLimiter::SummaryText(summary);
    if (writer != nullptr) {
      writer->Log(text);
    } else {
      WriteLog("%s", text.c_str());
    }
  }
  if (!let_through) return;
  if (writer != nullptr) {
    writer->Log(line);
  } else {
    WriteLog("%.*s", static_cast<int>(line.size()), line.data());
  }
}

void LogWebServerLine(const std::string& line, LogWriter* writer) {
  LogWebPeerLine(WebLogKey(line), line, writer);
}

// The web test client: HTTP responses and WebSocket frames read and written by hand over a
// ClientStream (web_test_stream.h), so that it shares no code and no assumption with the server's
// Beast. The test's thread.
#include "testing/web_test_client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstddef>
#include <string>

#include "testing/web_test_stream.h"

namespace web_testing {
namespace {

using Clock = std::chrono::steady_clock;

/// The largest response header section and body, and WebSocket message, the client takes.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 1 << 20;
constexpr std::size_t kMaxMessageBytes = 16 << 20;

/// What the server's Sec-WebSocket-Accept is made from, after the client's key.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum Opcode : unsigned {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

constexpr int kNormalClosure = 1000;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// Whether any `name` field of `response` lists `token` (comma-separated, any case).
bool HasToken(const HttpResponse& response, std::string_view name, std::string_view token) {
  for (const auto& [field, value] : response.fields) {
    if (!EqualsIgnoringCase(field, name)) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (EqualsIgnoringCase(TrimSpace(rest.substr(0, comma)), token)) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

std::size_t CountFields(const HttpResponse& response, std::string_view name) {
  std::size_t count = 0;
  for (const auto& field : response.fields) count += EqualsIgnoringCase(field.first, name);
  return count;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// Whether `c` may be in a field's name (an HTTP token character).
bool IsTokenChar(char c) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kMarks.find(c) != std::string_view::npos;
}

/// Parses a response's status line and header fields into `response`; `head` holds them each
/// ending in CR LF, without the empty line that ends the head. False when malformed.
bool ParseHead(std::string_view head, HttpResponse* response, unsigned* minor_version) {
  std::size_t end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, end);
  // "HTTP/1.1 200 OK": the reason phrase may be empty, its space may not be missing.
  if (status_line.size() < 13 || status_line.substr(0, 7) != "HTTP/1." ||
      !IsDigit(status_line[7]) || status_line[8] != ' ' || !IsDigit(status_line[9]) ||
      !IsDigit(status_line[10]) || !IsDigit(status_line[11]) || status_line[12] != ' ') {
    return false;
  }
  *minor_version = static_cast<unsigned>(status_line[7] - '0');
  response->status = static_cast<unsigned>((status_line[9] - '0') * 100 +
                                           (status_line[10] - '0') * 10 + (status_line[11] - '0'));
  while (end + 2 < head.size()) {
    const std::size_t start = end + 2;
    end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (!IsTokenChar(c)) return false;
    }
    response->fields.emplace_back(name, TrimSpace(line.substr(colon + 1)));
  }
  return true;
}

/// The value a server must give in Sec-WebSocket-Accept for `key`: base64 of SHA-1 over the key
/// and the WebSocket GUID.
std::string AcceptFor(const std::string& key) {
  const std::string text = key + std::string(kWebSocketGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1) return "";
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

/// A fresh Sec-WebSocket-Key: 16 random bytes in base64.
std::string NewKey() {
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  unsigned char encoded[25];
  const int length = EVP_EncodeBlock(encoded, nonce, sizeof nonce);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

/// One WebSocket frame from the server.
struct Frame {
  bool fin = false;
  unsigned opcode = 0;
  std::string payload;
};

class Client final : public WebTestClient {
 public:
  Client(std::uint16_t port, bool tls, const std::string& ca_file)
      : WebTestClient(port, tls), stream_(tls, ca_file) {}

  std::error_code Connect() override {
    return Bounded([this](Deadline deadline) {
      buffer_.clear();
      open_ = closed_ = false;
      close_code_ = 0;
      return stream_.Connect(port(), deadline);
    });
  }

  std::error_code SendRaw(const std::string& bytes) override {
    return Bounded([&](Deadline deadline) { return stream_.Write(bytes, deadline); });
  }

  std::error_code ReadResponse(HttpResponse* response, bool head) override {
    return Bounded([&](Deadline deadline) {
      HttpResponse read;
      const std::error_code ec = ReadHttp(&read, head, deadline);
      if (!ec) *response = std::move(read);
      return ec;
    });
  }

  std::error_code Upgrade(const std::string& origin, HttpResponse* response,
                          const std::string& target) override {
    return Bounded([&](Deadline deadline) {
      const std::string key = NewKey();
      std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + Host() +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: " +
                            key + "\r\nSec-WebSocket-Version: 13\r\n";
      if (!origin.empty()) request += "Origin: " + origin + "\r\n";
      request += "\r\n";
      if (const std::error_code ec = stream_.Write(request, deadline)) return ec;
      HttpResponse answer;
      const std::error_code ec = ReadHttp(&answer, false, deadline);
      if (response) *response = ec ? HttpResponse() : answer;
      if (ec) return ec;
      if (answer.status != 101) return MakeError(ClientError::kUpgradeDeclined);
      // The answer must prove it is to this key; no extension or subprotocol was offered, so
      // none may be agreed to.
      if (!EqualsIgnoringCase(answer.Field("Upgrade"), "websocket") ||
          !HasToken(answer, "Connection", "upgrade") ||
          answer.Field("Sec-WebSocket-Accept") != AcceptFor(key) ||
          CountFields(answer, "Sec-WebSocket-Extensions") != 0 ||
          CountFields(answer, "Sec-WebSocket-Protocol") != 0) {
        return MakeError(ClientError::kBadUpgrade);
      }
      open_ = true;
      return std::error_code();
    });
  }

  std::error_code Write(const std::string& message, bool binary) override {
    return Bounded([&](Deadline deadline) {
      if (const std::error_code ec = CheckOpen()) return ec;
      return WriteFrame(binary ? kBinary : kText, message, deadline);
    });
  }

  std::error_code Read(std::string* message) override {
    return Bounded([&](Deadline deadline) {
      if (const std::error_code ec = CheckOpen()) return ec;
      std::string whole;
      bool in_message = false;
      for (;;) {
        Frame frame;
        if (const std::error_code ec = ReadFrame(&frame, deadline)) return ec;
        switch (frame.opcode) {
          case kPing:
            if (const std::error_code ec = WriteFrame(kPong, frame.payload, deadline)) return ec;
            continue;
          case kPong:
            continue;
          case kClose:
            return AnswerClose(frame.payload, deadline);
          case kContinuation:
            if (!in_message) return MakeError(ClientError::kBadFrame);
            break;
          default:  // text or binary: the start of a message
            if (in_message) return MakeError(ClientError::kBadFrame);
            in_message = true;
            break;
        }
        if (whole.size() + frame.payload.size() > kMaxMessageBytes) {
          return MakeError(ClientError::kMessageTooBig);
        }
        whole += frame.payload;
        if (frame.fin) {
          *message = std::move(whole);
          return std::error_code();
        }
      }
    });
  }

  bool ReadReady(std::chrono::milliseconds wait) override {
    if (broken_) return false;
    return !buffer_.empty() || stream_.Readable(Clock::now() + wait);
  }

  int CloseCode() override { return close_code_; }

  std::error_code Close() override {
    return Bounded([&](Deadline deadline) {
      if (const std::error_code ec = CheckOpen()) return ec;
      if (const std::error_code ec = WriteFrame(kClose, CodeBytes(kNormalClosure), deadline)) {
        return ec;
      }
      // Whatever the server sent before its own close frame is dropped.
      Frame frame;
      do {
        if (const std::error_code ec = ReadFrame(&frame, deadline)) return ec;
      } while (frame.opcode != kClose);
      if (const std::error_code ec = TakeCloseCode(frame.payload)) return ec;
      open_ = false;
      closed_ = true;
      return stream_.Shutdown(deadline);
    });
  }

  void Reset() override {
    stream_.Reset();
    open_ = false;
  }

  bool ServerHangsUp(std::chrono::seconds bound) override {
    if (broken_) return false;
    const Deadline deadline = Clock::now() + bound;
    std::string dropped;
    for (;;) {
      dropped.clear();
      const std::error_code ec = stream_.ReadSome(&dropped, deadline);
      if (ec == std::errc::timed_out) {
        broken_ = true;
        return false;
      }
      if (ec) return true;  // the end of the stream, close_notify, a reset: the server is gone
    }
  }

 private:
  /// Runs `operation` with a deadline kWaitBound away; one that runs out of time leaves the
  /// connection in an unknown state, so the client refuses everything after it.
  template <typename Operation>
  std::error_code Bounded(Operation operation) {
    if (broken_) return std::make_error_code(std::errc::timed_out);
    const std::error_code ec = operation(Clock::now() + kWaitBound);
    if (ec == std::errc::timed_out) broken_ = true;
    return ec;
  }

  std::error_code CheckOpen() const {
    if (open_) return {};
    return MakeError(closed_ ? ClientError::kWebSocketClosed : ClientError::kNotOpen);
  }

  /// Reads until `buffer_` holds at least `size` bytes.
  std::error_code Fill(std::size_t size, Deadline deadline) {
    while (buffer_.size() < size) {
      if (const std::error_code ec = stream_.ReadSome(&buffer_, deadline)) return ec;
    }
    return {};
  }

  /// Reads one HTTP response; what follows it stays in `buffer_`.
  std::error_code ReadHttp(HttpResponse* response, bool head, Deadline deadline) {
    std::size_t head_end;
    for (std::size_t from = 0;;) {
      head_end = buffer_.find("\r\n\r\n", from);
      if (head_end != std::string::npos) break;
      if (buffer_.size() > kMaxHeadBytes) return MakeError(ClientError::kBadResponse);
      from = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
      if (const std::error_code ec = stream_.ReadSome(&buffer_, deadline)) return ec;
    }
    unsigned minor_version = 0;
    if (!ParseHead(std::string_view(buffer_).substr(0, head_end + 2), response, &minor_version)) {
      return MakeError(ClientError::kBadResponse);
    }
    buffer_.erase(0, head_end + 4);
    // HTTP/1.1 keeps the connection unless told to close it; HTTP/1.0 closes it unless told not.
    response->keep_alive = minor_version >= 1 ? !HasToken(*response, "Connection", "close")
                                              : HasToken(*response, "Connection", "keep-alive");

    const unsigned status = response->status;
    if (head || status / 100 == 1 || status == 204 || status == 304) return {};
    // The server sends every body whole, with its length: a chunked one would be a change.
    if (CountFields(*response, "Transfer-Encoding") != 0) {
      return MakeError(ClientError::kBadResponse);
    }
    const std::size_t lengths = CountFields(*response, "Content-Length");
    if (lengths == 0) {
      // The body runs to the end of the connection.
      response->keep_alive = false;
      std::error_code ec;
      while (!ec && buffer_.size() <= kMaxBodyBytes) ec = stream_.ReadSome(&buffer_, deadline);
      if (ec != MakeError(ClientError::kEndOfStream)) {
        return ec ? ec : MakeError(ClientError::kBadResponse);
      }
      response->body = std::move(buffer_);
      buffer_.clear();
      return {};
    }
    const std::string length_text = response->Field("Content-Length");
    if (lengths > 1 || length_text.empty() || length_text.size() > 7) {
      return MakeError(ClientError::kBadResponse);
    }
    std::size_t length = 0;
    for (const char c : length_text) {
      if (!IsDigit(c)) return MakeError(ClientError::kBadResponse);
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length > kMaxBodyBytes) return MakeError(ClientError::kBadResponse);
    if (const std::error_code ec = Fill(length, deadline)) return ec;
    response->body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return {};
  }

  /// Sends one whole frame, masked with a fresh key as a client's must be.
  std::error_code WriteFrame(unsigned opcode, std::string_view payload, Deadline deadline) {
    std::string frame;
    frame.reserve(payload.size() + 14);
    frame += static_cast<char>(0x80 | opcode);
    const std::size_t size = payload.size();
    if (size < 126) {
      frame += static_cast<char>(0x80 | size);
    } else if (size <= 0xFFFF) {
      frame += static_cast<char>(0x80 | 126);
      for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(size >> shift);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) {
        frame += static_cast<char>(static_cast<std::uint64_t>(size) >> shift);
      }
    }
    unsigned char mask[4];
    RAND_bytes(mask, sizeof mask);
    frame.append(reinterpret_cast<const char*>(mask), sizeof mask);
    for (std::size_t i = 0; i < size; ++i) {
      frame += static_cast<char>(payload[i] ^ static_cast<char>(mask[i % 4]));
    }
    return stream_.Write(frame, deadline);
  }

  /// Reads one frame, refusing what a server may not send: a masked frame, reserved bits (no
  /// extension was agreed to), an unknown opcode, a long or fragmented control frame, a length
  /// not in its shortest form.
  std::error_code ReadFrame(Frame* frame, Deadline deadline) {
    if (const std::error_code ec = Fill(2, deadline)) return ec;
    const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
    frame->fin = (byte(0) & 0x80) != 0;
    frame->opcode = byte(0) & 0x0F;
    const bool control = (frame->opcode & 0x8) != 0;
    if ((byte(0) & 0x70) != 0 || (byte(1) & 0x80) != 0 ||
        (frame->opcode > kBinary && frame->opcode < kClose) || frame->opcode > kPong) {
      return MakeError(ClientError::kBadFrame);
    }
    std::uint64_t size = byte(1) & 0x7F;
    std::size_t header = 2;
    if (size >= 126) {
      header = size == 126 ? 4 : 10;
      if (const std::error_code ec = Fill(header, deadline)) return ec;
      size = 0;
      for (std::size_t i = 2; i < header; ++i) size = size << 8 | byte(i);
      if ((header == 4 && size < 126) || (header == 10 && size <= 0xFFFF)) {
        return MakeError(ClientError::kBadFrame);
      }
    }
    if (control && (!frame->fin || size > 125)) return MakeError(ClientError::kBadFrame);
    if (size > kMaxMessageBytes) return MakeError(ClientError::kMessageTooBig);
    const std::size_t end = header + static_cast<std::size_t>(size);
    if (const std::error_code ec = Fill(end, deadline)) return ec;
    frame->payload = buffer_.substr(header, end - header);
    buffer_.erase(0, end);
    return {};
  }

  /// Records the code in a close frame's `payload`: none when it is empty.
  std::error_code TakeCloseCode(std::string_view payload) {
    if (payload.size() == 1) return MakeError(ClientError::kBadFrame);
    close_code_ = payload.empty() ? 0
                                  : (static_cast<unsigned char>(payload[0]) << 8) |
                                        static_cast<unsigned char>(payload[1]);
    return {};
  }

  static std::string CodeBytes(int code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  }

  /// The server closed: its code is echoed, and the connection ends once the server ends it.
  std::error_code AnswerClose(std::string_view payload, Deadline deadline) {
    if (const std::error_code ec = TakeCloseCode(payload)) return ec;
    open_ = false;
    closed_ = true;
    // A server that went away without waiting for the echo is no fault of the client's.
    const std::error_code echoed =
        WriteFrame(kClose, payload.empty() ? "" : CodeBytes(close_code_), deadline);
    if (echoed == std::errc::timed_out) return echoed;
    if (const std::error_code ec = stream_.Shutdown(deadline); ec == std::errc::timed_out) {
      return ec;
    }
    return WebSocketClosed();
  }

  ClientStream stream_;
  std::string buffer_;   // bytes read and not yet taken: the rest of a response, frames after it
  bool broken_ = false;  // an operation ran out of time
  bool open_ = false;    // the upgrade succeeded and no close has been seen
  bool closed_ = false;  // the WebSocket was closed, by either side
  int close_code_ = 0;
};

}  // namespace

std::string HttpResponse::Field(std::string_view name) const {
  for (const auto& [field, value] : fields) {
    if (EqualsIgnoringCase(field, name)) return value;
  }
  return "";
}

std::error_code WebSocketClosed() { return MakeError(ClientError::kWebSocketClosed); }

std::unique_ptr<WebTestClient> WebTestClient::Make(std::uint16_t port, bool tls,
                                                   const std::string& ca_file) {
  return std::make_unique<Client>(port, tls, ca_file);
}

std::string WebTestClient::Host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string WebTestClient::OwnOrigin() const { return (tls_ ? "https://" : "http://") + Host(); }

std::error_code WebTestClient::Fetch(const std::string& request, HttpResponse* response,
                                     bool head) {
  std::error_code ec = Connect();
  if (!ec) ec = SendRaw(request);
  if (!ec) ec = ReadResponse(response, head);
  return ec;
}

std::error_code WebTestClient::Open() {
  const std::error_code ec = Connect();
  return ec ? ec : Upgrade(OwnOrigin());
}

}  // namespace web_testing

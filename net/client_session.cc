#include "net/client_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "commands/radio_tuning.h"
#include "commands/simple_commands.h"
#include "commands/tilt_control.h"
#include "log/write_log.h"
#include "net/push_target.h"
#include "net/wire_protocol.h"
#include "platform/ui/message_box.h"
#include "platform/ui/text.h"
#include "sim/data_handling.h"

char g_helloToken[kHelloTokenLength + 1] = "QRZpairing_req";

namespace {

// One word of the dispatch table: the first `bytes` bytes of `word` select the operation.
struct Dispatch {
  const char* word;
  std::size_t bytes;
  void (*with_line)(const char*);
  void (*without)();
  bool quit;
};

// Tested in this order; the first match decides. The short counts of "view_mode", "flaps_" and
// "brakes_" are what bring every line of those families to their handlers.
constexpr Dispatch kDispatch[] = {
    {"ping", 4, nullptr, RequestPositionStream, false},
    {"change_adf", 10, HandleChangeAdf, nullptr, false},
    {"xpndr", 5, HandleXpndr, nullptr, false},
    {"change_vor", 10, HandleChangeVor, nullptr, false},
    {"lights_", 7, HandleLights, nullptr, false},
    {"capture_screenshot", 18, nullptr, HandleCaptureScreenshot, false},
    {"view_mode", 5, HandleView, nullptr, false},
    {"zoom_", 5, HandleZoom, nullptr, false},
    {"pause", 5, nullptr, HandlePause, false},
    {"gear", 4, nullptr, HandleGear, false},
    {"flaps_", 5, HandleFlaps, nullptr, false},
    {"spoilers_", 9, HandleSpoilers, nullptr, false},
    {"throttle_", 9, HandleThrottle, nullptr, false},
    {"brakes_", 6, HandleBrakes, nullptr, false},
    {"accelerometer_", 14, HandleAccelerometer, nullptr, false},
    {"a_ping", 6, HandleAccelerometerPing, nullptr, false},
    {"quit", 4, nullptr, nullptr, true},
};

bool Begins(const char* line, const char* word, std::size_t bytes) {
  return std::strncmp(line, word, bytes) == 0;
}

void ReportErrno(const char* what) { std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno)); }

// The data-window entry of one line: stamp, peer and port, then the line.
std::wstring Entry(const char* peer, int port, const std::string& line) {
  const std::string head =
      skylog::FormatStamp(std::time(nullptr)) + " " + peer + " " + std::to_string(port);
  return ui::DecodeWindows1252(head) + L"\r\n" + ui::DecodeWindows1252(line) + L"\r\n";
}

}  // namespace

bool SetHelloToken(const std::string& token) {
  if (token.size() != kHelloTokenLength) return false;
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  std::memcpy(g_helloToken, token.data(), kHelloTokenLength);
  g_helloToken[kHelloTokenLength] = '\0';
  return true;
}

std::string MaskHelloToken(const char* line) {
  std::string text(line);
  for (std::size_t at = text.find(g_helloToken); at != std::string::npos;
       at = text.find(g_helloToken, at + kHelloTokenLength)) {
    text.replace(at, kHelloTokenLength, kHelloTokenLength, '*');
  }
  return text;
}

int ActOnLine(int state, char (&rbuf)[kLineBufferSize + 1], int fd) {
  if (state == SESSION_AWAITING_HELLO) {
    if (std::strncmp(rbuf, g_helloToken, kHelloTokenLength) == 0) {
      WriteLog("Client authenticated");
      PushTarget::Instance().Authenticate(fd);
      RequestAircraftInfo();
      return SESSION_AUTHENTICATED;
    }
    if (!Begins(rbuf, "quit", 4)) {
      WriteLog("* unknow command");
      return state;
    }
  } else {
    const Dispatch* match = nullptr;
    for (const Dispatch& d : kDispatch) {
      if (Begins(rbuf, d.word, d.bytes)) {
        match = &d;
        break;
      }
    }
    if (match == nullptr) {
      WriteLog("* unknow command");
      return state;
    }
    if (match->with_line) match->with_line(rbuf);
    if (match->without) match->without();
    if (!match->quit) return state;
  }
  // The quit reply replaces the line in the buffer.
  char reply[kDocumentBufferSize];
  FormatQuitReply(reply);
  std::snprintf(rbuf, kLineBufferSize + 1, "%s", reply);
  return SESSION_CLOSING;
}

void ClientSession(SessionHost* dialog) {
  int state = SESSION_AWAITING_HELLO;
  sockaddr_in clientaddr{};
  socklen_t len = 16;
  const int s = accept(dialog->ListenSocket(), reinterpret_cast<sockaddr*>(&clientaddr), &len);
  dialog->AcceptReturned();
  g_clientSocket = s;
  WriteLog("new connection");
  if (s < 0) {
    AfxMessageBox("Error accpeting the client socket");
    return;
  }
  PushTarget::Instance().Publish(s);
  char peer[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &clientaddr.sin_addr, peer, sizeof peer);
  const int port = ntohs(clientaddr.sin_port);

  char rbuf[kLineBufferSize + 1];
  while (state >= 0) {
    std::memset(rbuf, 0, sizeof rbuf);
    const ssize_t n = recv(s, rbuf, kLineBufferSize, 0);
    if (n < 0) {
      WriteLog("* error recv");
      ReportErrno("recv");
      break;
    }
    if (n == 0) break;
    TrimReceivedLine(rbuf);
    const std::string shown = MaskHelloToken(rbuf);
    WriteLog("%d FlagStatus %d > %s", static_cast<int>(n), state, shown.c_str());
    dialog->AppendData(Entry(peer, port, shown));

    state = ActOnLine(state, rbuf, s);
    if (state != SESSION_CLOSING) continue;

    WriteLog("< %s", rbuf);
    std::strncat(rbuf, "\r\n", sizeof rbuf - std::strlen(rbuf) - 1);
    if (!PushTarget::Instance().SendReply(s, rbuf, std::strlen(rbuf))) {
      WriteLog("* error sending");
      ReportErrno("send");
      break;
    }
  }
  PushTarget::Instance().Withdraw(s);
  close(s);
}

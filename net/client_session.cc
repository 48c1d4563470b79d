#include "net/client_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "commands/tilt_control.h"
#include "log/write_log.h"
#include "net/connection_table.h"
#include "net/push_target.h"
#include "sim/data_handling.h"

namespace {

std::atomic<int> g_pairingTimeoutMs{30000};
constexpr unsigned kUserTimeoutMs = 15000;

void ReportError(const char* what, int error) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(error));
}

// Sends on a connected TCP socket, a send waiting at most about a second for room.
class TcpTransport : public SessionTransport {
 public:
  explicit TcpTransport(int fd) : fd_(fd) {
    timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  bool Send(const char* data, std::size_t length, bool* stalled) override {
    const ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
    if ((n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ||
        (n >= 0 && static_cast<std::size_t>(n) < length)) {
      if (stalled) *stalled = true;
      return false;
    }
    return n >= 0;
  }

 private:
  int fd_;
};

// A phone that leaves the network without a reset is noticed within about a minute while idle
// (keepalive), and within seconds while documents go out to it: keepalive never probes while sent
// data waits for its acknowledgement, and the kernel's own retries would take many minutes, so
// data unacknowledged for kUserTimeoutMs ends the connection (and the failsafe centres the axes).
// Documents stream every six seconds, so a vanished phone is let go within about 21 s.
void EnableKeepalive(int fd) {
  const int on = 1, idle = 30, interval = 10, count = 3;
  const unsigned user_timeout_ms = kUserTimeoutMs;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

}  // namespace

void SetPairingTimeoutMs(int ms) { g_pairingTimeoutMs = ms; }

ClientSessionCore::ClientSessionCore(SessionHost* host, SessionTransport* transport,
                                     std::string peer, int port)
    : host_(host), transport_(transport), from_(" " + peer + " " + std::to_string(port) + "\r\n") {}

ClientSessionCore::~ClientSessionCore() { End(); }

bool ClientSessionCore::OnLine(std::string_view received, std::size_t bytes, bool ended) {
  if (state_ < 0 || ended_) return false;
  // The line as the handlers take it: NUL-terminated, and a NUL inside it ends it there.
  char rbuf[kLineBufferSize + 1];
  const std::size_t n = std::min(received.size(), kLineBufferSize);
  std::memcpy(rbuf, received.data(), n);
  rbuf[n] = '\0';
  const std::string_view line(rbuf, std::strlen(rbuf));

  const std::string_view shown = shown_.Show(line, ended);
  skylog::ScopedRedaction redaction(line, shown);
  // The line reaches the simulator before the log's file calls and the window's lock: its log
  // lines, this one and those its handlers write, are kept and written in order once it has been
  // acted on, and its window entry goes in then too.
  skylog::DeferredLines deferred;
  WriteLog("%d FlagStatus %d > %.*s", static_cast<int>(bytes), state_,
           static_cast<int>(shown.size()), shown.data());
  entry_.assign(skylog::StampNow());
  entry_ += from_;
  entry_ += shown;
  entry_ += "\r\n";

  const SessionStep step = NextSessionStep(state_, rbuf);
  state_ = step.next_state;
  bool go_on = true;
  switch (step.action) {
    case SessionAction::kPair:
      WriteLog("Client authenticated");
      PushTarget::Instance().Paired(transport_);
      RequestAircraftInfo();
      break;
    case SessionAction::kCommand:
      if (step.command->with_line) step.command->with_line(rbuf);
      if (step.command->without) step.command->without();
      if (step.command->with_line == HandleAccelerometerPing) {
        axes_deflected_ = !AccelerometerPingCentres(rbuf);
      } else if (std::strncmp(rbuf, "accelerometer_off", 17) == 0) {
        axes_deflected_ = false;
      }
      break;
    case SessionAction::kUnknown:
      WriteLog("* unknow command");
      break;
    case SessionAction::kQuit: {
      // The reply gets its second CR LF; the 1024-byte bound applies.
      char reply[kDocumentBufferSize];
      char text[kDocumentBufferSize];
      FormatQuitReply(text);
      WriteLog("< %s", text);
      const int length = std::snprintf(reply, sizeof reply, "%s\r\n", text);
      int error = 0;
      if (!PushTarget::Instance().SendReply(transport_, reply, static_cast<std::size_t>(length),
                                            &error)) {
        WriteLog("* error sending");
        ReportError("send", error);
      }
      go_on = false;
      break;
    }
  }
  host_->AppendData(entry_);
  deferred.Flush();
  host_->LineHandled();
  return go_on;
}

void ClientSessionCore::Failsafe() {
  if (!axes_deflected_) return;
  axes_deflected_ = false;
  HandleAccelerometerPing("a_ping 0 0 0");
  WriteLog("failsafe: axes centred");
}

void ClientSessionCore::OnSilence() { Failsafe(); }

void ClientSessionCore::End() {
  if (ended_) return;
  ended_ = true;
  PushTarget::Instance().Withdraw(transport_);
  Failsafe();
}

void ClientSession(SessionHost* host, int fd, const std::string& peer, int port) {
  EnableKeepalive(fd);
  TcpTransport transport(fd);
  ClientSessionCore core(host, &transport, peer, port);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_pairingTimeoutMs.load());
  char buf[kLineBufferSize];
  bool go_on = true;
  bool marked_paired = false;
  while (go_on) {
    if (!core.paired()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
        WriteLog("* no hello token within %g s: connection closed",
                 g_pairingTimeoutMs.load() / 1000.0);
        break;
      }
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      WriteLog("* error recv");
      ReportError("recv", error);
      break;
    }
    if (n == 0) break;
    SplitReceivedLines(std::string_view(buf, static_cast<std::size_t>(n)),
                       [&](const ReceivedLine& line) {
                         if (go_on) go_on = core.OnLine(line.text, line.bytes, line.ended);
                       });
    if (!marked_paired && core.paired()) {
      ConnectionTable::Instance().MarkPaired(fd);
      marked_paired = true;
    }
  }
  core.End();
  ConnectionTable::Instance().Remove(fd);
  close(fd);
  host->SessionEnded();
}

#include "net/push_target.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

std::atomic<int> g_clientSocket{-1};

PushTarget& PushTarget::Instance() {
  static auto* target = new PushTarget;  // never destroyed: threads may push while exiting
  return *target;
}

void PushTarget::Publish(int fd) {
  timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::lock_guard<std::mutex> lock(mu_);
  newest_ = fd;
  authenticated_ = false;
  stalled_ = false;
}

void PushTarget::Authenticate(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (newest_ == fd) authenticated_ = true;
}

void PushTarget::Withdraw(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (newest_ == fd) {
    newest_ = -1;
    authenticated_ = false;
  }
}

bool PushTarget::Send(const char* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  if (newest_ < 0 || !authenticated_ || stalled_) return false;
  const ssize_t n = ::send(newest_, data, length, MSG_NOSIGNAL);
  if ((n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ||
      (n >= 0 && static_cast<std::size_t>(n) < length)) {
    stalled_ = true;
    return false;
  }
  return n >= 0;
}

bool PushTarget::SendReply(int fd, const char* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  return ::send(fd, data, length, MSG_NOSIGNAL) >= 0;
}

int PushTarget::Target() {
  std::lock_guard<std::mutex> lock(mu_);
  return authenticated_ && !stalled_ ? newest_ : -1;
}
